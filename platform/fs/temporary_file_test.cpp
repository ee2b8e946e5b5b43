#include "platform/fs/temporary_file.hpp"

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/fs/fs.hpp"
#include "testing/tempdir/tempdir.hpp"

namespace zelctl::platform::fs {
namespace {

namespace stdfs = std::filesystem;

// The content of a file, or a text that no test expects.
std::string contentOf(const stdfs::path& p) { return ReadFile(p.string()).value_or("<unreadable>"); }

// Hands out the given random parts in turn, the last one for ever after.
struct Draws {
  std::vector<std::string> parts;
  int calls = 0;
  std::function<std::string()> source() {
    return [this] { return parts[std::min<std::size_t>(static_cast<std::size_t>(calls++), parts.size() - 1)]; };
  }
};

TEST(TemporaryFileTest, PrivateFileUnderACleanedRandomName) {
  testutil::TempDir tmp;
  Draws draws{{"0123abcd"}};
  auto file = TemporaryFile::Create(tmp.path().string() + "//./", "doc-", ".yaml", 0600, draws.source());
  ASSERT_TRUE(file.has_value()) << file.error().Text();
  EXPECT_EQ(file->path, tmp.path().string() + "/doc-0123abcd.yaml");
  struct stat st {};
  ASSERT_EQ(::stat(file->path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_TRUE(WriteAll(file->fd.Get(), "content", file->path).has_value());
  EXPECT_EQ(contentOf(file->path), "content");
}

// Somebody who can write to the temporary directory plants a symbolic link
// (or a file) under the name we are about to use: it is never opened, and
// its target never touched.
TEST(TemporaryFileTest, APlantedNameIsNeverOpened) {
  testutil::TempDir tmp;
  const std::string dir = tmp.path().string();
  const stdfs::path victim = tmp.Write("victim", "precious");
  stdfs::create_symlink(victim, tmp.path() / "doc-planted.yaml");
  tmp.Write("doc-squatted.yaml", "theirs");

  Draws draws{{"planted", "squatted", "fresh"}};
  auto file = TemporaryFile::Create(dir, "doc-", ".yaml", 0600, draws.source());
  ASSERT_TRUE(file.has_value()) << file.error().Text();
  EXPECT_EQ(file->path, dir + "/doc-fresh.yaml");
  ASSERT_TRUE(WriteAll(file->fd.Get(), "secret", file->path).has_value());
  EXPECT_EQ(contentOf(victim), "precious");
  EXPECT_EQ(contentOf(tmp.path() / "doc-squatted.yaml"), "theirs");

  // A name that stays taken: refused after the last attempt, still untouched.
  Draws stuck{{"planted"}};
  auto refused = TemporaryFile::Create(dir, "doc-", ".yaml", 0600, stuck.source());
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().Text(), "open " + dir + "/doc-planted.yaml: file exists");
  EXPECT_EQ(stuck.calls, TemporaryFile::kAttempts);
  EXPECT_EQ(contentOf(victim), "precious");
  EXPECT_TRUE(stdfs::is_symlink(tmp.path() / "doc-planted.yaml"));
}

TEST(TemporaryFileTest, OtherFailuresAreReturnedAtOnce) {
  testutil::TempDir tmp;
  Draws draws{{"x"}};
  auto file = TemporaryFile::Create((tmp.path() / "missing").string(), "doc-", ".yaml", 0600, draws.source());
  ASSERT_FALSE(file.has_value());
  EXPECT_EQ(file.error().Text(), "open " + (tmp.path() / "missing").string() + "/doc-x.yaml: no such file or directory");
  EXPECT_EQ(draws.calls, 1);
}

// A process that ends while another thread still holds temporary files
// removes them, leaves those removed already alone, and creates none after.
// (In a child process: the register stays closed for the rest of it.)
TEST(TemporaryFileDeathTest, LeftFilesGoWhenTheProgramEnds) {
  testutil::TempDir tmp;
  const stdfs::path dir = tmp.path();
  std::ofstream(dir / "not-ours.yaml") << "someone else's";
  auto endingProgram = [&dir] {
    Draws draws{{"held", "removed", "later"}};
    auto held = TemporaryFile::Create(dir.string(), "doc-", ".yaml", 0600, draws.source());
    auto removed = TemporaryFile::Create(dir.string(), "doc-", ".yaml", 0600, draws.source());
    if (!held || !removed || !TemporaryFile::Remove(removed->path)) std::_Exit(2);
    // Its name again, now somebody else's file: not ours to remove.
    std::ofstream(removed->path) << "recreated";
    RemoveLeftTemporaryFiles();
    auto later = TemporaryFile::Create(dir.string(), "doc-", ".yaml", 0600, draws.source());
    std::_Exit(later.has_value() ? 3 : 0);
  };
  EXPECT_EXIT(endingProgram(), ::testing::ExitedWithCode(0), "");
  std::vector<std::string> names;
  for (const auto& e : stdfs::directory_iterator(dir)) names.push_back(e.path().filename().string());
  EXPECT_THAT(names, ::testing::UnorderedElementsAre("not-ours.yaml", "doc-removed.yaml"));
  EXPECT_EQ(contentOf(dir / "doc-removed.yaml"), "recreated");
}

}  // namespace
}  // namespace zelctl::platform::fs

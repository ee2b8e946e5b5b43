#include "platform/fs/fs.hpp"

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

namespace zelctl::platform::fs {
namespace {

TEST(ReadFileTest, ContentAndGoStyleFailures) {
  auto dir = std::filesystem::temp_directory_path() / ("zel-fs-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  std::string big(200000, 'x');
  big[123456] = '\0';  // binary content comes back whole
  std::ofstream(dir / "f", std::ios::binary) << big;

  auto got = ReadFile((dir / "f").string());
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(*got, big);
  EXPECT_EQ(ReadFile((dir / "missing").string()).error().Text(),
            "open " + (dir / "missing").string() + ": no such file or directory");
  EXPECT_EQ(ReadFile(dir.string()).error().Text(), "read " + dir.string() + ": is a directory");
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace zelctl::platform::fs

#include "platform/fs/fs.hpp"

#include <filesystem>

#include <gtest/gtest.h>

#include "testing/tempdir/tempdir.hpp"

namespace zelctl::platform::fs {
namespace {

TEST(ReadFileTest, ContentAndGoStyleFailures) {
  testutil::TempDir tmp;
  const std::filesystem::path& dir = tmp.path();
  std::string big(200000, 'x');
  big[123456] = '\0';  // binary content comes back whole
  tmp.Write("f", big);

  auto got = ReadFile((dir / "f").string());
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(*got, big);
  EXPECT_EQ(ReadFile((dir / "missing").string()).error().Text(),
            "open " + (dir / "missing").string() + ": no such file or directory");
  EXPECT_EQ(ReadFile(dir.string()).error().Text(), "read " + dir.string() + ": is a directory");
}

}  // namespace
}  // namespace zelctl::platform::fs

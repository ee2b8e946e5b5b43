/*
 * Checks ParseDotenv on literal texts and Reader on real files and environment variables. Accepted
 * input is compared as a whole map, so a surplus key fails as well as a missing one. The Reader
 * tests write into the fixture's temporary directory, load with the prefix ZELTEST and look at the
 * outcome through Get, where an unusable file shows up only as an absent value.
 */
#include "platform/config/config.hpp"

#include <cstdlib>
#include <filesystem>

#include <gtest/gtest.h>

#include "testing/fifo/fifo.hpp"
#include "testing/tempdir/tempdir.hpp"

namespace zelctl::platform::config {
namespace {

TEST(DotenvTest, ParsesTheUsualSyntax) {
  auto got = ParseDotenv(
      "# comment\n"
      "\n"
      "LOG_LEVEL=warn\n"
      "export API_KEY = abc # trailing comment\n"
      "single='a b # kept'\n"
      "double=\"x\\ny \\\"q\\\"\" # c\n"
      "EMPTY=\n"
      "tab=v\t# after a tab\n"
      "noted= # only a comment\n"
      "hash=a#b\r\n");
  ASSERT_TRUE(got.has_value()) << got.error().Text();
  std::map<std::string, std::string> want{
      {"LOG_LEVEL", "warn"}, {"API_KEY", "abc"},   {"single", "a b # kept"},
      {"double", "x\ny \"q\""}, {"EMPTY", ""}, {"tab", "v"},
      {"noted", ""},          {"hash", "a#b"}};
  EXPECT_EQ(*got, want);
}

TEST(DotenvTest, LeadingByteOrderMarkIsSkipped) {
  // The escape \xBF ends before L, which is no hex digit; a key starting with A to F would be
  // swallowed by it.
  auto got = ParseDotenv("\xEF\xBB\xBFLOG_LEVEL=warn\n");
  ASSERT_TRUE(got.has_value()) << got.error().Text();
  EXPECT_EQ(*got, (std::map<std::string, std::string>{{"LOG_LEVEL", "warn"}}));
}

// In order: no "=", no closing quote, text after the closing quote, an empty key, a key starting
// with a digit, a key with a space inside.
TEST(DotenvTest, MalformedFilesAreRejectedWhole) {
  for (const char* content : {"LOG_LEVEL=warn\nnot a pair\n", "A='unterminated\n", "A=\"x\" junk\n",
                              "=value\n", "1A=x\n", "BAD KEY=x\n"}) {
    EXPECT_FALSE(ParseDotenv(content).has_value()) << content;
  }
}

class ConfigReaderTest : public ::testing::Test {
 protected:
  // The environment belongs to the whole process and beats the file, so a leftover value would
  // change what the other tests read.
  void SetUp() override { ::unsetenv("ZELTEST_LOG_LEVEL"); }
  void TearDown() override { ::unsetenv("ZELTEST_LOG_LEVEL"); }
  std::string write(const std::string& content) { return tmp_.Write(".env", content).string(); }
  testutil::TempDir tmp_;
  // Initialised from tmp_, so it has to stay declared after it.
  const std::filesystem::path dir_ = tmp_.path();
};

TEST_F(ConfigReaderTest, EnvironmentBeatsFileAndEmptyCountsAsUnset) {
  Reader r = Reader::Load(write("log_level=warn\nZELTEST_API_KEY=nope\n"), "ZELTEST");
  EXPECT_EQ(r.Get("log_level"), "warn");  // key matched in any case
  ::setenv("ZELTEST_LOG_LEVEL", "", 1);
  // Get asks the environment on each call, so the reader loaded above notices the changes made
  // after Load.
  EXPECT_EQ(r.Get("log_level"), "warn");
  ::setenv("ZELTEST_LOG_LEVEL", "debug", 1);
  EXPECT_EQ(r.Get("log_level"), "debug");
  // A prefixed key in the file is just another key.
  EXPECT_EQ(r.Get("api_key"), std::nullopt);
}

TEST_F(ConfigReaderTest, MissingOrMalformedFileContributesNothing) {
  EXPECT_EQ(Reader::Load((dir_ / "absent").string(), "ZELTEST").Get("log_level"), std::nullopt);
  // The valid first line is lost along with the bad one.
  EXPECT_EQ(Reader::Load(write("LOG_LEVEL=warn\ngarbage\n"), "ZELTEST").Get("log_level"), std::nullopt);
  EXPECT_EQ(Reader::Load(dir_.string(), "ZELTEST").Get("log_level"), std::nullopt);  // a directory
}

// A .env that is not a regular file of a sensible size is ignored like an
// unreadable one; a FIFO without a writer must not hold the program up.
TEST_F(ConfigReaderTest, OnlyARegularFileOfBoundedSizeIsRead) {
  testutil::Fifo fifo(dir_ / "fifo", testutil::Fifo::Blocks::Reader);
  const std::string big = write("LOG_LEVEL=warn\n");
  // Grows the file with zero bytes to 64 MiB, so it is a regular file that opens with a valid
  // entry and only its size can rule it out.
  std::filesystem::resize_file(big, 64 << 20);
  for (const std::string& path : {fifo.path(), big, std::string("/dev/zero")}) {
    EXPECT_EQ(Reader::Load(path, "ZELTEST").Get("log_level"), std::nullopt) << path;
  }
  EXPECT_FALSE(fifo.Fired()) << "reading .env waited for the FIFO's writer";
}

}  // namespace
}  // namespace zelctl::platform::config

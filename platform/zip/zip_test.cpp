#include "platform/zip/zip.hpp"

#include <gtest/gtest.h>

#include <string>

#include "testing/zipwriter/zipwriter.hpp"

namespace zelctl::platform::zip {
namespace {

using testutil::MakeZip;

const std::string kBinary("\x7f" "ELF\0\0\x01\xff", 8);

TEST(ZipTest, ReadsEntriesByExactName) {
  auto reader = Reader::Open(MakeZip({{"zelctl", kBinary}, {"zelctl.sig", "sig"}, {"empty", ""}}));
  ASSERT_TRUE(reader) << reader.error().Text();
  struct Case {
    const char* name;
    std::string content;  // empty with error set: the read fails
    const char* error;
  } cases[] = {
      {"zelctl", kBinary, nullptr},
      {"zelctl.sig", "sig", nullptr},
      {"empty", "", nullptr},
      {"ZELCTL", "", "open ZELCTL: file does not exist"},
      {"zelctl.exe", "", "open zelctl.exe: file does not exist"},
      {"", "", "open : file does not exist"},
  };
  for (const Case& c : cases) {
    auto content = reader->ReadFile(c.name);
    if (c.error == nullptr) {
      ASSERT_TRUE(content) << c.name << ": " << content.error().Text();
      EXPECT_EQ(*content, c.content) << c.name;
    } else {
      ASSERT_FALSE(content) << c.name;
      EXPECT_EQ(content.error().Text(), c.error);
    }
  }
}

TEST(ZipTest, DamagedContentFailsItsCrc) {
  std::string archive = MakeZip({{"zelctl", "the program"}, {"zelctl.sig", "sig"}});
  // The first entry's bytes follow its 30-byte header and its name.
  archive[30 + 6 + 4] ^= 0x20;
  auto reader = Reader::Open(archive);
  ASSERT_TRUE(reader) << reader.error().Text();
  auto damaged = reader->ReadFile("zelctl");
  ASSERT_FALSE(damaged);
  EXPECT_EQ(damaged.error().Text(), "read zelctl: CRC error");
  EXPECT_EQ(*reader->ReadFile("zelctl.sig"), "sig");
}

TEST(ZipTest, WhatIsNoArchiveIsRefused) {
  const std::string good = MakeZip({{"zelctl", "x"}});
  struct Case {
    const char* name;
    std::string data;
    const char* error;
  } cases[] = {
      {"empty", "", "zip: not a valid zip file"},
      {"text", "not an archive at all, just some words", "zip: not a valid zip file"},
      {"end record cut off", good.substr(0, good.size() - 10), "zip: not a valid zip file"},
      {"directory cut off", good.substr(0, 40) + good.substr(good.size() - 22), nullptr},
  };
  for (const Case& c : cases) {
    auto reader = Reader::Open(c.data);
    ASSERT_FALSE(reader) << c.name;
    if (c.error != nullptr) {
      EXPECT_EQ(reader.error().Text(), c.error) << c.name;
    } else {
      EXPECT_TRUE(reader.error().Text().starts_with("zip: ")) << c.name << ": " << reader.error().Text();
    }
  }
}

TEST(ZipTest, ReaderKeepsItsBytes) {
  std::string data = MakeZip({{"a", "content of a"}});
  auto reader = Reader::Open(data);
  ASSERT_TRUE(reader);
  data.assign(data.size(), '\0');  // the caller's copy is not the one read
  Reader copy = *reader;
  EXPECT_EQ(*copy.ReadFile("a"), "content of a");
}

}  // namespace
}  // namespace zelctl::platform::zip

#include "platform/zip/zip.hpp"

#include <gtest/gtest.h>

#include <string>

#include "testing/zipwriter/zipwriter.hpp"

namespace zelctl::platform::zip {
namespace {

using testutil::MakeRunZip;
using testutil::MakeZip;
using testutil::RunEntry;

const std::string kBinary("\x7f" "ELF\0\0\x01\xff", 8);
// Far above every entry of the tests that are not about the limit.
constexpr std::size_t kLimit = std::size_t{1} << 20;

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
    auto content = reader->ReadFile(c.name, kLimit);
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
  auto damaged = reader->ReadFile("zelctl", kLimit);
  ASSERT_FALSE(damaged);
  EXPECT_EQ(damaged.error().Text(), "read zelctl: CRC error");
  EXPECT_EQ(*reader->ReadFile("zelctl.sig", kLimit), "sig");
}

// An entry is read up to the limit and refused past it, whatever its
// headers declare: an honest bomb before it is inflated, a lying one once
// the bytes read pass the limit.
TEST(ZipTest, AnEntryIsHeldToTheLimit) {
  constexpr std::size_t kSmall = 1000;
  const std::string tooLarge = "read zelctl: file larger than the limit of 1000 bytes";
  struct Case {
    const char* name;
    std::string archive;
    std::string want;  // the content, or the error when error is set
    bool error;
  } cases[] = {
      {"stored at the limit", MakeZip({{"zelctl", std::string(kSmall, 'x')}}), std::string(kSmall, 'x'), false},
      {"stored past it", MakeZip({{"zelctl", std::string(kSmall + 1, 'x')}}), tooLarge, true},
      {"deflated at the limit", MakeRunZip({{"zelctl", kSmall, 'z', std::nullopt}}), std::string(kSmall, 'z'), false},
      {"deflated past it", MakeRunZip({{"zelctl", kSmall + 1, 'z', std::nullopt}}), tooLarge, true},
      {"declaring less than it holds", MakeRunZip({{"zelctl", kSmall + 1, 'z', 10}}), tooLarge, true},
      // 64 MiB from 400 KiB: only a kilobyte of it may be held.
      {"a bomb declaring a kilobyte", MakeRunZip({{"zelctl", 64u << 20, '\0', 1024}}), tooLarge, true},
      {"declaring more than the limit", MakeRunZip({{"zelctl", 10, 'z', kSmall + 1}}), tooLarge, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto reader = Reader::Open(c.archive);
    ASSERT_TRUE(reader) << reader.error().Text();
    auto content = reader->ReadFile("zelctl", kSmall);
    if (c.error) {
      ASSERT_FALSE(content) << content->size() << " bytes read";
      EXPECT_EQ(content.error().Text(), c.want);
    } else {
      ASSERT_TRUE(content) << content.error().Text();
      EXPECT_EQ(*content, c.want);
    }
  }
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
  EXPECT_EQ(*copy.ReadFile("a", kLimit), "content of a");
}

}  // namespace
}  // namespace zelctl::platform::zip

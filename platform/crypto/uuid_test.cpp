#include "platform/crypto/uuid.hpp"

#include <set>

#include <gtest/gtest.h>

namespace zelctl::platform::crypto {
namespace {

TEST(UUIDTest, EveryAcceptedFormGivesTheCanonicalText) {
  const std::string canonical = "6ba7b810-9dad-11d1-80b4-00c04fd430c8";
  for (const std::string& text : {
           canonical,
           std::string("6BA7B810-9DAD-11D1-80B4-00C04FD430C8"),
           std::string("{6ba7b810-9dad-11d1-80b4-00c04fd430c8}"),
           std::string("urn:uuid:6ba7b810-9dad-11d1-80b4-00c04fd430c8"),
           std::string("URN:UUID:6ba7b810-9dad-11d1-80b4-00c04fd430c8"),
           std::string("6ba7b8109dad11d180b400c04fd430c8"),
       }) {
    auto u = UUID::Parse(text);
    ASSERT_TRUE(u) << text << ": " << u.error().Text();
    EXPECT_EQ(u->String(), canonical) << text;
    EXPECT_FALSE(u->IsNil());
  }
  auto nil = UUID::Parse("00000000-0000-0000-0000-000000000000");
  ASSERT_TRUE(nil);
  EXPECT_TRUE(nil->IsNil());
  EXPECT_EQ(*nil, UUID());
}

TEST(UUIDTest, EveryDigitInEveryPlace) {
  const UUID::Bytes bytes = {0x01, 0x23, 0x45, 0x67, 0x89, 0xab, 0xcd, 0xef,
                             0xfe, 0xdc, 0xba, 0x98, 0x76, 0x54, 0x32, 0x10};
  for (const char* text : {"01234567-89ab-cdef-fedc-ba9876543210", "01234567-89AB-CDEF-FEDC-BA9876543210",
                           "0123456789abcdefFEDCBA9876543210"}) {
    auto u = UUID::Parse(text);
    ASSERT_TRUE(u) << text << ": " << u.error().Text();
    EXPECT_EQ(u->bytes(), bytes) << text;
    EXPECT_EQ(u->String(), "01234567-89ab-cdef-fedc-ba9876543210");
  }
  // The bytes next to the digit ranges are not digits, in any place.
  const std::string canonical = "01234567-89ab-cdef-fedc-ba9876543210";
  for (std::size_t at : {0u, 7u, 9u, 17u, 35u}) {
    for (char c : {'/', ':', '@', 'G', '`', 'g', '\0', '\xb0'}) {
      std::string text = canonical;
      text[at] = c;
      auto u = UUID::Parse(text);
      ASSERT_FALSE(u) << text;
      EXPECT_EQ(u.error().Text(), "invalid UUID format") << text;
    }
  }
}

TEST(UUIDTest, Failures) {
  struct Case {
    std::string text, error;
  };
  for (const Case& c : std::vector<Case>{
           {"", "invalid UUID length: 0"},
           {"platform-team", "invalid UUID length: 13"},
           {"6ba7b810-9dad-11d1-80b4-00c04fd430c", "invalid UUID length: 35"},
           {"urn:uuix:6ba7b810-9dad-11d1-80b4-00c04fd430c8", "invalid urn prefix: \"urn:uuix:\""},
           {"[6ba7b810-9dad-11d1-80b4-00c04fd430c8]", "invalid UUID format"},
           {"6ba7b810x9dad-11d1-80b4-00c04fd430c8", "invalid UUID format"},
           {"6ba7b810-9dad-11d1-80b4-00c04fd430cg", "invalid UUID format"},
           {"6ba7b8109dad11d180b400c04fd430cz", "invalid UUID format"},
           {"6ba7b810-9dad-11d1-80b4+00c04fd430c8", "invalid UUID format"},
       }) {
    auto u = UUID::Parse(c.text);
    ASSERT_FALSE(u) << c.text;
    EXPECT_EQ(u.error().Text(), c.error) << c.text;
  }
}

TEST(UUIDTest, RandomVersion4) {
  std::set<std::string> seen;
  for (int i = 0; i < 32; ++i) {
    auto u = NewRandomUUID();
    ASSERT_TRUE(u);
    EXPECT_EQ(u->Version(), 4);
    EXPECT_EQ(u->bytes()[8] & 0xc0, 0x80);
    std::string text = u->String();
    EXPECT_EQ(text[14], '4');
    seen.insert(text);
  }
  EXPECT_EQ(seen.size(), 32u);

  auto fixed = NewRandomUUID([](std::size_t n) -> errors::Result<std::string> { return std::string(n, '\xff'); });
  ASSERT_TRUE(fixed);
  EXPECT_EQ(fixed->String(), "ffffffff-ffff-4fff-bfff-ffffffffffff");

  errors::Error broken = errors::New("entropy ran out");
  auto failed = NewRandomUUID([&](std::size_t) -> errors::Result<std::string> { return errors::Unexpected(broken); });
  ASSERT_FALSE(failed);
  EXPECT_TRUE(failed.error().Is(broken));
}

}  // namespace
}  // namespace zelctl::platform::crypto

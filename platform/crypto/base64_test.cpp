/*
 * Checks the encoder and decoder against fixed pairs in both alphabets, then checks that malformed
 * text fails with the exact message and byte position.
 */
#include "platform/crypto/base64.hpp"

#include <gtest/gtest.h>

namespace zelctl::platform::crypto {
namespace {

TEST(Base64Test, BothAlphabets) {
  struct Case {
    std::string bytes, standard, url;
  };
  // Lengths of 0 to 4 bytes leave 0, 1 and 2 bytes over. fb ff bf splits into 62, 63, 62, 63, the
  // two values whose characters differ between the alphabets. The last row gives its length
  // because a C string would end at the leading zero byte.
  for (const Case& c : std::vector<Case>{
           {"", "", ""},
           {"f", "Zg==", "Zg"},
           {"fo", "Zm8=", "Zm8"},
           {"foo", "Zm9v", "Zm9v"},
           {"foob", "Zm9vYg==", "Zm9vYg"},
           {"\xfb\xff\xbf", "+/+/", "-_-_"},
           {std::string("\0\x01\x02\xfe", 4), "AAEC/g==", "AAEC_g"},
       }) {
    EXPECT_EQ(Base64Encode(c.bytes), c.standard);
    EXPECT_EQ(Base64URLEncode(c.bytes), c.url);
    auto fromStandard = Base64Decode(c.standard);
    ASSERT_TRUE(fromStandard) << c.standard;
    EXPECT_EQ(*fromStandard, c.bytes);
    auto fromURL = Base64URLDecode(c.url);
    ASSERT_TRUE(fromURL) << c.url;
    EXPECT_EQ(*fromURL, c.bytes);
  }
}

TEST(Base64Test, StrictDecoding) {
  struct Case {
    std::string text;
    bool url;
    std::string error;
  };
  // In "Zm8=Zm8=" only the final "=" is taken as padding, so the first one, at 3, is read as data
  // and refused.
  for (const Case& c : std::vector<Case>{
           {"Zg=", false, "illegal base64 data at input byte 0"},
           {"Zm9v\n", false, "illegal base64 data at input byte 4"},
           {"Zm 9", false, "illegal base64 data at input byte 2"},
           {"Zm8=Zm8=", false, "illegal base64 data at input byte 3"},
           {"Zh==", false, "illegal base64 data at input byte 1"},  // left-over bits set
           {"-_-_", false, "illegal base64 data at input byte 0"},
           {"+/+/", true, "illegal base64 data at input byte 0"},
           {"Zg==", true, "illegal base64 data at input byte 2"},
           {"Zm9vY", true, "illegal base64 data at input byte 4"},
       }) {
    auto got = c.url ? Base64URLDecode(c.text) : Base64Decode(c.text);
    ASSERT_FALSE(got) << c.text;
    EXPECT_EQ(got.error().Text(), c.error) << c.text;
  }
}

}  // namespace
}  // namespace zelctl::platform::crypto

/*
 * Walks one Headers object through adding, lookup, replacing and deleting, so later expectations
 * depend on the steps before them.
 */
#include "platform/http/headers.hpp"

#include <gtest/gtest.h>

namespace zelctl::platform::http {
namespace {

TEST(HeadersTest, NamesIgnoreCaseAndValuesKeepTheirOrder) {
  Headers h{{"Accept", "a"}, {"X-Two", "1"}};
  h.Add("x-two", "2");
  h.Add("User-Agent", "ua");
  EXPECT_EQ(h.Get("X-TWO"), "1");
  EXPECT_EQ(h.Values("x-two"), (std::vector<std::string>{"1", "2"}));
  EXPECT_TRUE(h.Has("user-agent"));
  EXPECT_EQ(h.Get("Missing"), "");
  EXPECT_TRUE(h.Values("Missing").empty());

  // Set keeps the first field's place and drops the later ones.
  h.Set("X-Two", "only");
  // Unlike lookup, this comparison is case-sensitive and ordered, so it also checks that
  // User-Agent stays behind X-Two.
  EXPECT_EQ(h, (Headers{{"Accept", "a"}, {"X-Two", "only"}, {"User-Agent", "ua"}}));
  h.Set("New", "n");
  EXPECT_EQ(h.Fields().back(), (Headers::Field{"New", "n"}));

  h.Del("ACCEPT");
  EXPECT_EQ(h, (Headers{{"X-Two", "only"}, {"User-Agent", "ua"}, {"New", "n"}}));
  EXPECT_TRUE(EqualName("Content-Type", "content-TYPE"));
  // One letter short: a shared prefix is not a match.
  EXPECT_FALSE(EqualName("Content-Type", "Content-Typ"));
}

}  // namespace
}  // namespace zelctl::platform::http

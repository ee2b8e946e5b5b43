/*
 * Checks Clean and Join against tables of inputs and expected texts, without touching the file
 * system. Each failure message shows the input that caused it.
 */
#include "platform/fs/path.hpp"

#include <gtest/gtest.h>

namespace zelctl::platform::fs {
namespace {

TEST(CleanTest, LexicalLikeGoPathClean) {
  struct Case {
    const char* path;
    const char* want;
  };
  // In "/../a/../../b" the first ".." has nothing to remove, the second removes "a", the third is
  // dropped at the root, and "/b" remains.
  const Case cases[] = {
      {"", "."},
      {"abc", "abc"},
      {"abc/def/", "abc/def"},
      {"a//b///c", "a/b/c"},
      {"/", "/"},
      {"//", "/"},
      {"./", "."},
      {"a/./b/.", "a/b"},
      {"a/b/../c", "a/c"},
      {"a/../..", ".."},
      {"../../a/..", "../.."},
      {"/..", "/"},
      {"/../a/../../b", "/b"},
      {"abc/./../def", "def"},
      {"/tmp//zelkor-components-0a.yaml", "/tmp/zelkor-components-0a.yaml"},
  };
  for (const Case& c : cases) EXPECT_EQ(Clean(c.path), c.want) << c.path;
}

TEST(JoinTest, JoinsNonEmptyElementsAndCleans) {
  struct Case {
    const char* dir;
    const char* name;
    const char* want;
  };
  // Cleaning happens after joining, so a root directory gives no doubled slash: "/" and "x.yaml"
  // become "//x.yaml", then "/x.yaml".
  const Case cases[] = {
      {"./ha/", "x.yaml", "ha/x.yaml"},     {"ha", "x.yaml", "ha/x.yaml"},  {"/abs//ha/./", "x.yaml", "/abs/ha/x.yaml"},
      {"a/../b", "x.yaml", "b/x.yaml"},     {".", "x.yaml", "x.yaml"},      {"/..", "x.yaml", "/x.yaml"},
      {"../up", "x.yaml", "../up/x.yaml"}, {"/", "x.yaml", "/x.yaml"},    {"../../a/..", "x.yaml", "../../x.yaml"},
      {"", "x/../y", "y"},                  {"ha/", "", "ha"},               {"", "", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(Join(c.dir, c.name), c.want) << c.dir << " + " << c.name;
}

}  // namespace
}  // namespace zelctl::platform::fs

/*
 * Drives a prompt over string streams until it fails, then checks the text and identity of the
 * error Instead makes of that failure.
 */
#include "internal/tui/tui.hpp"

#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "internal/tui/prompt/prompt.hpp"

namespace zelctl::tui {
namespace {

namespace errors = platform::errors;

// A caller's own error in place of a prompt's failure after the keys typed.
TEST(InsteadTest, KeepsTheHintOnlyWhenTheInputEnded) {
  const errors::Error own = errors::New("no valid answer");
  struct Case {
    const char* name;
    std::string keys;
    std::string want;
  } cases[] = {
      {"the input ended", "ab",
       "no valid answer: the input ended before an answer was given; run with --no-prompts to answer from flags"},
      {"esc", "ab\x1b", "no valid answer"},
      {"ctrl+c", "\x03", "no valid answer"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // "ab" has no Enter, so the stream runs out before an answer; in the other cases a quit key
    // comes first.
    std::istringstream in(c.keys);
    std::ostringstream out;
    auto asked = prompt::New(platform::context::Background(), {"", true, "Name?"}, out, in);
    ASSERT_FALSE(asked.has_value());
    const errors::Error got = Instead(own, asked.error());
    EXPECT_EQ(got.Text(), c.want);
    EXPECT_TRUE(got.Is(own));
    EXPECT_EQ(got.Is(platform::term::ErrInputEnded), asked.error().Is(platform::term::ErrInputEnded));
    // After a quit key Instead returns own alone, so the prompt's ErrTermination must not show
    // through.
    EXPECT_FALSE(got.Is(ErrTermination));
  }
  // A failure that is neither ended input nor a quit key leaves own unchanged too.
  EXPECT_TRUE(Instead(own, errors::New("the terminal could not be prepared")).SameAs(own));
}

}  // namespace
}  // namespace zelctl::tui

/*
 * Asks a question through the text prompt and turns the typed text into 0 for yes or 1 for no. New
 * runs the prompt model, then passes its result to AnswerFor, which searches a small table.
 */
#include "internal/tui/decisionprompt/decisionprompt.hpp"

#include <string_view>
#include <utility>

#include "internal/tui/prompt/prompt.hpp"
#include "internal/tui/tui.hpp"
#include "platform/term/program.hpp"
#include "platform/text/text.hpp"

namespace zelctl::tui::decisionprompt {

namespace term = platform::term;

namespace {

struct Word {
  std::string_view text;
  int answer;
};

// The lower-cased answers and what they mean; any other text is no.
constexpr Word kAnswers[] = {
    {"", 0},    {"y", 0},    {"k", 0},    {"ye", 0},   {"yh", 0},   {"ys", 0},    {"ok", 0},
    {"yes", 0}, {"yea", 0},  {"yep", 0},  {"aye", 0},  {"yeah", 0}, {"okay", 0},  {"n", 1},
    {"no", 1},  {"nay", 1},
};

}  // namespace

int AnswerFor(std::string_view typed) {
  const std::string lower = platform::text::ToLower(typed);
  for (const Word& w : kAnswers) {
    // The whole text must match: "YES" gives 0, but " y" and "nope" are not in the table and give
    // 1.
    if (w.text == lower) return w.answer;
  }
  return 1;
}

Reply New(const platform::context::Context& ctx, Props props, term::Output out, term::Input in) {
  prompt::Model model(prompt::Props{"Y/n", props.Focus, std::move(props.Message)}, term::DetectedColorSupport());
  // Run works on this same model, so the typed text can be read from it afterwards.
  if (auto r = tui::Run(ctx, model, std::move(out), std::move(in)); !r) return Reply{1, r.error()};
  return Reply{AnswerFor(model.Result()), model.Err()};
}

}  // namespace zelctl::tui::decisionprompt

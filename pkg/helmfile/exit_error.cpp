#include <re2/re2.h>

#include "pkg/helmfile/applier.hpp"
#include "platform/text/text.hpp"

namespace zelctl::helmfile {
namespace {

// helm's "Error: ..." line and the "\t* ..." lines after it, as the engine
// echoes helm's standard error indented by two blanks under "STDERR:".
const RE2& helmErrorPattern() {
  static const RE2 pattern(R"((?m)^STDERR:$\n(  [^E].*\n)*(  Error: .*$(\n  \t\* .*$)*))");
  return pattern;
}

const RE2& interruptPattern() {
  static const RE2 pattern(R"((?m)^ERROR:\n  signal: interrupt$)");
  return pattern;
}

}  // namespace

errors::Error ParseExitError(const errors::Error& err) {
  const std::string& text = err.Text();
  re2::StringPiece skipped, helmError;
  if (RE2::PartialMatch(text, helmErrorPattern(), &skipped, &helmError)) {
    return errors::New(std::string(platform::text::TrimSpace(std::string_view(helmError.data(), helmError.size()))));
  }
  if (RE2::PartialMatch(text, interruptPattern())) return errors::New("interrupted due to previous errors");
  return err;
}

}  // namespace zelctl::helmfile

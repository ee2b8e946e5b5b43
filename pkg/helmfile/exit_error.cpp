#include <re2/re2.h>

#include "pkg/helmfile/applier.hpp"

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

std::string trimSpace(std::string_view s) {
  auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; };
  while (!s.empty() && space(s.front())) s.remove_prefix(1);
  while (!s.empty() && space(s.back())) s.remove_suffix(1);
  return std::string(s);
}

}  // namespace

errors::Error ParseExitError(const errors::Error& err) {
  const std::string& text = err.Text();
  re2::StringPiece skipped, helmError;
  if (RE2::PartialMatch(text, helmErrorPattern(), &skipped, &helmError)) {
    return errors::New(trimSpace(std::string_view(helmError.data(), helmError.size())));
  }
  if (RE2::PartialMatch(text, interruptPattern())) return errors::New("interrupted due to previous errors");
  return err;
}

}  // namespace zelctl::helmfile

/*
 * StripFlags and ArgsMinusFirst walk the arguments left to right in the same way, with
 * TakesNextWord telling them at each word whether to step over the following one too, and both
 * stop at "--".
 */
#include "platform/cli/words.hpp"

namespace zelctl::platform::cli::detail {

bool TakesNextWord(const std::string& word, const FlagSet& flags) {
  if (word.find('=') != std::string::npos) return false;
  if (word.size() > 2 && word.starts_with("--")) {
    const Flag* flag = flags.Lookup(std::string_view(word).substr(2));
    return !flag || flag->NoOptDefVal.empty();
  }
  // A longer cluster such as "-abc" fails this test, so the word after it is not consumed.
  if (word.size() == 2 && word[0] == '-' && word[1] != '-') {
    const Flag* flag = flags.ShorthandLookup(std::string_view(word).substr(1));
    return !flag || flag->NoOptDefVal.empty();
  }
  return false;
}

std::vector<std::string> StripFlags(const std::vector<std::string>& args, const FlagSet& flags) {
  std::vector<std::string> words;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& s = args[i];
    if (s == "--") break;
    if (TakesNextWord(s, flags)) {
      // Skips the value unseen: with an unknown "-n", {"-n", "--", "get"} still yields {"get"}.
      ++i;
    } else if (!s.empty() && s[0] != '-') {
      words.push_back(s);
    }
  }
  return words;
}

std::vector<std::string> ArgsMinusFirst(const std::vector<std::string>& args, const std::string& x,
                                        const FlagSet& flags) {
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& s = args[i];
    if (s == "--") break;
    if (TakesNextWord(s, flags)) {
      ++i;
    } else if (!s.starts_with("-") && s == x) {
      // With an unknown "-n", removing "get" from {"-n", "get", "get", "pod"} leaves {"-n", "get",
      // "pod"}.
      std::vector<std::string> rest(args.begin(), args.begin() + static_cast<std::ptrdiff_t>(i));
      rest.insert(rest.end(), args.begin() + static_cast<std::ptrdiff_t>(i) + 1, args.end());
      return rest;
    }
  }
  return args;
}

}  // namespace zelctl::platform::cli::detail

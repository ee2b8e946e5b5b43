#pragma once

#include <string>
#include <vector>

#include "platform/cli/flags.hpp"

// How command words are told apart from flags before the selected command's
// flags are parsed: a flag given without "=" that does not stand alone (not a
// bool) takes the next word as its value; unknown flags are assumed to.
namespace zelctl::platform::cli::detail {

// True when the word is a flag whose value is the next word.
bool TakesNextWord(const std::string& word, const FlagSet& flags);

// The words that are neither flags nor flag values, up to "--".
std::vector<std::string> StripFlags(const std::vector<std::string>& args, const FlagSet& flags);

// args without the first word equal to x that is neither a flag nor a flag value.
std::vector<std::string> ArgsMinusFirst(const std::vector<std::string>& args, const std::string& x,
                                        const FlagSet& flags);

}  // namespace zelctl::platform::cli::detail

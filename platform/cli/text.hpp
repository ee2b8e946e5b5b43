#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/errors/errors.hpp"
#include "platform/text/text.hpp"

// Small Go-compatible text helpers the parser's messages and list flags need.
namespace zelctl::platform::cli::detail {

// strconv.Quote.
using text::Quote;

// strconv.ParseBool and its error text.
errors::Result<bool> ParseBool(const std::string& text);

// strconv.ParseInt(text, 0, 64) limited to [min, max], and its error texts.
errors::Result<long long> ParseInt(const std::string& text, long long min, long long max);

// The first record of a CSV text (encoding/csv rules, "" giving no fields).
errors::Result<std::vector<std::string>> ReadCSV(std::string_view text);
// One CSV record without its line break.
std::string WriteCSV(const std::vector<std::string>& fields);

}  // namespace zelctl::platform::cli::detail

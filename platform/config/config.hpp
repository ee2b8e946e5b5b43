#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "platform/errors/errors.hpp"

namespace zelctl::platform::config {

// Parses a dotenv file: one KEY=VALUE per line, blank lines and "#" comments
// skipped, an optional leading "export", values bare (trimmed, a "#" after
// white space starts a comment), in single quotes (taken literally) or in
// double quotes (with
// \n, \t, \r, \", \\ and \$ escapes). A line that fits none of these makes
// the whole file malformed. Keys are returned as written.
errors::Result<std::map<std::string, std::string>> ParseDotenv(std::string_view content);

// Looks up configuration keys such as "log_level": first the environment
// variable PREFIX_KEY in upper case when it is set and not empty, then the
// key in the dotenv file in any letter case.
class Reader {
 public:
  Reader(std::string env_prefix, std::map<std::string, std::string> file_values);

  // Reads the dotenv file at path. A missing, unreadable or malformed file,
  // and anything that is not a regular file of at most fs::kMaxReadSize
  // bytes, leaves the reader without file values; there is nothing to report.
  static Reader Load(const std::string& path, std::string env_prefix);

  std::optional<std::string> Get(std::string_view key) const;

 private:
  std::string env_prefix_;
  std::map<std::string, std::string> file_values_;  // keys lower-cased
};

}  // namespace zelctl::platform::config

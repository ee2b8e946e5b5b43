#include "pkg/accounts/tokens/tokens.hpp"

namespace zelctl::tokens {

const platform::errors::Error& ErrMissingToken() {
  static const platform::errors::Error err = platform::errors::New("api token is missing");
  return err;
}

const platform::errors::Error& ErrInvalidToken() {
  static const platform::errors::Error err = platform::errors::New("api token is invalid");
  return err;
}

namespace {

bool isWordChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// The key's pattern has a fixed length, so searching for it anywhere is
// checking each 36-character window: "-" at the four joins, word
// characters elsewhere.
bool windowMatches(std::string_view w) {
  for (std::size_t i = 0; i < w.size(); ++i) {
    const bool join = i == 8 || i == 13 || i == 18 || i == 23;
    if (join ? w[i] != '-' : !isWordChar(w[i])) return false;
  }
  return true;
}

}  // namespace

platform::errors::Result<> ValidateFormat(std::string_view key) {
  if (key.empty()) return platform::errors::Unexpected(ErrMissingToken());
  constexpr std::size_t kLen = 8 + 1 + 4 + 1 + 4 + 1 + 4 + 1 + 12;
  for (std::size_t i = 0; i + kLen <= key.size(); ++i) {
    if (windowMatches(key.substr(i, kLen))) return {};
  }
  return platform::errors::Unexpected(ErrInvalidToken());
}

}  // namespace zelctl::tokens

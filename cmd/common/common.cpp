#include "cmd/common/common.hpp"

#include <fmt/format.h>

#include "internal/settings/settings.hpp"
#include "pkg/accounts/tokens/tokens.hpp"

namespace zelctl::cmd::common {

platform::errors::Result<> ValidateAPITokenFlag(std::string_view key) {
  if (key.empty()) {
    return platform::errors::Unexpected(
        fmt::format("no --{} key was passed as an argument, check {} for more information",
                    "api-key", settings::ApiKeyDocsUrl()));
  }
  return tokens::ValidateFormat(key);
}

}  // namespace zelctl::cmd::common

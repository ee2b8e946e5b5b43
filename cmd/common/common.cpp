#include "cmd/common/common.hpp"

#include <fmt/format.h>

#include "internal/controlplane/manager.hpp"
#include "pkg/settings/settings.hpp"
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

std::shared_ptr<preflight::Check> APIKeyCheck(const platform::context::Context& ctx) {
  return preflight::New("Verifying the API key", [ctx](preflight::Check& check) -> platform::errors::Result<void> {
    if (auto pinged = check.ZelkorClient->Ping(ctx); !pinged) {
      return platform::errors::Unexpected(platform::errors::Wrap(
          "could not verify the validity of the given api key, please try again", pinged.error()));
    }
    return {};
  });
}

}  // namespace zelctl::cmd::common

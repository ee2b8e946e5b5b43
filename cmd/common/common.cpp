/*
 * Reads the shared flags, settles the control plane's address and checks the API key in two
 * stages. ValidateAPITokenFlag judges the key's text alone, while APIKeyCheck builds a check that
 * pings the control plane once it is run. Failures come back as error values, and nothing is
 * printed here.
 */
#include "cmd/common/common.hpp"

#include <utility>

#include <fmt/format.h>

#include "internal/controlplane/manager.hpp"
#include "pkg/accounts/tokens/tokens.hpp"
#include "pkg/settings/settings.hpp"
#include "platform/text/text.hpp"

namespace zelctl::cmd::common {

namespace errors = platform::errors;

errors::Result<GlobalFlags> ReadGlobalFlags(platform::cli::Command& cmd) {
  platform::cli::FlagSet& flags = cmd.Flags();
  GlobalFlags read;
  // Each result is tested before its value is moved out. An early return drops the partly filled
  // record, so the caller never sees half of the flags.
  auto apiKey = flags.GetString("api-key");
  if (!apiKey) return errors::Unexpected(apiKey.error());
  read.apiKey = std::move(*apiKey);
  auto apiURL = flags.GetString("api-url");
  if (!apiURL) return errors::Unexpected(apiURL.error());
  read.apiURL = std::move(*apiURL);
  auto noPrompts = flags.GetBool("no-prompts");
  if (!noPrompts) return errors::Unexpected(noPrompts.error());
  read.noPrompts = *noPrompts;
  auto region = flags.GetString("zcp-region");
  if (!region) return errors::Unexpected(region.error());
  read.zcpRegion = std::move(*region);
  return read;
}

bool IsEU(std::string_view region) { return platform::text::ToLower(region) == "eu"; }

std::string ServerFor(std::string_view region, std::string server) {
  return IsEU(region) ? std::string(settings::ApiUrlEU()) : std::move(server);
}

// The flag is named without its dashes: "api-url" becomes "--api-url".
errors::Error NotPassed(std::string_view flag) {
  return errors::New(fmt::format("--{} was not passed as an argument", flag));
}

platform::errors::Result<> ValidateAPITokenFlag(std::string_view key) {
  if (key.empty()) {
    return platform::errors::Unexpected(
        fmt::format("no --{} key was passed as an argument, check {} for more information",
                    "api-key", settings::ApiKeyDocsUrl()));
  }
  return tokens::ValidateFormat(key);
}

std::shared_ptr<preflight::Check> APIKeyCheck(const platform::context::Context& ctx) {
  // The context is captured by copy because the check can run after the caller's reference has
  // gone. The client is read from the check at run time, so it must be set by then.
  return preflight::New("Verifying the API key", [ctx](preflight::Check& check) -> platform::errors::Result<void> {
    if (auto pinged = check.ZelkorClient->Ping(ctx); !pinged) {
      return platform::errors::Unexpected(platform::errors::Wrap(
          "could not verify the validity of the given api key, please try again", pinged.error()));
    }
    return {};
  });
}

}  // namespace zelctl::cmd::common

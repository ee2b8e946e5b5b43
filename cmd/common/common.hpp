#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "internal/preflight/preflight.hpp"
#include "platform/cli/cli.hpp"
#include "platform/context/context.hpp"
#include "platform/errors/errors.hpp"

// What the commands that talk to the control plane share: the global flags
// they read, the region rule, and the checks of the API key.
namespace zelctl::cmd::common {

// The global flags a command reads for itself (the log flags are the
// logger's affair).
struct GlobalFlags {
  std::string apiKey;      // --api-key
  std::string apiURL;      // --api-url
  bool noPrompts = false;  // --no-prompts
  std::string zcpRegion;   // --zcp-region
};

// Reads --api-key, --api-url, --no-prompts and --zcp-region, in this order,
// from the flags cmd sees. The first that cannot be read (none can before
// cmd hangs under the root) ends it with the parser's error.
platform::errors::Result<GlobalFlags> ReadGlobalFlags(platform::cli::Command& cmd);

// ReadGlobalFlags into the options record of a command that talks to the
// control plane: its fields apiKey, server, noPrompt and zcpRegion.
template <typename Options>
platform::errors::Result<void> ReadGlobalFlagsInto(platform::cli::Command& cmd, Options& o) {
  auto globals = ReadGlobalFlags(cmd);
  if (!globals) return platform::errors::Unexpected(globals.error());
  o.apiKey = std::move(globals->apiKey);
  o.server = std::move(globals->apiURL);
  o.noPrompt = globals->noPrompts;
  o.zcpRegion = std::move(globals->zcpRegion);
  return {};
}

// Whether --zcp-region names the EU region: "eu" in any letter case.
bool IsEU(std::string_view region);

// The control plane's address for the region: the EU endpoint for the EU
// region, even over an explicit --api-url; otherwise server.
std::string ServerFor(std::string_view region, std::string server);

// "--<flag> was not passed as an argument".
platform::errors::Error NotPassed(std::string_view flag);

// An empty key fails with "no --api-key key was passed as an argument, check
// <documentation page> for more information"; otherwise the result of
// tokens::ValidateFormat.
platform::errors::Result<> ValidateAPITokenFlag(std::string_view key);

// The prerequisite check "Verifying the API key": the control plane answers
// and accepts the credential of the check's client.
std::shared_ptr<preflight::Check> APIKeyCheck(const platform::context::Context& ctx);

}  // namespace zelctl::cmd::common

#pragma once

#include <memory>
#include <ostream>
#include <string>
#include <string_view>

#include "internal/preflight/preflight.hpp"
#include "platform/cli/cli.hpp"
#include "platform/context/context.hpp"
#include "platform/errors/errors.hpp"

// What every `iam service-accounts` command shares: the global flags it
// reads, the region switch, its API-key check and how it prints.
namespace zelctl::cmd::iam::serviceaccount::common {

// The global flags, in this order: --api-key, --api-url, --no-prompts and
// --zcp-region. The first that cannot be read (none can before the command
// hangs under the root) ends it with the parser's error; fields read before
// it keep their new values.
struct GlobalFlags {
  std::string* apiKey;
  std::string* server;
  bool* noPrompt;
  std::string* zcpRegion;
};
platform::errors::Result<void> ReadGlobalFlags(platform::cli::Command& cmd, const GlobalFlags& into);

// Whether --zcp-region names the EU region: "eu" in any letter case. Its
// endpoint then replaces even an explicit --api-url.
bool IsEU(std::string_view region);

// "--<flag> was not passed as an argument".
platform::errors::Error NotPassed(std::string_view flag);

// Writes data to out and flushes it.
platform::errors::Result<void> Write(std::ostream& out, std::string_view data);

}  // namespace zelctl::cmd::iam::serviceaccount::common

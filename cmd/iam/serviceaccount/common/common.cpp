#include "cmd/iam/serviceaccount/common/common.hpp"

#include <fmt/format.h>

#include "internal/controlplane/manager.hpp"
#include "platform/fs/output_stream.hpp"
#include "platform/text/text.hpp"

namespace zelctl::cmd::iam::serviceaccount::common {

namespace errors = platform::errors;
using errors::Result;

Result<void> ReadGlobalFlags(platform::cli::Command& cmd, const GlobalFlags& into) {
  platform::cli::FlagSet& flags = cmd.Flags();
  auto apiKey = flags.GetString("api-key");
  if (!apiKey) return errors::Unexpected(apiKey.error());
  *into.apiKey = *apiKey;
  auto server = flags.GetString("api-url");
  if (!server) return errors::Unexpected(server.error());
  *into.server = *server;
  auto noPrompt = flags.GetBool("no-prompts");
  if (!noPrompt) return errors::Unexpected(noPrompt.error());
  *into.noPrompt = *noPrompt;
  auto region = flags.GetString("zcp-region");
  if (!region) return errors::Unexpected(region.error());
  *into.zcpRegion = *region;
  return {};
}

bool IsEU(std::string_view region) { return platform::text::ToLower(region) == "eu"; }

errors::Error NotPassed(std::string_view flag) {
  return errors::New(fmt::format("--{} was not passed as an argument", flag));
}

Result<void> Write(std::ostream& out, std::string_view data) {
  out.write(data.data(), static_cast<std::streamsize>(data.size()));
  return platform::fs::FlushStream(out, "standard output");
}

}  // namespace zelctl::cmd::iam::serviceaccount::common

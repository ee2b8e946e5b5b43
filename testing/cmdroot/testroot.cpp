/*
 * Supplies a bare root command to hang commands under, and runs such a tree against in-memory
 * streams, handing back its output and error as text.
 */
#include "testing/cmdroot/testroot.hpp"

#include <sstream>
#include <string>

#include "pkg/settings/settings.hpp"
#include "platform/context/context.hpp"

namespace zelctl::testutil {

std::shared_ptr<platform::cli::Command> TestRoot() {
  auto root = std::make_shared<platform::cli::Command>();
  root->Use = "zelctl";
  platform::cli::FlagSet& flags = root->PersistentFlags();
  flags.String("api-url", std::string(settings::ApiUrlUS()), "");
  flags.String("api-key", "", "");
  flags.String("zcp-region", "US", "");
  flags.String("log-format", "text", "");
  flags.String("log-level", "info", "");
  flags.Bool("no-prompts", false, "");
  return root;
}

TreeRun Run(platform::cli::Command& root, const std::vector<std::string>& args) {
  std::ostringstream out, err;
  std::istringstream in;
  // The root gets a pointer to a local stream, so it must be reset before returning because the
  // root outlives this call.
  root.SetIn(&in);
  auto outcome = root.Execute(platform::context::Background(), args, out, err);
  root.SetIn(nullptr);
  TreeRun run{std::nullopt, out.str(), err.str()};
  // On success the error stays nullopt.
  if (!outcome.Status) run.error = outcome.Status.error().Text();
  return run;
}

}  // namespace zelctl::testutil

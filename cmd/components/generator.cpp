#include "cmd/components/generator.hpp"

#include "cmd/runctx/runctx.hpp"
#include "internal/logging/logging.hpp"

namespace zelctl::cmd::components {

namespace cli = platform::cli;
namespace errors = platform::errors;

std::shared_ptr<manifestgen::Options> bindGeneratorOptions(const platform::context::Context& ctx, cli::Command& cmd) {
  auto options = std::make_shared<manifestgen::Options>();
  options->ConfigureCLIFlags(ctx, cmd.Flags());
  // Post-processing only logs, following the logging flags of the run; it
  // cannot fail the command.
  cmd.PreRunE = [options](cli::Command& self, const std::vector<std::string>&) -> errors::Result<void> {
    options->Postprocess(self, logging::LoggerFromContext(RunContext(self)));
    return {};
  };
  return options;
}

errors::Result<manifestgen::State> stateOrHelp(cli::Command& cmd, manifestgen::Options& options) {
  auto state = manifestgen::StateFromOptions(options);
  // The help comes before the error; the command fails with the error either way.
  if (!state && state.error().Is(manifestgen::ErrNoComponentsRequested)) (void)cmd.Help();
  return state;
}

}  // namespace zelctl::cmd::components

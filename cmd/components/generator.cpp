#include "cmd/components/generator.hpp"

namespace zelctl::cmd::components {

namespace cli = platform::cli;
namespace errors = platform::errors;

std::shared_ptr<manifestgen::Options> bindGeneratorOptions(const platform::context::Context& ctx, cli::Command& cmd) {
  auto options = std::make_shared<manifestgen::Options>();
  options->ConfigureCLIFlags(ctx, cmd.Flags());
  // Post-processing only logs; it cannot fail the command.
  cmd.PreRunE = [options](cli::Command& self, const std::vector<std::string>&) -> errors::Result<void> {
    options->Postprocess(&self);
    return {};
  };
  return options;
}

errors::Result<manifestgen::State> stateOrHelp(cli::Command& cmd, manifestgen::Options& options) {
  auto state = manifestgen::StateFromOptions(options);
  if (!state && state.error().Is(manifestgen::ErrNoComponentsRequested)) (void)cmd.Help();
  return state;
}

}  // namespace zelctl::cmd::components

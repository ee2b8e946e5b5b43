// Runs FetchOwningTeamByPrompt on this process's terminal as a command
// would (drawing on standard error, reading standard input, logging as
// text on standard error) against the control plane at SERVER, then prints
// a report on standard output. For the tests that drive it through a
// pseudo-terminal; not part of zelctl.
//
//   owning_team_driver SERVER API-KEY
//
// Report lines: "## result: <identifier>", "## error: <quoted text or
// none>", "## end".
#include <chrono>
#include <iostream>
#include <string>

#include "internal/groups/helpers/helpers.hpp"
#include "platform/log/log.hpp"
#include "platform/shutdown/shutdown.hpp"
#include "platform/term/spinner.hpp"
#include "platform/text/text.hpp"

int main(int argc, char** argv) {
  using namespace zelctl;
  if (argc != 3) {
    std::cerr << "usage: owning_team_driver SERVER API-KEY\n";
    return 2;
  }
  const platform::context::Context processCtx = platform::shutdown::Start().value();
  platform::log::HandlerOptions logOptions;
  logOptions.no_color = true;
  auto logger = platform::log::New(platform::log::NewTextHandler(platform::log::StderrWriter(), logOptions));
  const auto ctx = platform::log::ContextWithLogger(processCtx, logger);

  auto manager = controlplane::Default(argv[1], argv[2]);
  std::string result;
  std::string error = "none";
  auto account = manager->GetUserAccount(ctx);
  if (!account) {
    error = platform::text::Quote(account.error().Text());
  } else {
    auto team = helpers::FetchOwningTeamByPrompt(ctx, manager, std::cerr, std::cin, &*account,
                                                 {"ignored", "205", platform::term::kDotFrames,
                                                  std::chrono::milliseconds(100)});
    if (team) {
      result = *team;
    } else {
      error = platform::text::Quote(team.error().Text());
    }
  }
  std::cout << "## result: " << result << "\n## error: " << error << "\n## end\n" << std::flush;
  return 0;
}

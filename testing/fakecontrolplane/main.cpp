// fake-control-plane: the fake control plane as a program, for end-to-end
// tests and for running zelctl against by hand:
//
//   fake-control-plane --port 0 [--api-key KEY] [--team NAME]...
//   zelctl ... --api-url <the printed address> --api-key KEY
//
// Prints its address ("http://127.0.0.1:PORT/") on a line of its own and
// serves until SIGINT or SIGTERM.
#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "pkg/settings/settings.hpp"
#include "testing/fakecontrolplane/fakecontrolplane.hpp"

namespace {

constexpr char kUsage[] =
    "usage: fake-control-plane --port N [--api-key KEY] [--token-lifetime SECONDS] [--team NAME]...\n"
    "  --port N             port on 127.0.0.1 (0: a free one)\n"
    "  --api-key KEY        the accepted API key (default fake0000-0000-0000-0000-000000000000)\n"
    "  --token-lifetime S   expires_in of issued access tokens (default 3600)\n"
    "  --team NAME          a team the user is a member of, in the order given (repeatable)\n";

int usage() {
  std::fputs(kUsage, stderr);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace zelctl;
  fakecontrolplane::Options options;
  options.audience = std::string(settings::TokenAudienceHost()) + "/v1/oauth/token/serviceaccount";
  int port = -1;
  std::vector<std::string> teams;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--help" || arg == "-h") {
      std::fputs(kUsage, stdout);
      return 0;
    }
    if (i + 1 >= argc) return usage();
    std::string value = argv[++i];
    if (arg == "--port") {
      port = std::atoi(value.c_str());
    } else if (arg == "--api-key") {
      options.apiKey = value;
    } else if (arg == "--token-lifetime") {
      options.tokenLifetimeSeconds = std::atoll(value.c_str());
    } else if (arg == "--team") {
      teams.push_back(value);
    } else {
      return usage();
    }
  }
  if (port < 0 || port > 65535) return usage();

  // Block the signals before the server's threads start, and wait for them here.
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGINT);
  sigaddset(&stop, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop, nullptr);

  fakecontrolplane::Server server(options);
  if (!server.Start(port)) {
    std::fprintf(stderr, "fake-control-plane: cannot listen on 127.0.0.1:%d\n", port);
    return 1;
  }
  for (const std::string& team : teams) server.AddTeam(team);
  std::printf("%s\n", server.URL().c_str());
  std::fflush(stdout);
  int sig = 0;
  sigwait(&stop, &sig);
  return 0;
}

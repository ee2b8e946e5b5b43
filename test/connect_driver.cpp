// zelctl with one change, for the end-to-end tests of `installation cluster
// connect`: the wait for the agent runs on a clock that jumps ahead by each
// pause (after a short real one, so that the spinner is seen) and by a
// status query's whole limit when that runs out, so that giving up after
// two minutes takes well under a second, or about one for a query that
// never answers. Not part of zelctl.
#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "cmd/installation/cluster/connect.hpp"
#include "cmd/root.hpp"
#include "internal/logging/logging.hpp"
#include "platform/shutdown/shutdown.hpp"

namespace {

using namespace zelctl;
using std::chrono::nanoseconds;

clusteroperations::BackoffClock fastClock() {
  auto now = std::make_shared<std::chrono::steady_clock::time_point>(std::chrono::steady_clock::now());
  return clusteroperations::BackoffClock{
      .Now = [now] { return *now; },
      .Pause = [now](const platform::context::Context& ctx, nanoseconds d) -> platform::errors::Result<void> {
        auto slept = platform::context::Sleep(ctx, std::chrono::milliseconds(20));
        if (!slept) return slept;
        *now += d;
        return {};
      },
      .Random = [] { return 0.5; },
      // A hundredth of the time left, at least a second: a query that does
      // not answer is given up in about a second, one that answers never is.
      .Limit = [now](const platform::context::Context& ctx, nanoseconds d) -> platform::errors::Result<void> {
        auto slept = platform::context::Sleep(ctx, std::max<nanoseconds>(d / 100, std::chrono::seconds(1)));
        if (!slept) return slept;
        *now += d;  // the wait is blocked in the query meanwhile
        return {};
      },
  };
}

}  // namespace

int main(int argc, char** argv) {
  const platform::context::Context processCtx = platform::shutdown::Start().value();
  platform::context::Context ctx = logging::SetupStartupLogger(processCtx);
  auto root = cmd::GetRootCmd(ctx);
  if (!root) return 1;
  auto found = (*root)->Find({"installation", "cluster", "connect"});
  if (!found) return 1;
  platform::cli::Command* cluster = found->Cmd->Parent();
  cluster->RemoveCommand(found->Cmd);
  cluster->AddCommand(cmd::installation::cluster::connectClusterCmd(
      nullptr, cmd::installation::cluster::connectSeams{.waitClock = fastClock()}));

  int status = cmd::ExecuteRoot(ctx, **root, std::vector<std::string>(argv + 1, argv + argc));
  return platform::shutdown::Finish(status);
}

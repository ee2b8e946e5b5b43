/*
 * Wraps a help function so that a version check follows the normal help and its notice stays out
 * of standard output.
 */
#include "cmd/notice.hpp"

#include <chrono>
#include <memory>
#include <ostream>

#include "cmd/runctx/runctx.hpp"
#include "internal/tui/colour.hpp"
#include "pkg/releases/releases.hpp"
#include "pkg/version/version.hpp"
#include "platform/http/http.hpp"

namespace zelctl::cmd {

namespace cli = platform::cli;

namespace {

constexpr std::chrono::seconds kVersionQueryTimeout{3};

}  // namespace

cli::HelpFn HelpWithNewerVersionNotice(cli::HelpFn standard) {
  return [standard = std::move(standard)](cli::Command& cmd, const std::vector<std::string>& args) {
    // Runs first, so a slow release store delays just the notice.
    standard(cmd, args);
    platform::http::ClientOptions options;
    options.Timeout = kVersionQueryTimeout;
    // Must precede the query, which is not handed a client itself.
    releases::SetClient(std::make_shared<platform::http::Client>(options));
    auto latest = releases::LatestAvailableVersion(RunContext(cmd));
    // An equal version prints nothing: 1.2.0 against 1.2.0 is not greater.
    if (!latest || !latest->GreaterThan(version::SemVer())) return;
    cmd.ErrOrStderr() << tui::Cyan(
                             "\nA newer version of the Zelkor CLI is available. Consider updating your installation "
                             "with 'zelctl update'\n")
                      << std::flush;
  };
}

}  // namespace zelctl::cmd

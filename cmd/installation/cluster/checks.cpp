/*
 * Decides whether the helm on the host is good enough for connect. The check first looks the
 * binary up, then runs it to learn its version, and compares that with the required minimum. A
 * missing or too old helm is an error, whereas an unreadable version gives a warning and success.
 */
#include "cmd/installation/cluster/checks.hpp"

#include <algorithm>
#include <optional>

#include <fmt/format.h>

#include "internal/logging/logging.hpp"
#include "pkg/settings/settings.hpp"
#include "platform/helmfile/helm.hpp"
#include "platform/process/process.hpp"
#include "platform/semver/semver.hpp"
#include "platform/text/text.hpp"

namespace zelctl::cmd::installation::cluster {

namespace errors = platform::errors;
namespace process = platform::process;
using platform::semver::Version;

namespace {

// The version helm reports of itself, if it can be told: the first word of
// its answer that reads as a version ("v3.17.3+ge4da497", "Client: v2.17.0").
std::optional<Version> helmVersion(const platform::context::Context& ctx,
                                   const std::map<std::string, std::string>& env) {
  const platform::helmfile::Helm helm("helm", env);
  platform::helmfile::HelmRun run = helm.Run({"version", "--client", "--short"}, std::nullopt, ctx.Done());
  // Helm 4 dropped --client: it only knows its own version.
  if (run.failure && run.err.find("unknown flag: --client") != std::string::npos) {
    run = helm.Run({"version", "--short"}, std::nullopt, ctx.Done());
  }
  if (run.failure) return std::nullopt;
  // A view into run.out, so run must stay alive and unchanged while the loop cuts words off the
  // front.
  std::string_view rest = run.out;
  while (!(rest = platform::text::TrimSpace(rest)).empty()) {
    // find_first_of gives npos on the last word, and min turns that into the length of the rest.
    // For "Client: v2.17.0" the first pass tries "Client:", which does not parse, and the second
    // returns 2.17.0.
    const std::size_t end = std::min(rest.find_first_of(" \t\r\n"), rest.size());
    if (auto parsed = Version::Parse(rest.substr(0, end))) return *parsed;
    rest.remove_prefix(end);
  }
  return std::nullopt;
}

}  // namespace

errors::Result<void> verifyHelm(const platform::context::Context& ctx, const std::map<std::string, std::string>& env) {
  std::optional<std::string_view> path;
  // Without a PATH in env, path stays unset, which is different from an empty PATH.
  if (auto it = env.find("PATH"); it != env.end()) path = it->second;
  if (!process::LookPath("helm", path)) {
    return errors::Unexpected(fmt::format(
        "could not locate the Helm binary on your system. To run this command, you'll need to install Helm first. "
        "Here is a helpful guide: Helm Installation Documentation: {}.",
        settings::HelmInstallDocsUrl()));
  }

  std::optional<Version> current = helmVersion(ctx, env);
  if (!current) {
    logging::LoggerFromContext(ctx)->Warn("Could not determine the helm version present on the host");
    return {};
  }
  // Dereferenced without a check, so kRequiredHelmVersion must stay a string that Version::Parse
  // accepts.
  const Version required = *Version::Parse(kRequiredHelmVersion);
  // Semantic version order applies: 3.14.2-rc.1 is below 3.14.2 and fails, while 4.0.0-alpha.1 is
  // above it and passes.
  if (current->LessThan(required)) {
    return errors::Unexpected(fmt::format("helm version is too low, the current version is {}, the required version is {}",
                                          current->String(), required.String()));
  }
  return {};
}

}  // namespace zelctl::cmd::installation::cluster

#include "cmd/installation/cluster/checks.hpp"

#include <optional>
#include <regex>

#include <fmt/format.h>

#include "internal/logging/logging.hpp"
#include "pkg/settings/settings.hpp"
#include "platform/process/process.hpp"
#include "platform/semver/semver.hpp"

namespace zelctl::cmd::installation::cluster {

namespace errors = platform::errors;
namespace process = platform::process;
using platform::semver::Version;

namespace {

struct helmOutput {
  std::string out;
  std::string err;
  errors::Result<void> status;
};

helmOutput runHelm(const platform::context::Context& ctx, const std::map<std::string, std::string>& env,
                   std::vector<std::string> args) {
  helmOutput result;
  process::Command cmd;
  cmd.program = "helm";
  cmd.args = std::move(args);
  cmd.env = env;
  cmd.stdout_writer = [&result](std::string_view chunk) { result.out.append(chunk); };
  cmd.stderr_writer = [&result](std::string_view chunk) { result.err.append(chunk); };
  result.status = process::Run(cmd, ctx);
  return result;
}

// The first semantic version in helm's output, "v" optional.
std::optional<Version> findVersion(const std::string& text) {
  static const std::regex kVersion(R"(v?[0-9]+\.[0-9]+\.[0-9]+(-[0-9A-Za-z.-]+)?(\+[0-9A-Za-z.-]+)?)");
  std::smatch match;
  if (!std::regex_search(text, match, kVersion)) return std::nullopt;
  auto parsed = Version::Parse(match.str());
  if (!parsed) return std::nullopt;
  return *parsed;
}

// The version helm reports of itself, if it can be told.
std::optional<Version> helmVersion(const platform::context::Context& ctx,
                                   const std::map<std::string, std::string>& env) {
  helmOutput run = runHelm(ctx, env, {"version", "--client", "--short"});
  // Helm 4 dropped --client: it only knows its own version.
  if (!run.status && run.err.find("unknown flag: --client") != std::string::npos) {
    run = runHelm(ctx, env, {"version", "--short"});
  }
  if (!run.status) return std::nullopt;
  return findVersion(run.out);
}

}  // namespace

errors::Result<void> verifyHelm(const platform::context::Context& ctx, const std::map<std::string, std::string>& env) {
  std::optional<std::string_view> path;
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
  const Version required = *Version::Parse(kRequiredHelmVersion);
  if (current->LessThan(required)) {
    return errors::Unexpected(fmt::format("helm version is too low, the current version is {}, the required version is {}",
                                          current->String(), required.String()));
  }
  return {};
}

}  // namespace zelctl::cmd::installation::cluster

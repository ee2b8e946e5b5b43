#include "internal/update/update.hpp"

#include <optional>

#include <fmt/format.h>

#include "internal/logging/logging.hpp"
#include "pkg/settings/settings.hpp"
#include "internal/tui/colour.hpp"
#include "internal/tui/decisionprompt/decisionprompt.hpp"
#include "internal/tui/step/step.hpp"
#include "pkg/releases/releases.hpp"
#include "pkg/updater/updater.hpp"
#include "pkg/version/version.hpp"
#include "platform/http/http.hpp"
#include "platform/term/spinner.hpp"

namespace zelctl::update {

namespace errors = platform::errors;
using platform::context::Context;
using platform::semver::Version;

namespace {

// The program's name for its release files and its installed file, and the
// release it asks for.
constexpr char kProgram[] = "zelctl";
constexpr char kLatest[] = "latest";

// A version's text holds only digits, letters, dots, hyphens and "+", so the
// messages that show it may keep their colour (Logger::LogColoured).
std::string shown(const Version& v) { return tui::Cyan(v.String()); }

struct Versions {
  Version current;
  Version latest;
};

// The first steps of both flows: the running and the latest version when
// the latest is newer; nothing, once "Zelkor CLI is up to date" is logged,
// when it is not.
errors::Result<std::optional<Versions>> newerRelease(const Context& ctx, const logging::Logger& logger) {
  logger.Info("Checking for updates...");
  auto versions = getCurrentAndLatest(ctx);
  if (!versions) return errors::Unexpected(versions.error());
  if (!versions->second.GreaterThan(versions->first)) {
    logger.Info("Zelkor CLI is up to date");
    return std::nullopt;
  }
  return Versions{versions->first, versions->second};
}

}  // namespace

errors::Result<std::pair<Version, Version>> getCurrentAndLatest(const Context& ctx) {
  releases::SetClient(platform::http::DefaultClient());
  auto latest = releases::LatestAvailableVersion(ctx);
  if (!latest) {
    return errors::Unexpected(
        errors::Wrap("could not find the latest available version of the Zelkor CLI", latest.error()));
  }
  return std::pair{version::SemVer(), *latest};
}

errors::Result<void> UpdateWithNoPrompts(const Context& ctx) {
  auto logger = logging::LoggerFromContext(ctx);
  auto newer = newerRelease(ctx, *logger);
  if (!newer) return errors::Unexpected(newer.error());
  if (!*newer) return {};
  const auto& [current, latest] = **newer;
  logger->LogColoured(platform::log::LevelInfo,
                      fmt::format("A newer version ({}) of the Zelkor CLI is available", shown(latest)));
  logger->LogColoured(platform::log::LevelInfo,
                      fmt::format("Updating the Zelkor CLI from version {} to {}...", shown(current), shown(latest)));
  if (auto updated = updater::UpdateTo(ctx, kProgram, kLatest); !updated) return updated;
  logger->LogColoured(platform::log::LevelInfo,
                      fmt::format("Successfully updated the Zelkor CLI to version {}", shown(latest)));
  return {};
}

errors::Result<void> UpdateWithPrompts(const Context& ctx, platform::term::Output out, platform::term::Input in) {
  auto logger = logging::LoggerFromContext(ctx);
  auto newer = newerRelease(ctx, *logger);
  if (!newer) return errors::Unexpected(newer.error());
  if (!*newer) return {};
  const auto& [current, latest] = **newer;

  tui::decisionprompt::Props question;
  question.Focus = true;
  question.Message = "Your current Zelkor CLI version is " + shown(current) +
                     ", and the latest available version is " + shown(latest) +
                     ".\nBefore updating, please review the release notes at:  " +
                     std::string(settings::ReleaseNotesUrl()) + "\nDo you want to continue? (Y/n):";
  tui::decisionprompt::Reply reply = tui::decisionprompt::New(ctx, question, out, in);
  if (reply.Err) return errors::Unexpected(errors::Wrap("failed to read prompt value, please try again", *reply.Err));
  if (reply.Answer != 0) {
    logger->Debug("The prompt was declined");
    return {};
  }

  // The action may run on after a cancelled step returns, so it owns a
  // copy of what it uses.
  auto action = std::make_shared<tui::step::Action>();
  action->Func = [ctx] { return updater::UpdateTo(ctx, kProgram, kLatest); };
  action->IsCompleteFunc = [] { return false; };
  tui::step::Props props{fmt::format("Updating the Zelkor CLI from version {} to {}...", shown(current), shown(latest)),
                         "205", platform::term::kDotFrames, platform::term::kDotInterval};
  if (auto stepped = tui::step::New(ctx, action, out, props); !stepped) return stepped;
  logger->LogColoured(platform::log::LevelInfo,
                      fmt::format("Successfully updated the Zelkor CLI to version {}", shown(latest)));
  return {};
}

}  // namespace zelctl::update

#include "internal/update/update.hpp"

#include <condition_variable>
#include <mutex>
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

// Decides, between the step's action and a caller whose step was
// interrupted, whether the program is switched: either the caller gives the
// update up before the switch has begun, and none begins, or the switch has
// begun and the caller waits for its outcome, so that what the command
// reports is what it did.
class SwitchHandover {
 public:
  // For the action, holding the lock: whether the switch may begin. Not
  // once the context is cancelled or the caller has given up.
  errors::Result<void> Begin(const Context& ctx) {
    std::lock_guard lock(mu_);
    if (auto err = ctx.Err()) return errors::Unexpected(*err);
    // The step failed some other way, and the command with it.
    if (givenUp_) return errors::Unexpected("the update was given up");
    begun_ = true;
    return {};
  }

  // For the action, with the update's outcome.
  void Done(const errors::Result<void>& outcome) {
    {
      std::lock_guard lock(mu_);
      outcome_ = outcome;
    }
    done_.notify_all();
  }

  // For the caller whose step ended without the action's outcome: nothing
  // when the switch had not begun (it never will now); otherwise the
  // update's outcome, once it is there. The switch is local file work that
  // ends on its own, as in the flow without questions.
  std::optional<errors::Result<void>> GiveUp() {
    std::unique_lock lock(mu_);
    givenUp_ = true;
    if (!begun_) return std::nullopt;
    done_.wait(lock, [this] { return outcome_.has_value(); });
    return outcome_;
  }

 private:
  std::mutex mu_;
  std::condition_variable done_;
  bool givenUp_ = false;
  bool begun_ = false;
  std::optional<errors::Result<void>> outcome_;
};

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
  auto handover = std::make_shared<SwitchHandover>();
  auto action = std::make_shared<tui::step::Action>();
  action->Func = [ctx, handover] {
    auto updated = updater::UpdateTo(ctx, kProgram, kLatest, [&ctx, &handover] { return handover->Begin(ctx); });
    handover->Done(updated);
    return updated;
  };
  action->IsCompleteFunc = [] { return false; };
  tui::step::Props props{fmt::format("Updating the Zelkor CLI from version {} to {}...", shown(current), shown(latest)),
                         "205", platform::term::kDotFrames, platform::term::kDotInterval};
  auto stepped = tui::step::New(ctx, action, out, props);
  // An interrupted step returns at once, its action running on: a switch
  // already begun is waited for and its outcome reported.
  if (!stepped && !stepped.error().Is(tui::step::ErrStepFailed)) {
    if (auto outcome = handover->GiveUp()) stepped = std::move(*outcome);
  }
  if (!stepped) return stepped;
  logger->LogColoured(platform::log::LevelInfo,
                      fmt::format("Successfully updated the Zelkor CLI to version {}", shown(latest)));
  return {};
}

}  // namespace zelctl::update

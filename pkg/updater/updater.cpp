/*
 * Replaces the installed program with a verified release binary. An update fetches and verifies
 * first, then works out the target path and file mode, takes the lock beside the target, asks the
 * caller's gate and only then swaps the file. Each step returns its error at once, so a failure
 * before the swap leaves the installed program as it was. The free UpdateTo runs the same path on
 * one shared updater built from this build's target.
 */
#include "pkg/updater/updater.hpp"

#include "platform/log/log.hpp"
#include "pkg/version/version.hpp"
#include "platform/text/text.hpp"

namespace zelctl::updater {

namespace errors = platform::errors;
namespace selfreplace = platform::selfreplace;

const errors::Error ErrUpdateInProgress = errors::New("another update is in progress");

errors::Result<void> Updater::UpdateTo(const platform::context::Context& ctx, const std::string& name,
                                       const std::string& version, const SwitchGate& beginSwitch) {
  auto logger = platform::log::LoggerFromContext(ctx);
  logger->Info("Fetching verified release...");
  // The name goes in twice, as the release files' name and as the binary's name inside the
  // archive. Fetching before locking keeps a slow download from blocking another update.
  auto binary = options_.ArtifactStore->FetchVerifiedBinary(ctx, name, name, version, options_.TargetOS,
                                                            options_.TargetArch);
  if (!binary) return errors::Unexpected(binary.error());
  logger->Debug("Successfully fetched verified release!");

  auto path = getInstallationPath(name);
  if (!path) {
    return errors::Unexpected(errors::Wrap("failed to determine the installation path in the host machine",
                                           path.error()));
  }
  auto mode = getCurrentBinaryFileMode();
  if (!mode) return errors::Unexpected(mode.error());
  // Two updates at once would each remove the other's new file.
  auto lock = selfreplace::LockBeside(*path, options_.LockWait, ctx);
  if (!lock) {
    // Only a lock still held after LockWait becomes ErrUpdateInProgress; other errors, such as a
    // cancelled context, reach the caller unchanged.
    if (lock.error().Is(selfreplace::ErrLocked)) return errors::Unexpected(ErrUpdateInProgress);
    return errors::Unexpected(lock.error());
  }
  if (beginSwitch) {
    if (auto begun = beginSwitch(); !begun) return begun;
  }
  // The lock is a local of this function, so it stays held until Apply has returned.
  return selfreplace::Apply(*lock, *binary, *path, *mode, options_.ReplaceHooks);
}

errors::Result<std::string> Updater::getInstallationPath(const std::string& name) const {
  // An explicit directory wins for every system, and no ".exe" is added in this case, not even for
  // windows.
  if (!options_.TargetPath.empty()) return options_.TargetPath + "/" + name;
  auto exe = selfreplace::Executable();
  if (!exe) return errors::Unexpected(exe.error());
  // Keeps what stands before the last "/": "/opt/bin/zelctl-old" gives "/opt/bin". For "/zelctl"
  // the directory is empty, and the join below still gives "/zelctl".
  const std::string dir = exe->substr(0, exe->rfind('/'));
  if (platform::text::ToLower(options_.TargetOS) == "windows") return dir + "\\" + name + ".exe";
  return dir + "/" + name;
}

Updater New(Options options) { return Updater(std::move(options)); }

errors::Result<mode_t> getCurrentBinaryFileMode() {
  auto exe = selfreplace::Executable();
  if (!exe) return errors::Unexpected(exe.error());
  // The running file itself, also when another update has replaced it
  // meanwhile and its name reads "... (deleted)".
  return selfreplace::FileMode("/proc/self/exe");
}

Updater& DefaultUpdater() {
  // Built on the first call and shared by later ones; the language makes this initialisation run
  // once even when threads race for it.
  static Updater updater = [] {
    const std::string target = version::BuildTarget();  // "linux/amd64"
    // For "linux/amd64" the slash is at 5, so the system is "linux" and the architecture is the
    // text from 6 on, "amd64".
    const std::size_t slash = target.find('/');
    return New(Options{target.substr(0, slash), target.substr(slash + 1), "", releases::Default(), {}, kLockWait});
  }();
  return updater;
}

errors::Result<void> UpdateTo(const platform::context::Context& ctx, const std::string& name,
                              const std::string& version, const SwitchGate& beginSwitch) {
  return DefaultUpdater().UpdateTo(ctx, name, version, beginSwitch);
}

}  // namespace zelctl::updater

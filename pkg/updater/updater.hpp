#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "pkg/releases/releases.hpp"
#include "platform/context/context.hpp"
#include "platform/errors/errors.hpp"
#include "platform/selfreplace/selfreplace.hpp"

// The updater: fetches a verified release binary through a release store
// and puts it in place of the installed program.
namespace zelctl::updater {

// Another update replacing the same file: a swap takes well under this.
inline constexpr std::chrono::milliseconds kLockWait = std::chrono::seconds(10);

// The failure of an update that found another one replacing the program
// all along.
extern const platform::errors::Error ErrUpdateInProgress;

// Asked by UpdateTo once it holds the lock on replacing the program, right
// before the switch: an error ends the update there, nothing replaced and
// the lock let go; once it has answered yes, the switch runs to its end
// whatever happens to the context. Absent answers yes.
using SwitchGate = std::function<platform::errors::Result<void>()>;

struct Options {
  std::string TargetOS;    // "linux"
  std::string TargetArch;  // "amd64"
  // The directory to install into; empty: the running executable's.
  std::string TargetPath;
  std::shared_ptr<releases::ArtefactStore> ArtifactStore;
  // Test seams of the replacement; empty in the program.
  platform::selfreplace::Hooks ReplaceHooks;
  // How long an update waits for another one to finish its replacement.
  std::chrono::milliseconds LockWait = kLockWait;
};

class Updater {
 public:
  explicit Updater(Options options) : options_(std::move(options)) {}

  // Fetches the verified binary name of release version (name is both the
  // release files' name and the binary's name in the archive) and replaces
  // the installed file name with it, keeping the running executable's mode.
  // The installation is not touched before the binary is verified, nor
  // unless beginSwitch lets the switch begin.
  platform::errors::Result<void> UpdateTo(const platform::context::Context& ctx, const std::string& name,
                                          const std::string& version, const SwitchGate& beginSwitch = {});

  // TargetPath "/" name; else the running executable's directory, "/" name
  // (name ".exe" after "\" for windows). Always the program's name, also
  // when the running executable was renamed.
  platform::errors::Result<std::string> getInstallationPath(const std::string& name) const;

  const Options& options() const { return options_; }

 private:
  Options options_;
};

Updater New(Options options);

// The permission and special bits of the running executable.
platform::errors::Result<mode_t> getCurrentBinaryFileMode();

// The updater of the program: this build's system and architecture, the
// running executable's directory, the default release store.
Updater& DefaultUpdater();

// DefaultUpdater().UpdateTo.
platform::errors::Result<void> UpdateTo(const platform::context::Context& ctx, const std::string& name,
                                        const std::string& version, const SwitchGate& beginSwitch = {});

}  // namespace zelctl::updater

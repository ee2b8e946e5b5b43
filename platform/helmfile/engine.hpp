#pragma once

#include <string>
#include <string_view>

#include "platform/errors/errors.hpp"
#include "platform/helmfile/document.hpp"
#include "platform/helmfile/options.hpp"

// The engine: loads a document and drives helm for its releases.
//
//   helmfile::GlobalOptions global;
//   global.file = path;
//   global.logger = logger;
//   helmfile::Engine engine(global);
//   if (auto r = engine.Sync(helmfile::SyncOptions{.concurrency = 4}); !r) ...
//
// A release that fails is reported in a text holding the helm command, its
// failure ("ERROR:" and "  exit status 1" or "  signal: interrupt") and its
// standard error ("STDERR:" and each line indented by two blanks); several
// failed releases give their texts one after the other. Once
// GlobalOptions::stop is requested no further helm run starts, and the
// failure names the releases left undone ("releases not upgraded:
// "ns/a", "ns/b": context canceled"; Is matches context::Canceled()).
namespace zelctl::platform::helmfile {

// The engine's own version and its information lines.
std::string_view EngineVersion();
// Two lines: whether the engine reads documents in its V1 mode and which
// YAML library it reads them with. Both are fixed: the engine has one mode
// and one YAML library.
std::string EngineInfo();

// The oldest helm whose flags the engine relies on (--labels among them).
inline constexpr std::string_view kMinimumHelmVersion = "3.13.0";

class Engine {
 public:
  explicit Engine(GlobalOptions options);

  // Installs or upgrades every release (and removes those marked
  // installed: false, waiting when helmDefaults.deleteWait or the sync's
  // wait asks for it), ordered by needs, up to the concurrency at a time.
  // After a failure no further release starts.
  errors::Result<void> Sync(const SyncOptions& options);
  // Sync: there is no diff step.
  errors::Result<void> Apply(const ApplyOptions& options);
  // Uninstalls every release, a release only after those that need it.
  errors::Result<void> Destroy(const DestroyOptions& options);
  // Renders every release with helm template into the output, in document order.
  errors::Result<void> Template(const TemplateOptions& options);
  // Runs the helm-diff plugin for every release; fails when it is missing.
  errors::Result<void> Diff(const DiffOptions& options);
  // Checks that helm is on PATH and new enough and logs which plugins are
  // present. It installs nothing.
  errors::Result<void> Init(const InitOptions& options);

  // The document as the engine loads it: templates rendered, relative paths
  // made absolute against the working directory.
  errors::Result<Document> Load() const;

 private:
  GlobalOptions options_;
};

}  // namespace zelctl::platform::helmfile

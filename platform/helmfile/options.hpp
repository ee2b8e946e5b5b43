#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <ostream>
#include <stop_token>
#include <string>
#include <string_view>

#include "platform/helmfile/logger.hpp"

// The engine's options, named after its command-line flags. Options that
// only shape a diff are accepted and have no effect: the engine has no diff
// step of its own (apply behaves as sync).
namespace zelctl::platform::helmfile {

using OutputWriter = std::function<void(std::string_view)>;

// A writer onto out that flushes every piece, so that helm's lines and the
// log's reach a shared stream in the order they were written.
inline OutputWriter WriteTo(std::ostream& out) {
  return [&out](std::string_view text) {
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
    out.flush();
  };
}

struct GlobalOptions {
  std::string helmBinary = "helm";  // --helm-binary, found on PATH
  std::string file;                 // --file; empty means "helmfile.yaml"
  std::string kubeconfig;           // --kubeconfig
  std::string kubeContext;          // --kube-context
  bool quiet = false;               // --quiet: Helm's standard output is not shown
  bool noColor = false;             // --no-color: nothing here is coloured
  bool stripArgsValuesOnExitError = false;  // --strip-args-values-on-exit-error
  std::shared_ptr<Logger> logger;  // nullptr drops every record
  // State values (--state-values-set). Nothing in a document can refer to
  // them, so any given is refused rather than ignored.
  std::map<std::string, std::string> setValues;
  // Where Helm's standard output (and template output) goes; nullptr means
  // the process's standard output.
  OutputWriter output;
  // Once stop is requested no further helm run starts (a repository, a
  // release, the plugins' listing); the runs under way are not killed but
  // let finish and waited for. The command then fails with the error of a
  // cancelled context, naming the releases it left undone.
  std::stop_token stop;
};

struct SyncOptions {
  int concurrency = 0;  // releases at a time; 0 means the processors (see WorkerCount)
  bool stripTrailingCR = false;   // diff only
  bool skipNeeds = false;         // with no selectors every release runs anyway
  bool skipDiffOnInstall = false; // diff only
  bool includeTests = false;      // diff only
  bool suppressSecrets = false;   // diff only
  bool noHooks = false;
  bool suppressDiff = false;      // diff only
  bool wait = false;
  bool waitForJobs = false;
  std::string syncArgs;  // split at blanks and given to every helm upgrade
};

// Apply has no diff engine to consult and behaves as sync.
using ApplyOptions = SyncOptions;

struct DestroyOptions {
  int concurrency = 0;  // as for SyncOptions
  bool skipCharts = false;  // uninstall without adding repositories or resolving charts
  bool deleteWait = false;
  std::int64_t deleteTimeout = 0;  // seconds; 0 takes helmDefaults.deleteTimeout
  std::string cascade;             // helm uninstall --cascade, when not empty
};

struct TemplateOptions {
  std::string args;  // split at blanks and given to every helm template
  bool includeCRDs = false;
  bool skipTests = false;
};

struct DiffOptions {
  std::string args;  // split at blanks and given to every helm diff upgrade
  int context = -1;  // lines of context; -1 leaves the plugin's default
  bool suppressSecrets = false;
};

struct InitOptions {
  bool force = false;  // accepted for compatibility: init never installs anything
};

}  // namespace zelctl::platform::helmfile

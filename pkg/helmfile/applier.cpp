/*
 * Turns a release set into engine runs: the set is written to a private temporary YAML document,
 * an engine is opened over it to install or upgrade, and the owner's releases are then listed and
 * compared with the set so that the rest can be uninstalled through a second document. The steps
 * share one Run, whose Cleanups remove the documents when the run returns, on success or failure.
 * A failed apply ends the run before the listing, so nothing is uninstalled after it. The owner
 * label, stored at install, is what the listing selects on.
 */
#include "pkg/helmfile/applier.hpp"

#include <algorithm>
#include <filesystem>
#include <sstream>

#include "platform/log/log.hpp"
#include "pkg/settings/settings.hpp"
#include "pkg/helmfile/internal/log_bridge.hpp"
#include "pkg/manifestgen/manifest_yaml.hpp"
#include "pkg/rand/rand.hpp"
#include "platform/fs/fs.hpp"
#include "platform/fs/temporary_file.hpp"
#include "platform/helmfile/engine.hpp"
#include "platform/helmfile/graph.hpp"
#include "platform/kube/validation.hpp"
#include "platform/text/text.hpp"

namespace zelctl::helmfile {
using platform::text::Quote;

namespace {

// Options run in the order given, so a later one overrides an earlier one. The processor count is
// set before them, which lets an option replace it.
applyOptions buildOptions(const std::vector<ApplyOption>& options) {
  applyOptions o;
  o.concurrency = engine::UsableProcessors();
  for (const auto& option : options) option(o);
  return o;
}

// Helm's output goes where the caller's output goes (the commands' standard
// error): standard output is kept for results. Cancelling stop starts no
// further helm run; those under way finish.
engine::GlobalOptions globalOptions(const applyOptions& o, const std::string& file,
                                    const std::shared_ptr<platform::log::Logger>& logger, std::ostream& out,
                                    std::stop_token stop) {
  engine::GlobalOptions g;
  g.stop = std::move(stop);
  g.helmBinary = o.helmBinary;
  g.file = file;
  g.kubeconfig = o.kubeconfig;
  g.kubeContext = o.kubeContext;
  g.quiet = !o.isCLI;
  g.noColor = !o.isCLI;
  g.stripArgsValuesOnExitError = true;
  g.logger = internal::NewEngineLogger(logger);
  g.output = engine::WriteTo(out);
  return g;
}

// Runs the cleanups registered so far, newest first, when the run ends.
class Cleanups {
 public:
  explicit Cleanups(std::shared_ptr<platform::log::Logger> logger) : logger_(std::move(logger)) {}
  ~Cleanups() {
    // A cleanup that fails is logged and the remaining ones still run. The run's result is settled
    // by then, so the warning is the one trace of the failure.
    for (auto it = cleanups_.rbegin(); it != cleanups_.rend(); ++it) {
      if (auto r = (*it)(); !r) logger_->Warn(r.error().Text());
    }
  }
  void Add(std::function<errors::Result<void>()> cleanup) { cleanups_.push_back(std::move(cleanup)); }

 private:
  std::shared_ptr<platform::log::Logger> logger_;
  std::vector<std::function<errors::Result<void>()>> cleanups_;
};


}  // namespace

// The option copies its captured value instead of moving it out, so it can be applied many times,
// as those kept in a Client are.
ApplyOption Owner(std::string owner) {
  return [owner = std::move(owner)](applyOptions& o) { o.owner = owner; };
}
ApplyOption Kubeconfig(std::string path) {
  return [path = std::move(path)](applyOptions& o) { o.kubeconfig = path; };
}
ApplyOption KubeContext(std::string name) {
  return [name = std::move(name)](applyOptions& o) { o.kubeContext = name; };
}
ApplyOption IsCLI() {
  return [](applyOptions& o) { o.isCLI = true; };
}

errors::Result<TempHelmfile> createHelmfile(ReleaseSet set) {
  // The document holds repository credentials: never follow a link planted
  // under our name, never reuse a file somebody else created.
  auto created = platform::fs::TemporaryFile::Create(platform::fs::TempDir(), "zelkor-components-", ".yaml", 0600,
                                                     rand::RandHex);
  if (!created) return errors::Unexpected(created.error());
  const std::string path = created->path;
  // std::function needs a copyable callable, so the descriptor moves into a shared pointer that
  // the copies of cleanup hold together.
  auto fd = std::make_shared<platform::fs::Fd>(std::move(created->fd));

  auto cleanup = [fd, path]() -> errors::Result<void> {
    if (auto closed = fd->Close(path); !closed) {
      return errors::Unexpected(
          fmt::format("failed to close temporary file {}: {}", Quote(path), closed.error().Text()));
    }
    if (auto removed = platform::fs::TemporaryFile::Remove(path); !removed) {
      return errors::Unexpected(
          fmt::format("failed to remove temporary file {}: {}", Quote(path), removed.error().Text()));
    }
    return {};
  };

  // A relative path is resolved against the current directory and its dots are folded: run from
  // /work, "conf/../config.json" becomes /work/config.json. An empty path stays empty.
  for (auto& repository : set.repositories) {
    if (!repository.registryConfig.empty()) {
      repository.registryConfig = std::filesystem::absolute(repository.registryConfig).lexically_normal().string();
    }
  }

  std::ostringstream text;
  errors::Result<void> written = manifestgen::MarshalHelmfileReleaseSpec(text, set);
  if (written) written = platform::fs::WriteAll(fd->Get(), text.str(), path);
  // Either failure removes the file here, as the caller gets no cleanup to call. If the removal
  // fails too, both messages go into one error; otherwise the first error is passed on.
  if (!written) {
    if (auto cleaned = cleanup(); !cleaned) {
      return errors::Unexpected(fmt::format("failed to encode Helmfile spec to temporary file {}: {}; failed to clean up: {}",
                                            Quote(path), written.error().Text(), cleaned.error().Text()));
    }
    return errors::Unexpected(written.error());
  }
  return TempHelmfile{path, cleanup};
}

namespace {

// What the steps of one run share. The documents are removed when it goes,
// the second one first.
struct Run {
  const platform::context::Context& ctx;
  const applyOptions& options;
  std::shared_ptr<platform::log::Logger> logger;
  std::ostream& out;
  Cleanups cleanups;
};

// The engine over a new temporary document of set, removed with the run.
errors::Result<engine::Engine> engineOver(const ReleaseSet& set, Run& run) {
  auto file = createHelmfile(set);
  if (!file) return errors::Unexpected(file.error());
  // Registered as soon as the file exists, so the document goes away whatever the engine does
  // later.
  run.cleanups.Add(file->cleanup);
  return engine::Engine(globalOptions(run.options, file->path, run.logger, run.out, run.ctx.Done()));
}

engine::ApplyOptions engineApplyOptions(const applyOptions& o) {
  engine::ApplyOptions apply;
  apply.concurrency = o.concurrency;
  apply.stripTrailingCR = true;
  apply.skipNeeds = true;
  apply.skipDiffOnInstall = true;
  apply.includeTests = o.includeTests;
  apply.suppressSecrets = true;
  apply.noHooks = !o.wait;
  apply.suppressDiff = true;
  apply.wait = o.wait;
  apply.waitForJobs = o.wait;
  // Key and value have to match the selector in listArguments, or the next run would not find its
  // own releases.
  apply.syncArgs = "--labels=" + OwnerLabelKey() + "=" + o.owner;
  return apply;
}

// Installs or upgrades the releases of the set, each labelled with the owner.
errors::Result<void> applyReleases(const ReleaseSet& set, Run& run) {
  // An empty set is a valid request, as when everything is to be deleted: no document is written,
  // and success lets the caller go on to the listing and the uninstall.
  if (set.releases.empty()) {
    run.logger->Info("No releases to apply");
    return {};
  }
  run.logger->Info("Applying releases", platform::log::Int("count", static_cast<std::int64_t>(set.releases.size())));
  auto runner = engineOver(set, run);
  if (!runner) return errors::Unexpected(runner.error());
  const engine::ApplyOptions apply = engineApplyOptions(run.options);
  auto applied = run.options.skipDiff ? runner->Sync(apply) : runner->Apply(apply);
  if (!applied) return errors::Unexpected(ParseExitError(applied.error()));
  return {};
}

// With the default owner the selector ends in "==zelctl". An empty kubeconfig or context adds no
// flag, which leaves the choice of cluster to helm.
std::vector<std::string> listArguments(const applyOptions& o) {
  std::vector<std::string> args{"--selector=" + OwnerLabelKey() + "==" + o.owner};
  if (!o.kubeconfig.empty()) args.push_back("--kubeconfig=" + o.kubeconfig);
  if (!o.kubeContext.empty()) args.push_back("--kube-context=" + o.kubeContext);
  return args;
}

// Both parts have to agree: cert-manager in zelkor does not match a wanted cert-manager in other.
// Chart and version play no part, so a release due for an upgrade is no orphan.
bool holds(const ReleaseSet& set, const HelmRelease& release) {
  return std::any_of(set.releases.begin(), set.releases.end(), [&](const engine::Release& wanted) {
    return wanted.name == release.Name && wanted.namespace_ == release.Namespace;
  });
}

// The listed releases that the set holds (by name and namespace), and a set
// of the others to uninstall.
std::pair<std::vector<HelmRelease>, ReleaseSet> matchListed(std::vector<HelmRelease> listed, const ReleaseSet& set) {
  std::vector<HelmRelease> matched;
  ReleaseSet orphans;
  for (auto& release : listed) {
    if (holds(set, release)) {
      matched.push_back(std::move(release));
      continue;
    }
    engine::Release orphan;
    orphan.chart = "<chart-name>";
    orphan.name = release.Name;
    orphan.namespace_ = release.Namespace;
    orphans.releases.push_back(std::move(orphan));
  }
  return {std::move(matched), std::move(orphans)};
}

errors::Result<void> uninstallOrphans(const ReleaseSet& orphans, Run& run) {
  if (orphans.releases.empty()) {
    run.logger->Info("No orphan releases to uninstall");
    return {};
  }
  run.logger->Info("Uninstalling orphan releases",
                   platform::log::Int("count", static_cast<std::int64_t>(orphans.releases.size())));
  auto runner = engineOver(orphans, run);
  if (!runner) return errors::Unexpected(runner.error());
  // Helm uninstalls by release name and namespace, and the orphan set lists no repositories, so
  // chart work is skipped.
  engine::DestroyOptions destroy;
  destroy.concurrency = run.options.concurrency;
  destroy.skipCharts = true;
  destroy.deleteWait = run.options.wait;
  if (auto destroyed = runner->Destroy(destroy); !destroyed) {
    return errors::Unexpected(ParseExitError(destroyed.error()));
  }
  return {};
}

}  // namespace

ApplyResult ApplyZelkorComponentsFromHelmFile(const platform::context::Context& ctx, std::ostream& out, ReleaseSet set,
                                              const std::vector<ApplyOption>& options) {
  auto logger = platform::log::LoggerFromContext(ctx);
  const applyOptions o = buildOptions(options);

  // Checked before any file or helm run, because the owner goes into both the label and the
  // selector.
  if (auto problems = platform::kube::IsValidLabelValue(o.owner); !problems.empty()) {
    return {{}, errors::Unexpected(fmt::format("owner label {} is invalid: [{}]", Quote(o.owner), platform::text::Join(problems, " ")))};
  }

  // Zero counts as unset. With the default of 300 seconds, a set asking for timeout 120 and
  // deleteTimeout 0 ends up with 120 and 300.
  const std::int64_t defaultTimeout = o.defaultTimeout.count();
  if (set.helmDefaults.timeout == 0) set.helmDefaults.timeout = defaultTimeout;
  if (set.helmDefaults.deleteTimeout == 0) set.helmDefaults.deleteTimeout = defaultTimeout;

  // Run refers to ctx, o and out, so it is declared after o and goes before it. Its cleanups also
  // run on the early returns below.
  Run run{ctx, o, logger, out, Cleanups(logger)};
  if (auto applied = applyReleases(set, run); !applied) return {{}, applied};

  // Listed after the apply, so releases installed a moment ago are among the matches.
  auto listed = listHelmReleases(ctx, o.helmBinary, out, listArguments(o));
  if (!listed) return {{}, errors::Unexpected(listed.error())};

  auto [matched, orphans] = matchListed(std::move(*listed), set);
  auto uninstalled = uninstallOrphans(orphans, run);
  return {std::move(matched), std::move(uninstalled)};
}

ApplyResult Client::ApplyZelkorComponentsFromHelmFile(const platform::context::Context& ctx, std::ostream& out,
                                                      ReleaseSet set, const std::vector<ApplyOption>& options) {
  // The client's own options come first, so those of the call win.
  std::vector<ApplyOption> all = Options;
  all.insert(all.end(), options.begin(), options.end());
  // The namespace has to be named: inside the member the bare name would find the member itself.
  return helmfile::ApplyZelkorComponentsFromHelmFile(ctx, out, std::move(set), all);
}

std::shared_ptr<Client> NewClient(std::vector<ApplyOption> options) {
  auto client = std::make_shared<Client>();
  client->Options = std::move(options);
  return client;
}

}  // namespace zelctl::helmfile

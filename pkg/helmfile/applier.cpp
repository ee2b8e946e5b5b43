#include "pkg/helmfile/applier.hpp"

#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <thread>

#include "internal/logging/logging.hpp"
#include "internal/settings/settings.hpp"
#include "pkg/helmfile/internal/log_bridge.hpp"
#include "pkg/manifestgen/manifest_yaml.hpp"
#include "pkg/rand/rand.hpp"
#include "platform/fs/fs.hpp"
#include "platform/helmfile/engine.hpp"
#include "platform/kube/validation.hpp"
#include "platform/text/text.hpp"

namespace zelctl::helmfile {
namespace engine = platform::helmfile;
using platform::text::Quote;

namespace {

int usableProcessors() {
  cpu_set_t set;
  if (::sched_getaffinity(0, sizeof set, &set) == 0) return CPU_COUNT(&set);
  return static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
}

applyOptions buildOptions(const std::vector<ApplyOption>& options) {
  applyOptions o;
  o.concurrency = usableProcessors();
  for (const auto& option : options) option(o);
  return o;
}

// Helm's output goes where the caller's output goes (the commands' standard
// error): standard output is kept for results.
engine::GlobalOptions globalOptions(const applyOptions& o, const std::string& file,
                                    const std::shared_ptr<platform::log::Logger>& logger, std::ostream& out) {
  engine::GlobalOptions g;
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
  const std::string path =
      std::filesystem::path(platform::fs::TempDir() + "/zelkor-components-" + rand::RandHex() + ".yaml").lexically_normal().string();
  // The document holds repository credentials: never follow a link planted
  // under our name, never reuse a file somebody else created.
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return errors::Unexpected(platform::text::PathError("open", path, errno));

  auto cleanup = [fd, path]() -> errors::Result<void> {
    if (::close(fd) != 0) {
      auto cause = platform::text::PathError("close", path, errno);
      return errors::Unexpected(fmt::format("failed to close temporary file {}: {}", Quote(path), cause.Text()));
    }
    if (::unlink(path.c_str()) != 0) {
      auto cause = platform::text::PathError("remove", path, errno);
      return errors::Unexpected(fmt::format("failed to remove temporary file {}: {}", Quote(path), cause.Text()));
    }
    return {};
  };

  for (auto& repository : set.repositories) {
    if (!repository.registryConfig.empty()) {
      repository.registryConfig = std::filesystem::absolute(repository.registryConfig).lexically_normal().string();
    }
  }

  std::ostringstream text;
  errors::Result<void> written = manifestgen::MarshalHelmfileReleaseSpec(text, set);
  if (written) {
    const std::string bytes = text.str();
    for (std::size_t done = 0; done < bytes.size();) {
      ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        written = errors::Unexpected(platform::text::PathError("write", path, errno));
        break;
      }
      done += static_cast<std::size_t>(n);
    }
  }
  if (!written) {
    if (auto cleaned = cleanup(); !cleaned) {
      return errors::Unexpected(fmt::format("failed to encode Helmfile spec to temporary file {}: {}; failed to clean up: {}",
                                            Quote(path), written.error().Text(), cleaned.error().Text()));
    }
    return errors::Unexpected(written.error());
  }
  return TempHelmfile{path, cleanup};
}

ApplyResult ApplyZelkorComponentsFromHelmFile(const platform::context::Context& ctx, std::ostream& out, ReleaseSet set,
                                              const std::vector<ApplyOption>& options) {
  auto logger = logging::LoggerFromContext(ctx);
  const applyOptions o = buildOptions(options);

  if (auto problems = platform::kube::IsValidLabelValue(o.owner); !problems.empty()) {
    return {{}, errors::Unexpected(fmt::format("owner label {} is invalid: [{}]", Quote(o.owner), platform::text::Join(problems, " ")))};
  }

  const std::int64_t defaultTimeout = o.defaultTimeout.count();
  if (set.helmDefaults.timeout == 0) set.helmDefaults.timeout = defaultTimeout;
  if (set.helmDefaults.deleteTimeout == 0) set.helmDefaults.deleteTimeout = defaultTimeout;

  Cleanups cleanups(logger);
  if (!set.releases.empty()) {
    logger->Info("Applying releases", platform::log::Int("count", static_cast<std::int64_t>(set.releases.size())));
    auto file = createHelmfile(set);
    if (!file) return {{}, errors::Unexpected(file.error())};
    cleanups.Add(file->cleanup);

    engine::Engine runner(globalOptions(o, file->path, logger, out));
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
    apply.syncArgs = "--labels=" + OwnerLabelKey() + "=" + o.owner;
    auto applied = o.skipDiff ? runner.Sync(apply) : runner.Apply(apply);
    if (!applied) return {{}, errors::Unexpected(ParseExitError(applied.error()))};
  } else {
    logger->Info("No releases to apply");
  }

  std::vector<std::string> listArgs{"--selector=" + OwnerLabelKey() + "==" + o.owner};
  if (!o.kubeconfig.empty()) listArgs.push_back("--kubeconfig=" + o.kubeconfig);
  if (!o.kubeContext.empty()) listArgs.push_back("--kube-context=" + o.kubeContext);
  auto listed = listHelmReleases(ctx, o.helmBinary, out, listArgs);
  if (!listed) return {{}, errors::Unexpected(listed.error())};

  std::vector<HelmRelease> matched;
  ReleaseSet orphans;
  for (auto& release : *listed) {
    bool held = false;
    for (const auto& wanted : set.releases) {
      if (wanted.name == release.Name && wanted.namespace_ == release.Namespace) {
        held = true;
        break;
      }
    }
    if (held) {
      matched.push_back(std::move(release));
    } else {
      engine::Release orphan;
      orphan.chart = "<chart-name>";
      orphan.name = release.Name;
      orphan.namespace_ = release.Namespace;
      orphans.releases.push_back(std::move(orphan));
    }
  }

  if (orphans.releases.empty()) {
    logger->Info("No orphan releases to uninstall");
    return {std::move(matched), {}};
  }
  logger->Info("Uninstalling orphan releases",
               platform::log::Int("count", static_cast<std::int64_t>(orphans.releases.size())));
  auto file = createHelmfile(orphans);
  if (!file) return {std::move(matched), errors::Unexpected(file.error())};
  cleanups.Add(file->cleanup);

  engine::Engine runner(globalOptions(o, file->path, logger, out));
  engine::DestroyOptions destroy;
  destroy.concurrency = o.concurrency;
  destroy.skipCharts = true;
  destroy.deleteWait = o.wait;
  if (auto destroyed = runner.Destroy(destroy); !destroyed) {
    return {std::move(matched), errors::Unexpected(ParseExitError(destroyed.error()))};
  }
  return {std::move(matched), {}};
}

ApplyResult Client::ApplyZelkorComponentsFromHelmFile(const platform::context::Context& ctx, std::ostream& out,
                                                      ReleaseSet set, const std::vector<ApplyOption>& options) {
  std::vector<ApplyOption> all = Options;
  all.insert(all.end(), options.begin(), options.end());
  return helmfile::ApplyZelkorComponentsFromHelmFile(ctx, out, std::move(set), all);
}

std::shared_ptr<Client> NewClient(std::vector<ApplyOption> options) {
  auto client = std::make_shared<Client>();
  client->Options = std::move(options);
  return client;
}

}  // namespace zelctl::helmfile

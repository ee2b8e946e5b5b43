#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <iosfwd>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "pkg/settings/settings.hpp"
#include "platform/context/context.hpp"
#include "platform/errors/errors.hpp"
#include "platform/helmfile/document.hpp"

// Brings a cluster to the state of a release set and removes what earlier
// runs of the same owner installed that the set no longer holds. Ownership is
// a label that Helm stores with every release the applier installs.
namespace zelctl::helmfile {

namespace errors = platform::errors;
namespace engine = platform::helmfile;
using ReleaseSet = engine::Document;

struct applyOptions {
  std::string owner = "zelctl";
  std::string helmBinary = "helm";
  bool wait = true;
  bool isCLI = false;
  bool includeTests = false;
  std::string kubeconfig;
  std::string kubeContext;
  std::chrono::seconds defaultTimeout{300};
  int concurrency = 0;  // set to the usable processors when the defaults are built
  bool skipDiff = false;
};

using ApplyOption = std::function<void(applyOptions&)>;
ApplyOption Owner(std::string owner);
ApplyOption Kubeconfig(std::string path);
ApplyOption KubeContext(std::string name);
ApplyOption IsCLI();

// The owner label key; the manifest's common labels carry it too.
using settings::OwnerLabelKey;

// One entry of Helm's release listing.
struct HelmRelease {
  std::string Name;
  std::string Namespace;
  std::string Chart;
  std::string Status;
  std::string AppVersion;
  std::string Revision;
  std::chrono::system_clock::time_point Updated{};  // the epoch when the listing had none
};

// A run can fail after it has matched releases; both are reported.
struct ApplyResult {
  std::vector<HelmRelease> Releases;
  errors::Result<void> Status;
};

class HelmClient {
 public:
  virtual ~HelmClient() = default;
  virtual ApplyResult ApplyZelkorComponentsFromHelmFile(const platform::context::Context& ctx, std::ostream& out,
                                                        ReleaseSet set, const std::vector<ApplyOption>& options) = 0;
};

class Client : public HelmClient {
 public:
  std::vector<ApplyOption> Options;

  ApplyResult ApplyZelkorComponentsFromHelmFile(const platform::context::Context& ctx, std::ostream& out,
                                                ReleaseSet set, const std::vector<ApplyOption>& options) override;
};

std::shared_ptr<Client> NewClient(std::vector<ApplyOption> options = {});

// Applies the set with every release labelled with the owner, then uninstalls
// the owner's releases (by name and namespace) that the set does not hold.
// out receives what helm prints while the engine installs and uninstalls, and
// the standard error of the helm release listing. Once ctx is cancelled no
// further helm run starts; those of the engine under way are let finish, and
// the run fails with ctx's error, naming what it left undone.
ApplyResult ApplyZelkorComponentsFromHelmFile(const platform::context::Context& ctx, std::ostream& out,
                                              ReleaseSet set, const std::vector<ApplyOption>& options = {});

// Shortens an engine failure to helm's own "Error: ..." lines, or to
// "interrupted due to previous errors" when a helm child was interrupted;
// any other failure is returned as it is.
errors::Error ParseExitError(const errors::Error& err);

// ---- steps, exposed for tests ----

struct TempHelmfile {
  std::string path;
  // Closes and removes the file; its failure is for the caller to report.
  std::function<errors::Result<void>()> cleanup;
};

// Writes the set to a new file "zelkor-components-<hex>.yaml" in TMPDIR
// (or /tmp), mode 0600, created exclusively and never through a symbolic
// link. Registry configuration paths are made absolute first.
errors::Result<TempHelmfile> createHelmfile(ReleaseSet set);

// Runs "<helm> list --all-namespaces -o json <extraArgs...>"; helm's standard
// error goes to out; the child is killed when ctx is cancelled. Once ctx is
// cancelled the listing fails with ctx's error, unstarted or killed.
errors::Result<std::vector<HelmRelease>> listHelmReleases(const platform::context::Context& ctx,
                                                          const std::string& helmBinary, std::ostream& out,
                                                          const std::vector<std::string>& extraArgs);

// Decodes Helm's JSON listing.
errors::Result<std::vector<HelmRelease>> decodeHelmReleases(std::string_view json);

}  // namespace zelctl::helmfile

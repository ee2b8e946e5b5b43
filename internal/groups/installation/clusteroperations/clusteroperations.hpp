#pragma once

#include <functional>
#include <iosfwd>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "internal/controlplane/manager.hpp"
#include "internal/groups/installation/clusteroperations/backoff.hpp"
#include "internal/preflight/preflight.hpp"
#include "internal/tui/step/step.hpp"
#include "pkg/helmfile/applier.hpp"
#include "pkg/kubernetes/client.hpp"
#include "platform/context/context.hpp"
#include "platform/errors/errors.hpp"

// Connecting one Kubernetes cluster to the Zelkor Control Plane once the
// connect command has built its clients: the prerequisite checks, the
// owning team, the agent's service account, the cluster registration, the
// agent's namespace, Secret and release and, interactively, the wait until
// the agent reports.
namespace zelctl::clusteroperations {

// The agent's service account: one year, and the one scope it needs.
inline constexpr int kServiceAccountLifetimeDays = 365;
inline constexpr char kServiceAccountScope[] = "kubernetes-discovery";

// The environment variable through which the agent's release receives its
// service-account identifier when the engine renders it.
inline constexpr char kAgentClientIDVariable[] = "ZELKOR_KUBERNETES_AGENT_CLIENT_ID";

struct Options {
  std::string Server;     // control-plane address, given to the agent
  std::string ZCPRegion;  // the --zcp-region value, the generator's region
  std::string Name;       // the cluster's name and its service account's
  // The owning team as passed in (identifier or name); the operations write
  // the team they settle back here.
  std::string OwnerValue;
  std::string Namespace;
  std::string Description;
  std::string CustomRegistry;  // empty: the maker's default
  std::string CustomRepo;      // empty: the maker's default
  std::string ImagePullSecretName;
  std::shared_ptr<controlplane::Manager> ZelkorClient;
  std::shared_ptr<kubernetes::KubernetesClient> KubernetesClient;
  std::shared_ptr<helmfile::HelmClient> HelmClient;
  std::vector<std::shared_ptr<preflight::Check>> Checks;  // run in order
  std::ostream* StdErr = nullptr;  // widgets and helm; unset: standard error
  std::istream* StdIn = nullptr;   // widgets; unset: standard input
  // The look of every step but the wait's; unset: colour "205", the dot
  // frames, one frame every 100 ms.
  std::optional<tui::step::Props> SpinnerProps;
  // The time source of the wait for the agent; unset: the system's.
  std::optional<BackoffClock> WaitClock;
};

using Option = std::function<void(Options&)>;

// Replace the checks (used as they are: their clients are not filled in),
// the Helm client and the Kubernetes client.
Option WithPreflightChecks(std::vector<std::shared_ptr<preflight::Check>> checks);
Option WithHelmClient(std::shared_ptr<helmfile::HelmClient> client);
Option WithKubernetesClient(std::shared_ptr<kubernetes::KubernetesClient> client);

// The agent's release set and the stream of its namespace and Secret.
struct AgentBlueprint {
  helmfile::ReleaseSet Releases;
  std::string Manifests;
};

class Clusters {
 public:
  explicit Clusters(std::shared_ptr<Options> options) : options_(std::move(options)) {}

  // The interactive connection: checks in one spinner step, the owning team
  // (asking the user where it is not clear), then spinner steps for the
  // service account, the registration and the agent, and the wait until
  // the agent reports.
  platform::errors::Result<void> Connect(const platform::context::Context& ctx,
                                         const std::vector<Option>& options = {});
  // Without prompts or spinners: the owning team must be known, and the
  // command ends once the agent's release is applied.
  platform::errors::Result<void> ConnectNoPrompt(const platform::context::Context& ctx,
                                                 const std::vector<Option>& options = {});

  const std::shared_ptr<Options>& options() const { return options_; }

  // ---- steps, exposed for tests ----
  platform::errors::Result<controlplane::UUID> getOwningTeamUUID(
      const platform::context::Context& ctx, const controlplane::accounts::providers::UserAccountResponse& user,
      const std::string& owner);
  platform::errors::Result<AgentBlueprint> generateAgentInstallationBlueprint(const platform::context::Context& ctx,
                                                                              const std::string& serviceAccountID,
                                                                              const std::string& privateKeyPEM,
                                                                              const std::string& valuesFile);
  platform::errors::Result<void> installAgent(const platform::context::Context& ctx, const std::string& manifests,
                                              const helmfile::ReleaseSet& releases);

 private:
  std::shared_ptr<Options> options_;
};

// The operations over options (a new empty record when none), after
// filling what is unset: the error and input streams, the spinner's look,
// and the clients of every check (absent checks are dropped).
std::shared_ptr<Clusters> New(std::shared_ptr<Options> options = nullptr);

// One spinner step on out, "Verifying that the cluster reports to the
// Zelkor Control Plane", that asks whether the cluster is active with an
// exponential back-off until it is, for at most two minutes.
platform::errors::Result<void> waitForConnectionWithSpinner(const platform::context::Context& ctx,
                                                            std::shared_ptr<controlplane::Manager> manager,
                                                            std::ostream& out, const std::string& clusterID,
                                                            const BackoffClock& clock);

}  // namespace zelctl::clusteroperations

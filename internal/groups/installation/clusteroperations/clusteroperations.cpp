/*
 * Connects a Kubernetes cluster to the control plane: it picks an owning team, creates a service
 * account, registers the cluster under it and installs the agent with that account's credentials.
 * Connect does this interactively, with prompts and spinners, and then waits until the cluster
 * reports as active; ConnectNoPrompt runs the same sequence with log lines only and ends after the
 * installation. Both share one Options record, which New completes with defaults and the options
 * of each call modify. The order matters, because each remote step needs an identifier or key
 * produced by the one before.
 */
#include "internal/groups/installation/clusteroperations/clusteroperations.hpp"

#include <iostream>
#include <sstream>

#include <fmt/format.h>

#include "internal/groups/errs/errs.hpp"
#include "internal/groups/helpers/helpers.hpp"
#include "internal/k8s/components/agent/agent.hpp"
#include "internal/logging/logging.hpp"
#include "internal/tui/prompt/prompt.hpp"
#include "internal/tui/tui.hpp"
#include "platform/helmfile/template.hpp"
#include "platform/log/log.hpp"
#include "platform/term/displayable_stream.hpp"
#include "platform/term/sink.hpp"
#include "platform/term/spinner.hpp"
#include "platform/text/text.hpp"

namespace zelctl::clusteroperations {

namespace errors = platform::errors;
namespace context = platform::context;
namespace log = platform::log;
using controlplane::UUID;
using controlplane::accounts::providers::UserAccountResponse;

namespace {

constexpr char kSpinnerColor[] = "205";

tui::step::Props defaultSpinnerProps() {
  return tui::step::Props{.Name = "",
                          .SpinnerColor = kSpinnerColor,
                          .Frames = platform::term::kDotFrames,
                          .FPS = platform::term::kDotInterval};
}

// Options run in the order given, so when two set the same field the later one wins.
void applyOptions(Options& record, const std::vector<Option>& options) {
  for (const Option& option : options) option(record);
}

// What the steps of one connection hand on to each other. Shared with the
// step actions, which may outlive an interrupted operation.
struct connection {
  // Written with the private key by the service account step, then read by the binding and
  // installation steps.
  UUID serviceAccountID;
  std::string privateKey;
  // Written by the binding step; the final wait asks for the status of this cluster.
  std::string clusterID;
};

// The context the agent is installed under in the interactive flow: not
// cancelled by an interrupt, and with a logger that lets nothing through,
// so that the applier and the engine keep quiet while the step is drawn.
context::Context quietInstallContext(std::ostream& out) {
  log::HandlerOptions options;
  options.level = logging::LevelNone;
  // The writer holds out by reference, so the stream must outlive the returned context and
  // whatever still logs through it.
  auto logger = log::New(log::NewJSONHandler(log::FuncWriter([&out](std::string_view bytes) {
                                                 out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
                                               }),
                                               options));
  return logging::ContextWithLogger(context::Background(), logger);
}

// Creates the account inside a spinner. A step returns only success or an error, so the new id and
// key travel to the later steps through made. The lambda copies the client pointer, name and team
// rather than referring to o, which lets it keep running after the caller has returned.
errors::Result<void> createServiceAccountStep(const context::Context& ctx, const Options& o, const UUID& team,
                                              std::shared_ptr<connection> made) {
  return helpers::SpinnerFuncWrapper(
      ctx, "Creating a new service account in Zelkor Control Plane", *o.StdErr,
      [ctx, manager = o.ZelkorClient, made, name = o.Name, team]() -> errors::Result<void> {
        auto account = manager->CreateServiceAccount(ctx, name, kServiceAccountLifetimeDays, team, {kServiceAccountScope});
        if (!account) return errors::Unexpected(account.error());
        made->serviceAccountID = account->Id;
        made->privateKey = std::move(account->PrivateKey);
        return {};
      },
      *o.SpinnerProps);
}

// Must run after createServiceAccountStep has succeeded: the account id is read from made when the
// action runs, and the cluster is registered under it.
errors::Result<void> bindClusterStep(const context::Context& ctx, const Options& o, std::shared_ptr<connection> made) {
  return helpers::SpinnerFuncWrapper(
      ctx, "Binding cluster to service account in Zelkor Control Plane", *o.StdErr,
      [ctx, manager = o.ZelkorClient, made, name = o.Name, description = o.Description]() -> errors::Result<void> {
        auto cluster = manager->CreateCluster(ctx, name, description, made->serviceAccountID.String());
        if (!cluster) return errors::Unexpected(errors::Wrap("could not create a cluster connection", cluster.error()));
        made->clusterID = *cluster;
        return {};
      },
      *o.SpinnerProps);
}

// The manifests are generated under the operation's context (its logger);
// the installation runs under a quiet context of its own.
errors::Result<void> installAgentStep(const context::Context& ctx, std::shared_ptr<Clusters> self,
                                      std::shared_ptr<connection> made) {
  const Options& o = *self->options();
  // Capturing self by value keeps the Clusters object and its options alive for as long as the
  // action runs, even if the spinner returns earlier because of an interrupt.
  return helpers::SpinnerFuncWrapper(
      ctx, "Installing Zelkor Kubernetes agent", *o.StdErr,
      [ctx, self, made]() -> errors::Result<void> {
        auto logger = logging::LoggerFromContext(ctx);
        logger->Debug("Generating agent kubernetes manifest and helm release");
        auto blueprint =
            self->generateAgentInstallationBlueprint(ctx, made->serviceAccountID.String(), made->privateKey, "");
        if (!blueprint) {
          return errors::Unexpected(
              errors::Wrap("could not successfully generate the installation manifests", blueprint.error()));
        }
        logger->Debug("Generated agent kubernetes manifest and helm release");
        logger->Debug("Installing agent kubernetes manifest and helm release");
        // Only the installation switches to the quiet context. An interrupt can therefore end the
        // visible step, but it does not cancel the manifests or releases being applied.
        return self->installAgent(quietInstallContext(*self->options()->StdErr), blueprint->Manifests,
                                  blueprint->Releases);
      },
      *o.SpinnerProps);
}

}  // namespace

// The closure keeps its own copy of the list and assigns it whole, so it replaces the checks
// already in the options instead of adding to them, and the same option can be applied repeatedly.
Option WithPreflightChecks(std::vector<std::shared_ptr<preflight::Check>> checks) {
  return [checks = std::move(checks)](Options& o) { o.Checks = checks; };
}
Option WithHelmClient(std::shared_ptr<helmfile::HelmClient> client) {
  return [client = std::move(client)](Options& o) { o.HelmClient = client; };
}
Option WithKubernetesClient(std::shared_ptr<kubernetes::KubernetesClient> client) {
  return [client = std::move(client)](Options& o) { o.KubernetesClient = client; };
}

// Completes the options in place, so a caller that keeps its pointer sees the defaults too.
// Streams, spinner properties and the wait clock get defaults; the control plane, helm and
// Kubernetes clients do not, and have to be supplied before connecting.
std::shared_ptr<Clusters> New(std::shared_ptr<Options> options) {
  if (!options) options = std::make_shared<Options>();
  if (options->StdErr == nullptr) options->StdErr = &std::cerr;
  if (options->StdIn == nullptr) options->StdIn = &std::cin;
  if (!options->SpinnerProps) options->SpinnerProps = defaultSpinnerProps();
  if (!options->WaitClock) options->WaitClock = SystemBackoffClock();
  // Null entries go first because the loop below dereferences each check.
  std::erase(options->Checks, nullptr);
  for (const auto& check : options->Checks) {
    // The checks use the same clients as the operation, so they examine the cluster and control
    // plane it will work on.
    check->ZelkorClient = options->ZelkorClient;
    check->KubernetesClient = options->KubernetesClient;
  }
  return std::make_shared<Clusters>(std::move(options));
}

// The interactive flow. The first failing step ends it, and its error is wrapped with the stage
// that failed; nothing created by the earlier steps is undone here. Success means that the control
// plane has reported the cluster as active, not merely that the agent was installed.
errors::Result<void> Clusters::Connect(const context::Context& ctx, const std::vector<Option>& options) {
  Options& o = *options_;
  // The options are written into the shared record, so they stay in force for later calls on this
  // object.
  applyOptions(o, options);
  auto logger = logging::LoggerFromContext(ctx);

  // The checks come before any change, so a failed check leaves no service account or cluster
  // entry behind.
  if (auto checked = preflight::RunChecksWithSpinner(ctx, *o.StdErr, o.Checks, *o.SpinnerProps); !checked) {
    return checked;
  }

  auto user = o.ZelkorClient->GetUserAccount(ctx);
  if (!user) return errors::Unexpected(errors::Wrap("could not determine the current user", user.error()));

  auto owner = helpers::DetermineCommandTargetOwningTeam(ctx, o.ZelkorClient, &*user, o.OwnerValue);
  // Only a missing owner leads to the prompt. Any other error skips this block and is returned by
  // the check after it.
  if (!owner && owner.error().Is(errs::ErrOwningTeam)) {
    logger->Debug("Owning team was not set as an argument, prompting the user to select a team");
    owner = helpers::FetchOwningTeamByPrompt(ctx, o.ZelkorClient, *o.StdErr, *o.StdIn, &*user, *o.SpinnerProps);
    if (!owner) {
      logger->Debug("Owning team could not be determined", log::Err(owner.error()));
      return errors::Unexpected(tui::Instead(errs::ErrOwningTeam, owner.error()));
    }
    logger->Debug("Owning team was selected successfully");
  }
  if (!owner) return errors::Unexpected(owner.error());
  // Stored so that the lookup and the log lines below use the team that was determined or
  // selected, not the possibly empty value passed in.
  o.OwnerValue = *owner;

  // A name is not enough for the service account, which needs the team's id. This call may prompt
  // again if the name is ambiguous or unknown.
  auto team = getOwningTeamUUID(ctx, *user, o.OwnerValue);
  if (!team) {
    logger->Debug("Failed to fetch owner team information", log::String("name", o.Name),
                  log::String("owner", o.OwnerValue), log::Err(team.error()));
    return errors::Unexpected(team.error());
  }

  // The actions share what they need: an interrupted step leaves its action
  // running on after this operation has returned.
  auto made = std::make_shared<connection>();
  if (auto created = createServiceAccountStep(ctx, o, *team, made); !created) {
    return errors::Unexpected(errors::Wrap("could not create a service account for the target cluster", created.error()));
  }
  if (auto bound = bindClusterStep(ctx, o, made); !bound) {
    return errors::Unexpected(errors::Wrap("could not bind service account to cluster", bound.error()));
  }
  // The step gets a new Clusters over the same options because its action can outlive this object;
  // a captured this pointer could then dangle.
  if (auto installed = installAgentStep(ctx, std::make_shared<Clusters>(options_), made); !installed) {
    return errors::Unexpected(
        errors::Wrap("failed to install Zelkor Kubernetes agent to the target cluster", installed.error()));
  }

  // Installation alone does not show that the agent can reach the control plane, so the flow ends
  // by polling for the cluster id from the binding step.
  if (auto waited = waitForConnectionWithSpinner(ctx, o.ZelkorClient, *o.StdErr, made->clusterID, *o.WaitClock);
      !waited) {
    return errors::Unexpected(errors::Wrap("failed to connect cluster to Zelkor Control Plane", waited.error()));
  }
  return {};
}

// The flow without prompts or spinners. An owner that is missing, ambiguous or unknown is returned
// as an error where Connect would ask the user. It does not wait for the agent to report, so
// success means only that the manifests and releases were applied.
errors::Result<void> Clusters::ConnectNoPrompt(const context::Context& ctx, const std::vector<Option>& options) {
  Options& o = *options_;
  applyOptions(o, options);
  auto logger = logging::LoggerFromContext(ctx);

  if (auto checked = preflight::RunChecks(o.Checks); !checked) return checked;

  if (o.OwnerValue.empty()) {
    // No user account has been fetched in this flow, hence the null user; the helper has to find
    // an owner without one.
    auto owner = helpers::DetermineCommandTargetOwningTeam(ctx, o.ZelkorClient, nullptr, "");
    if (!owner) return errors::Unexpected(owner.error());
    o.OwnerValue = *owner;
  }

  auto team = o.ZelkorClient->GetOwnerTeamID(ctx, o.OwnerValue);
  if (!team) {
    logger->Debug("Failed to fetch owner information", log::String("name", o.Name), log::String("owner", o.OwnerValue),
                  log::Err(team.error()));
    return errors::Unexpected(errors::Wrap("could not retrieve owning team information", team.error()));
  }

  logger->Debug("Creating new Zelkor service account", log::String("cluster", o.Name),
                log::String("owner", team->String()));
  auto account =
      o.ZelkorClient->CreateServiceAccount(ctx, o.Name, kServiceAccountLifetimeDays, *team, {kServiceAccountScope});
  if (!account) {
    return errors::Unexpected(errors::Wrap("could not create a service account for the target cluster", account.error()));
  }
  const std::string accountID = account->Id.String();

  logger->Debug("Creating new Zelkor cluster and link service account", log::String("cluster", o.Name),
                log::String("owner", team->String()), log::String("service-account", accountID));
  // Only the error matters here: the cluster id is dropped because no wait follows that would need
  // it.
  if (auto cluster = o.ZelkorClient->CreateCluster(ctx, o.Name, o.Description, accountID); !cluster) {
    return errors::Unexpected(errors::Wrap("could not connect cluster to Zelkor Control Plane", cluster.error()));
  }

  logger->Debug("Generating agent kubernetes manifest and helm release");
  auto blueprint = generateAgentInstallationBlueprint(ctx, accountID, account->PrivateKey, "");
  if (!blueprint) {
    return errors::Unexpected(
        errors::Wrap("could not successfully generate the required installation manifests", blueprint.error()));
  }
  logger->Debug("Generated agent kubernetes manifest and helm release");

  logger->Debug("Installing agent kubernetes manifest and helm release");
  // Unlike the interactive step, this passes the caller's own context, so its cancellation and its
  // logger reach the applier and the helm client.
  if (auto installed = installAgent(ctx, blueprint->Manifests, blueprint->Releases); !installed) {
    return errors::Unexpected(
        errors::Wrap("could not install Zelkor Kubernetes agent to the target cluster", installed.error()));
  }
  logger->Debug("Installed agent kubernetes manifest and helm release");
  return {};
}

// Turns a team name into its id, letting the user repair two kinds of failure: an ambiguous name
// leads to a selection, and an unknown name to the creation of a team. Any other failure is
// returned with the quoted name in its text.
errors::Result<UUID> Clusters::getOwningTeamUUID(const context::Context& ctx, const UserAccountResponse& user,
                                                  const std::string& owner) {
  Options& o = *options_;
  auto team = o.ZelkorClient->GetOwnerTeamID(ctx, owner);
  if (team) return *team;

  if (team.error().Is(controlplane::accounts::providers::ErrAmbiguousTeamName())) {
    auto chosen = helpers::FetchOwningTeamByPrompt(ctx, o.ZelkorClient, *o.StdErr, *o.StdIn, &user, *o.SpinnerProps);
    if (!chosen) return errors::Unexpected(errors::Wrap("could not determine the selected owning team", chosen.error()));
    // The selection is looked up like the first name, but just once: if this lookup fails too, the
    // error is returned without another prompt.
    auto resolved = o.ZelkorClient->GetOwnerTeamID(ctx, *chosen);
    if (!resolved) {
      return errors::Unexpected(errors::Wrap("could not determine the selected owning team", resolved.error()));
    }
    return *resolved;
  }

  if (team.error().Is(controlplane::accounts::providers::ErrNotFound())) {
    // A new team is owned by the user; without one nobody could own it, so
    // the user is not asked for a name in vain.
    if (!user.User || !user.User->Id || user.User->Id->IsNil()) return errors::Unexpected(errs::ErrCurrentUser);
    // The unknown name serves only as the placeholder; the team is created under the name that the
    // prompt returns.
    auto name = tui::prompt::New(
        ctx,
        tui::prompt::Props{.Placeholder = owner,
                           .Focus = true,
                           .Message = "The selected team does not exist. You can create one by typing a name below. "
                                      "(e.g., Platform Administrators)"},
        *o.StdErr, *o.StdIn);
    if (!name) return errors::Unexpected(name.error());
    return helpers::CreateTeamWithSpinner(ctx, o.ZelkorClient, *o.StdErr, *name, *user.User->Id, *o.SpinnerProps);
  }

  // Passing the cause as the first argument keeps it recognisable through Is, while the formatted
  // text is what the user sees.
  return errors::Unexpected(errors::Errorf(team.error(), "could not determine the selected owning team {}: {}",
                                           platform::text::Quote(owner), team.error().Text()));
}

// Turns the service account's id and key into the two inputs of installAgent: the helm releases
// and a manifest stream with the namespace and the secret. The key goes into the release directly,
// but the id travels through the render environment, so this has to run before the releases are
// applied.
errors::Result<AgentBlueprint> Clusters::generateAgentInstallationBlueprint(const context::Context& ctx,
                                                                            const std::string& serviceAccountID,
                                                                            const std::string& privateKeyPEM,
                                                                            const std::string& valuesFile) {
  const Options& o = *options_;
  // The agent's release reads the identifier when the engine renders it.
  platform::helmfile::SetRenderEnv(kAgentClientIDVariable, serviceAccountID);

  auto release = agent::GetRelease(ctx, o.Server, o.ZCPRegion, privateKeyPEM, o.ImagePullSecretName, o.Namespace,
                                   o.CustomRegistry, o.CustomRepo, valuesFile);
  if (!release) {
    return errors::Unexpected(
        errors::Wrap("failed to generate installation releases for the Zelkor Kubernetes Agent", release.error()));
  }
  // Only the Releases member is moved from, and braced initialisers are evaluated left to right,
  // so SecretManifest is still intact when the stream is built.
  return AgentBlueprint{std::move(release->Releases), agent::ManifestStream(o.Namespace, release->SecretManifest)};
}

// Applies the manifests first, so the namespace and secret are in place before the release that
// relies on them. Earlier agent releases are then removed and the new ones applied. Each stage
// runs only if the one before succeeded.
errors::Result<void> Clusters::installAgent(const context::Context& ctx, const std::string& manifests,
                                            const helmfile::ReleaseSet& releases) {
  const Options& o = *options_;
  std::istringstream stream(manifests);
  if (auto applied = o.KubernetesClient->Apply(ctx, stream); !applied) {
    return errors::Unexpected(errors::Wrap(
        "failed to correctly installAgent secret and namespace kubernetes resource to the target cluster",
        applied.error()));
  }
  // helm's output reaches standard error while the step is drawn there:
  // through the sink, its lines stand above the step's line. It holds a
  // chart's texts (its notes), shown as the log shows text from elsewhere.
  platform::term::DisplayableStream out(platform::term::SinkStream(*o.StdErr));
  // An empty set first: the agent releases of an earlier connection go.
  auto emptied = o.HelmClient->ApplyZelkorComponentsFromHelmFile(ctx, out, helmfile::ReleaseSet{}, {});
  // Stopping here keeps the new releases from being applied over old ones that could not be
  // removed.
  if (!emptied.Status) {
    return errors::Unexpected(errors::Wrap("failed to delete existing agent installation", emptied.Status.error()));
  }
  auto applied = o.HelmClient->ApplyZelkorComponentsFromHelmFile(ctx, out, releases, {});
  if (!applied.Status) {
    return errors::Unexpected(
        errors::Wrap("failed to correctly to installAgent the agent release to the target cluster", applied.Status.error()));
  }
  return {};
}

// Polls the cluster's status behind a spinner until it is active, the default policy gives up or
// ctx is cancelled. With that policy no pause may end later than two minutes after the start. The
// clock is a parameter, so the wait can run on simulated time.
errors::Result<void> waitForConnectionWithSpinner(const context::Context& ctx,
                                                  std::shared_ptr<controlplane::Manager> manager, std::ostream& out,
                                                  const std::string& clusterID, const BackoffClock& clock) {
  auto action = std::make_shared<tui::step::Action>();
  // The outer lambda copies what it needs because the action may outlive this call; the inner one
  // can use references, since RetryWithBackoff finishes before the outer lambda returns.
  action->Func = [ctx, manager = std::move(manager), clusterID, clock]() -> errors::Result<void> {
    auto waited =
        RetryWithBackoff(ctx, BackoffPolicy{}, clock, [&](const context::Context& query) -> errors::Result<void> {
          // The request runs on query, not ctx, because only query is cancelled when the attempt's
          // limit expires; with ctx, a hanging request would hold up the wait past its end.
          auto active = manager->IsClusterActive(query, clusterID);
          if (!active) return errors::Unexpected(active.error());
          // An inactive cluster is reported as an error to make the loop try again. Failed
          // requests are retried the same way, and whichever error came last is returned when the
          // policy gives up.
          if (!*active) return errors::Unexpected("agent has not reported to Zelkor Control Plane in the elapsed time");
          return {};
        });
    // A status query that hangs is cut off where the wait ends.
    if (!waited && waited.error().Is(ErrNoAnswer())) {
      return errors::Unexpected(errors::Wrap("the cluster's status query", waited.error()));
    }
    return waited;
  };
  action->IsCompleteFunc = [] { return false; };
  // This function receives no Options, so the step is drawn with the default spinner look,
  // whatever properties the caller configured.
  auto props = defaultSpinnerProps();
  props.Name = "Verifying that the cluster reports to the Zelkor Control Plane";
  return tui::step::New(ctx, action, out, props);
}

}  // namespace zelctl::clusteroperations

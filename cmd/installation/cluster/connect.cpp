/*
 * Implements connecting a Kubernetes cluster, from flags to the final hand-over. One shared
 * options record carries the state: the pre-run step fills and validates it, and the run step
 * builds the checks, the clients and the operations from it. The run then takes one of three
 * paths: no prompts, a yes/no confirmation, or a choice among several contexts. The choice changes
 * the record, so the clients built before it must be replaced, while the connection check sees the
 * new context by itself.
 */
#include "cmd/installation/cluster/connect.hpp"

#include <sys/stat.h>

#include <fmt/format.h>

#include "cmd/common/common.hpp"
#include "cmd/installation/cluster/checks.hpp"
#include "cmd/runctx/runctx.hpp"
#include "internal/controlplane/manager.hpp"
#include "internal/groups/installation/clusteroperations/clusteroperations.hpp"
#include "internal/logging/logging.hpp"
#include "internal/preflight/preflight.hpp"
#include "internal/tui/decisionprompt/decisionprompt.hpp"
#include "internal/tui/selector/selector.hpp"
#include "internal/tui/tui.hpp"
#include "pkg/helmfile/applier.hpp"
#include "pkg/kubernetes/client.hpp"
#include "pkg/settings/settings.hpp"
#include "platform/log/log.hpp"
#include "platform/text/text.hpp"

namespace zelctl::cmd::installation::cluster {

namespace cli = platform::cli;
namespace errors = platform::errors;
namespace log = platform::log;
using platform::context::Context;
using platform::text::Quote;

namespace {

// Used twice: as the default of --namespace, and in validate when the flag was passed with an
// empty value.
constexpr char kDefaultNamespace[] = "zelkor";

// The command's own flags in definition order; each points at its field.
struct ownFlag {
  const char* name;
  const char* shorthand;
  // A function and not a value, so that defaults from settings are asked for when prepare defines
  // the flag, not when this table is initialised.
  std::string_view (*defaultValue)();
  const char* usage;
  // A pointer to member, which lets one static table serve any options record; prepare joins it
  // with this to get the string to bind.
  std::string connectCommandOptions::*field;
};

std::string_view noDefault() { return ""; }
std::string_view defaultNamespace() { return kDefaultNamespace; }

const ownFlag kOwnFlags[] = {
    {"name", "n", noDefault, "Name for the cluster resource in Zelkor Control Plane.",
     &connectCommandOptions::clusterName},
    {"namespace", "", defaultNamespace, "The namespace where the Zelkor Kubernetes agent will be installed.",
     &connectCommandOptions::namespace_},
    {"description", "", noDefault, "The textual description for the cluster resource.",
     &connectCommandOptions::description},
    {"image-registry", "", settings::AgentImageRegistry,
     "The name of the custom/corporate registry from where the Zelkor Agent image should be pulled from.",
     &connectCommandOptions::imageRegistry},
    {"helm-chart-repository", "", settings::AgentChartRepository,
     "The name of the custom/corporate helm chart repository from where the Zelkor Agent chart should be pulled "
     "from.",
     &connectCommandOptions::helmRepository},
    {"image-pull-secret", "", noDefault, "The name of the kubernetes image pull secret.",
     &connectCommandOptions::imagePullSecret},
};

// Whether the file can be examined at all.
bool canStat(const std::string& path) {
  // Succeeds for a directory too, and follows symbolic links. It does not show that the file can
  // be read or holds a valid kubeconfig; building the client finds that out later.
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

// The owner label of the agent's releases: apart from the component
// commands' own, so that neither removes the other's releases.
constexpr char kReleaseOwner[] = "zelctl-installation-connect";

// Takes path and context from the record at the time of the call. A call before the selector has
// run and one after it can therefore give clients for different clusters.
errors::Result<std::shared_ptr<kubernetes::Client>> kubernetesClient(const Context& ctx,
                                                                     const connectCommandOptions& o) {
  return kubernetes::New(ctx, {kubernetes::WithKubeConfigPath(o.kubeConfig), kubernetes::WithKubeContext(o.kubeContext)});
}

// "--kubeconfig-context: "<context>" --kubeconfig: "<path>"" for the
// failures of building the Kubernetes client.
std::string clusterFlags(const connectCommandOptions& o) {
  // Quoting keeps an empty value visible: with neither flag given, both appear as "" in the
  // message.
  return fmt::format("--{}: {} --{}: {}", kKubeconfigContextFlag, Quote(o.kubeContext), kKubeconfigFlag,
                     Quote(o.kubeConfig));
}

// Bound to the context in the record at this moment. A later change of kubeContext does not reach
// a client already made, so selectAndConnect makes a new one.
std::shared_ptr<helmfile::Client> helmClient(const connectCommandOptions& o) {
  return helmfile::NewClient({helmfile::KubeContext(o.kubeContext), helmfile::Kubeconfig(o.kubeConfig),
                              helmfile::Owner(kReleaseOwner), helmfile::IsCLI()});
}

// The prerequisite checks, in the order they run. The cluster connection
// is checked with the kubeconfig and context the command uses at the time
// the check runs, the selector's choice included.
struct connectChecks {
  std::shared_ptr<preflight::Check> apiKey;
  std::shared_ptr<preflight::Check> helm;
  std::shared_ptr<preflight::Check> clusterName;
  std::shared_ptr<preflight::Check> connection;

  // The order of this list is the order the checks are handed over in. The run without prompts
  // does not use it and passes clusterName alone.
  std::vector<std::shared_ptr<preflight::Check>> all() const { return {apiKey, helm, clusterName, connection}; }
};

// The checks hold the record by shared pointer, so it stays alive as long as they do, and they
// read its fields when they run rather than now. They can't change it, as the pointer is to const.
connectChecks buildChecks(const Context& ctx, std::shared_ptr<const connectCommandOptions> o) {
  connectChecks checks;
  checks.apiKey = cmd::common::APIKeyCheck(ctx);
  checks.helm = preflight::New("Verifying helm and required plugins are installed",
                               [ctx](preflight::Check&) { return verifyHelm(ctx); });
  checks.clusterName =
      preflight::New("Verifying the cluster name is available", [ctx, o](preflight::Check& check) -> errors::Result<void> {
        // The client comes from the check object, not from the record, so it must have been set on
        // the check before this runs. A failed query and a name already in use both fail the
        // check, with different messages.
        auto present = check.ZelkorClient->IsClusterPresent(ctx, o->clusterName);
        if (!present) {
          return errors::Unexpected(
              errors::Wrap("could not verify that the cluster name is available", present.error()));
        }
        if (*present) {
          return errors::Unexpected("the cluster name selected is already in use, please try a different one and try again");
        }
        return {};
      });
  checks.connection =
      preflight::New("Verifying Kubernetes cluster connection", [ctx, o](preflight::Check&) -> errors::Result<void> {
        // The client is built just to see whether that works and is then dropped; the operations
        // use their own.
        if (auto client = kubernetesClient(ctx, *o); !client) {
          return errors::Unexpected(errors::Wrap(
              "could not connect to the target cluster, please check that the given kube config is valid and try again",
              client.error()));
        }
        return {};
      });
  return checks;
}

// Built from the server and key in the record, so it must be called after preRun, which may still
// replace the server.
std::shared_ptr<controlplane::Manager> manager(const connectCommandOptions& o) {
  namespace sa = controlplane::serviceaccounts::providers;
  return controlplane::NewWithOptions(o.server, {controlplane::WithAPITokenAuthProvider(o.apiKey),
                                                  controlplane::WithOrvikGraphQLProviderWithOptions(),
                                                  controlplane::WithServiceAccountRESTProviderOptions({sa::WithEllipticCurve()}),
                                                  controlplane::WithAccountRESTProviderOptions()});
}

}  // namespace

// Runs twice for one command. At construction it defines the flags, and in the pre-run step it
// finds them defined and goes on to read the inherited ones, which exist by then because the
// command has a parent.
errors::Result<void> connectCommandOptions::prepare(cli::Command& cmd) {
  cli::FlagSet& flags = cmd.Flags();
  for (const ownFlag& flag : kOwnFlags) {
    // Skips flags defined by the earlier call, which would otherwise be defined a second time on
    // the same set.
    if (flags.Lookup(flag.name) != nullptr) continue;
    // The flag is bound to the field itself, so parsing writes straight into the record and these
    // flags need no read below.
    flags.StringVarP(&(this->*flag.field), flag.name, flag.shorthand, std::string(flag.defaultValue()), flag.usage);
  }

  auto readString = [&flags](const char* name, std::string& into) -> errors::Result<void> {
    auto value = flags.GetString(name);
    if (!value) return errors::Unexpected(value.error());
    into = std::move(*value);
    return {};
  };
  // apiKey, server, zcpRegion and noPrompt have no entry in kOwnFlags and no read by name below;
  // the record itself is passed here to be filled from the global flags.
  if (auto read = common::ReadGlobalFlagsInto(cmd, *this); !read) return read;
  if (auto r = readString(kOwningTeamFlag, owner); !r) return r;
  if (auto r = readString(kKubeconfigContextFlag, kubeContext); !r) return r;
  return readString(kKubeconfigFlag, kubeConfig);
}

// Collects problems instead of stopping at the first. With no name and no server, for example, one
// error reports both.
errors::Result<void> connectCommandOptions::validate() {
  std::vector<errors::Error> problems;
  if (clusterName.empty()) problems.push_back(common::NotPassed("name"));
  if (server.empty()) problems.push_back(common::NotPassed("api-url"));
  if (auto key = common::ValidateAPITokenFlag(apiKey); !key) problems.push_back(key.error());
  // An empty owner is a problem only when prompts are off; otherwise validation lets it through.
  if (noPrompt && owner.empty()) {
    problems.emplace_back(fmt::format("an owner team must be set with --{}", kOwningTeamFlag));
  }
  // An empty path is not an error, since it means the default kubeconfig.
  if (!kubeConfig.empty() && !canStat(kubeConfig)) {
    problems.emplace_back("kubeconfig does not exist or is invalid");
  }

  // Done before the return so that it happens on failure as well. The registry loses a single
  // slash: "corp/images/" becomes "corp/images", and "corp//" becomes "corp/".
  if (namespace_.empty()) namespace_ = kDefaultNamespace;
  if (imageRegistry.ends_with('/')) imageRegistry.pop_back();

  if (problems.empty()) return {};
  return errors::Unexpected(errors::Aggregate(problems));
}

namespace {

// The pre-run step: prepare, the first argument as the name when --name is
// empty, validate, then the EU endpoint for the region "eu" in any case.
errors::Result<void> preRun(connectCommandOptions& options, cli::Command& cmd, const std::vector<std::string>& args) {
  if (auto prepared = options.prepare(cmd); !prepared) return prepared;
  // Has to come before validate, which rejects an empty name. The flag wins over the argument:
  // "connect a --name b" uses b.
  if (!args.empty() && options.clusterName.empty()) options.clusterName = args.front();
  if (auto valid = options.validate(); !valid) return valid;
  // Comes after validate, so an empty server is reported as not passed even when the region is
  // "eu".
  options.server = common::ServerFor(options.zcpRegion, std::move(options.server));
  return {};
}

// Copies the option strings, so later changes to the options do not show up in the returned
// record. That matters for the context: the Kubernetes and helm clients put in here belong to the
// context known before any selection.
std::shared_ptr<clusteroperations::Options> operationsRecord(const connectCommandOptions& o,
                                                             std::shared_ptr<kubernetes::Client> kube,
                                                             const connectChecks& checks, cli::Command& cmd,
                                                             const connectSeams& seams) {
  auto record = std::make_shared<clusteroperations::Options>();
  record->Server = o.server;
  record->ZCPRegion = o.zcpRegion;
  record->Name = o.clusterName;
  record->OwnerValue = o.owner;
  record->Namespace = o.namespace_;
  record->Description = o.description;
  record->CustomRegistry = o.imageRegistry;
  record->CustomRepo = o.helmRepository;
  record->ImagePullSecretName = o.imagePullSecret;
  record->ZelkorClient = manager(o);
  record->KubernetesClient = std::move(kube);
  record->HelmClient = helmClient(o);
  record->Checks = checks.all();
  // Pointers to the command's own streams, so the command must outlive the record.
  record->StdErr = &cmd.ErrOrStderr();
  record->StdIn = &cmd.InOrStdin();
  record->WaitClock = seams.waitClock;
  return record;
}

void logConnecting(const log::Logger& logger, const connectCommandOptions& o) {
  logger.Info("Connecting cluster", log::String("cluster", o.clusterName), log::String("namespace", o.namespace_));
}

// One context, or the one --kubeconfig-context names: the user confirms it.
errors::Result<void> confirmAndConnect(const Context& ctx, const connectCommandOptions& o, cli::Command& cmd,
                                       const kubernetes::Client& kube, clusteroperations::Clusters& operations) {
  auto logger = logging::LoggerFromContext(ctx);
  // The message names the context the client really uses, which also covers the case where no
  // context flag was given.
  auto reply = tui::decisionprompt::New(
      ctx,
      tui::decisionprompt::Props{.Focus = true,
                                 .Message = fmt::format("Do you wish to connect {} as {} in Zelkor Control Plane? Y/n",
                                                        Quote(kube.CurrentContext()), Quote(o.clusterName))},
      cmd.ErrOrStderr(), cmd.InOrStdin());
  // Tested before the answer, since a prompt that failed has no answer to go by.
  if (reply.Err) {
    logger->Debug("Failed to select value from prompt", log::Err(*reply.Err));
    return errors::Unexpected(*reply.Err);
  }
  // Answer 0 is the yes; any other answer ends the command with an error, so a declined prompt
  // does not count as success.
  if (reply.Answer != 0) {
    logger->Debug("The prompt was declined");
    return errors::Unexpected("terminating cluster connection operation");
  }
  logger->Debug("Target cluster context", log::String("context", kube.CurrentContext()));
  logConnecting(*logger, o);
  // No clients are passed along here: the context has not changed since the operations were made,
  // so the ones in their record still fit.
  if (auto connected = operations.Connect(ctx); !connected) return connected;
  logger->Info("Cluster was successfully connected to Zelkor Control Plane");
  return {};
}

// Several contexts: the user picks one, which the clients then use.
errors::Result<void> selectAndConnect(const Context& ctx, connectCommandOptions& o, cli::Command& cmd,
                                      std::vector<std::string> contexts, clusteroperations::Clusters& operations) {
  auto logger = logging::LoggerFromContext(ctx);
  logger->Info("Multiple clusters have been detected. Select one and press Enter.");
  // Moves the list out of the parameter; contexts must not be read after this line.
  tui::selector::Props choices{.Options = std::move(contexts)};
  auto chosen = tui::selector::New(ctx, choices, cmd.ErrOrStderr(), cmd.InOrStdin());
  if (!chosen) {
    logger->Debug("Failed to select value from prompt", log::Err(chosen.error()));
    return errors::Unexpected(tui::Instead(
        errors::New("could not select a target cluster, invalid cluster was selected, please try again or select a "
                    "different target Kubernetes cluster"),
        chosen.error()));
  }
  // Written to the shared record, so the connection check, which reads it when it runs, tests the
  // chosen cluster. It must precede the calls below, which take the context from the record.
  o.kubeContext = *chosen;
  auto kube = kubernetesClient(ctx, o);
  if (!kube) {
    return errors::Unexpected(
        errors::Wrap(fmt::format("failed to connect to the target Kubernetes cluster, {}", clusterFlags(o)), kube.error()));
  }
  logger->Debug("Target cluster context", log::String("context", (*kube)->CurrentContext()));
  logConnecting(*logger, o);
  // The operations were made with clients for the context in use before the choice. Without these
  // two replacements the agent would be installed through the old context and not the chosen one.
  auto connected = operations.Connect(ctx, {clusteroperations::WithHelmClient(helmClient(o)),
                                            clusteroperations::WithKubernetesClient(*kube)});
  if (!connected) return connected;
  logger->Info("Clusters was successfully connected to Zelkor Control Plane");
  return {};
}

// The run step: builds the checks and the clients, chooses the context and
// hands over to the cluster operations.
errors::Result<void> run(std::shared_ptr<connectCommandOptions> options, const connectSeams& seams, cli::Command& cmd) {
  // A reference into the shared record, not a copy: the selector's change to kubeContext must be
  // visible to the checks built below.
  connectCommandOptions& o = *options;
  const Context ctx = RunContext(cmd);
  auto logger = logging::LoggerFromContext(ctx);
  logger->Info("Connecting cluster to Zelkor Control Plane", log::String("cluster", o.clusterName));

  // The checks read the record when they run, after the context is chosen.
  const connectChecks checks = buildChecks(ctx, options);

  if (o.kubeConfig.empty()) {
    logger->Debug(fmt::format("The --{} was empty using default kubeconfig and context", kKubeconfigFlag));
  }
  // Needed before any prompt, because it supplies the current context for the question and the
  // list for the selector. A bad kubeconfig or context therefore ends the command here.
  auto kube = kubernetesClient(ctx, o);
  if (!kube) {
    return errors::Unexpected(errors::Wrap(
        fmt::format("failed to connect to the target Kubernetes cluster, {}. Please check the validity of kube config "
                    "and context",
                    clusterFlags(o)),
        kube.error()));
  }
  auto operations = clusteroperations::New(operationsRecord(o, *kube, checks, cmd, seams));

  // Nothing is asked on this path, even with several contexts: the one named by
  // --kubeconfig-context is used, or else the client's current one.
  if (o.noPrompt) {
    logger->Info("Target cluster context", log::String("context", (*kube)->CurrentContext()));
    logConnecting(*logger, o);
    // Without prompts only the name is verified.
    auto connected = operations->ConnectNoPrompt(ctx, {clusteroperations::WithPreflightChecks({checks.clusterName})});
    if (!connected) return connected;
    logger->Info("Clusters was successfully connected to Zelkor Control Plane");
    return {};
  }

  std::vector<std::string> contexts = (*kube)->ListAvailableContexts();
  // The selector opens for two or more contexts when none was named. With three contexts and
  // --kubeconfig-context set, or with a single context, the user is just asked to confirm.
  if (contexts.size() < 2 || !o.kubeContext.empty()) return confirmAndConnect(ctx, o, cmd, **kube, *operations);
  return selectAndConnect(ctx, o, cmd, std::move(contexts), *operations);
}

}  // namespace

std::shared_ptr<cli::Command> connectClusterCmd(std::shared_ptr<connectCommandOptions> options, connectSeams seams) {
  auto cmd = std::make_shared<cli::Command>();
  cmd->Use = "connect [flags] name [...name]";
  cmd->Short = "Connect a Kubernetes cluster to Zelkor Control Plane";
  cmd->Example =
      "    To connect a Kubernetes cluster to Zelkor Control Plane, run:\n"
      "        zelctl installation cluster connect --name my-cluster --api-key xyz\n\n"
      "    To connect a specific cluster from a kubeconfig file, run:\n"
      "        zelctl installation cluster connect --kubeconfig my_kubeconfig --kubeconfig-context my-cluster "
      "--name my-cluster --api-key xyz";
  cmd->SilenceUsage = true;
  cmd->GroupID = kClusterGroupID;

  // The flags point into this record, which lives as long as the command.
  if (!options) options = std::make_shared<connectCommandOptions>();
  // Defines the flags; the reads fail here, the command having no parent yet.
  (void)options->prepare(*cmd);
  // Both steps capture the same record, and the run step relies on this one having filled and
  // validated it. An error returned here keeps the run step from starting.
  cmd->PreRunE = [options](cli::Command& self, const std::vector<std::string>& args) {
    return preRun(*options, self, args);
  };
  // The arguments are ignored here, since the pre-run step has already taken the name from them.
  // The seams are captured by value, so the caller need not keep them.
  cmd->RunE = [options, seams](cli::Command& self, const std::vector<std::string>&) {
    return run(options, seams, self);
  };
  return cmd;
}

}  // namespace zelctl::cmd::installation::cluster

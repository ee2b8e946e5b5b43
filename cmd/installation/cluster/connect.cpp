#include "cmd/installation/cluster/connect.hpp"

#include <sys/stat.h>

#include <fmt/format.h>

#include "cmd/common/common.hpp"
#include "internal/settings/settings.hpp"
#include "platform/text/text.hpp"

namespace zelctl::cmd::installation::cluster {

namespace cli = platform::cli;
namespace errors = platform::errors;

namespace {

constexpr char kDefaultNamespace[] = "zelkor";

// The command's own flags in definition order; each points at its field.
struct ownFlag {
  const char* name;
  const char* shorthand;
  std::string_view (*defaultValue)();
  const char* usage;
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
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

std::string missingFlag(std::string_view flag) { return fmt::format("--{} was not passed as an argument", flag); }

}  // namespace

errors::Result<void> connectCommandOptions::prepare(cli::Command& cmd) {
  cli::FlagSet& flags = cmd.Flags();
  for (const ownFlag& flag : kOwnFlags) {
    if (flags.Lookup(flag.name) != nullptr) continue;
    flags.StringVarP(&(this->*flag.field), flag.name, flag.shorthand, std::string(flag.defaultValue()), flag.usage);
  }

  auto readString = [&flags](const char* name, std::string& into) -> errors::Result<void> {
    auto value = flags.GetString(name);
    if (!value) return errors::Unexpected(value.error());
    into = std::move(*value);
    return {};
  };
  if (auto r = readString("api-key", apiKey); !r) return r;
  if (auto r = readString("api-url", server); !r) return r;
  auto prompts = flags.GetBool("no-prompts");
  if (!prompts) return errors::Unexpected(prompts.error());
  noPrompt = *prompts;
  if (auto r = readString(kOwningTeamFlag, owner); !r) return r;
  if (auto r = readString(kKubeconfigContextFlag, kubeContext); !r) return r;
  if (auto r = readString(kKubeconfigFlag, kubeConfig); !r) return r;
  return readString("zcp-region", zcpRegion);
}

errors::Result<void> connectCommandOptions::validate() {
  std::vector<errors::Error> problems;
  if (clusterName.empty()) problems.emplace_back(missingFlag("name"));
  if (server.empty()) problems.emplace_back(missingFlag("api-url"));
  if (auto key = common::ValidateAPITokenFlag(apiKey); !key) problems.push_back(key.error());
  if (noPrompt && owner.empty()) {
    problems.emplace_back(fmt::format("an owner team must be set with --{}", kOwningTeamFlag));
  }
  if (!kubeConfig.empty() && !canStat(kubeConfig)) {
    problems.emplace_back("kubeconfig does not exist or is invalid");
  }

  if (namespace_.empty()) namespace_ = kDefaultNamespace;
  if (imageRegistry.ends_with('/')) imageRegistry.pop_back();

  if (problems.empty()) return {};
  return errors::Unexpected(errors::Aggregate(problems));
}

errors::Result<void> preRun(connectCommandOptions& options, cli::Command& cmd, const std::vector<std::string>& args) {
  if (auto prepared = options.prepare(cmd); !prepared) return prepared;
  if (!args.empty() && options.clusterName.empty()) options.clusterName = args.front();
  if (auto valid = options.validate(); !valid) return valid;
  if (platform::text::ToLower(options.zcpRegion) == "eu") options.server = settings::ApiUrlEU();
  return {};
}

std::shared_ptr<cli::Command> connectClusterCmd(std::shared_ptr<connectCommandOptions> options) {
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
  cmd->PreRunE = [options](cli::Command& self, const std::vector<std::string>& args) {
    return preRun(*options, self, args);
  };
  return cmd;
}

}  // namespace zelctl::cmd::installation::cluster

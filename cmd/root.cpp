/*
 * Builds the command tree and runs one command line over it. GetRootCmd attaches the command
 * groups, defines the global flags, fills them from the environment and wraps the help function.
 * ExecuteRoot then stores the run context on the root, lets the tree parse and run, flushes
 * standard output and turns the outcome into an exit status. Between parsing and the command's own
 * steps, the persistent pre-run hook swaps the logger in the context for the one the flags choose.
 * The hook and the flags share one logFlags record.
 */
#include "cmd/root.hpp"

#include <iostream>

#include "cmd/components/kubernetes.hpp"
#include "cmd/iam/iam.hpp"
#include "cmd/installation/cluster/cluster.hpp"
#include "cmd/notice.hpp"
#include "cmd/runctx/runctx.hpp"
#include "cmd/update/update.hpp"
#include "cmd/version/version.hpp"
#include "internal/logging/logging.hpp"
#include "pkg/settings/settings.hpp"
#include "platform/config/config.hpp"
#include "platform/fs/output_stream.hpp"
#include "platform/shutdown/shutdown.hpp"

namespace zelctl::cmd {
namespace cli = platform::cli;
using platform::errors::Result;

namespace {

// The root registers a group under this id, and the commands below name it as their GroupID, so
// the two must stay equal.
constexpr char kRootGroup[] = "root-groups";

// The logging flags of one tree, read by its pre-run hook after the command
// line is parsed.
struct logFlags {
  std::string format;
  std::string level;
};

std::shared_ptr<cli::Command> getInstallations() {
  auto cmd = std::make_shared<cli::Command>();
  cmd->Use = "installation";
  cmd->Aliases = {"ins", "installations"};
  cmd->Short = "Manage installation resources in the Zelkor Control Plane.";
  cmd->Long =
      "Manages all installation resources within the Zelkor Control Plane, including connecting "
      "Kubernetes clusters.";
  cmd->Example =
      "    To connect a Kubernetes cluster to Zelkor Control Plane, run:\n"
      "        zelctl installation cluster connect --name my-cluster --api-key xyz";
  cmd->GroupID = kRootGroup;
  cmd->SilenceUsage = true;
  // The same group is registered here and handed to the cluster command, which puts that command
  // under the "Installation Types:" heading.
  const cli::Group types{"installations", "Installation Types:"};
  cmd->AddGroup(types);
  cmd->AddCommand(installation::cluster::GetClusterCmd(types));
  return cmd;
}

// Returns a Result, unlike getInstallations, because building the Kubernetes command can fail.
// That error is passed up and no root is made.
Result<std::shared_ptr<cli::Command>> componentsCommand(const platform::context::Context& ctx,
                                                        const std::string& groupId) {
  auto cmd = std::make_shared<cli::Command>();
  cmd->Use = "components";
  cmd->Aliases = {"comps", "comp", "c"};
  cmd->Short = "Manage Zelkor Components in your environments";
  cmd->Long =
      "Manage Zelkor Components in your environments\n\n"
      "Currently, commands are provided for managing components in Kubernetes clusters";
  cmd->GroupID = groupId;
  cmd->SilenceUsage = true;
  // This id must match the one given to KubernetesCommand just below.
  cmd->AddGroup("components", "Zelkor Components:");
  auto kubernetes = components::KubernetesCommand(ctx, "components");
  if (!kubernetes) return platform::errors::Unexpected(kubernetes.error());
  cmd->AddCommand(*kubernetes);
  return cmd;
}

// The two logging flags write straight into logOptions, so it must live as long as the flags do.
// GetRootCmd ensures this by letting the root's pre-run hook share ownership. The environment is
// read here, before the command line is parsed, so a flag given there later overwrites the value.
void setFlags(cli::Command& root, logFlags& logOptions) {
  cli::FlagSet& flags = root.PersistentFlags();
  flags.String("api-url", std::string(settings::ApiUrlUS()), "The URL of the Zelkor Control Plane");
  (void)flags.MarkHidden("api-url");  // defined just above: cannot fail
  flags.String("api-key", "", "API key to be used when connecting to Zelkor Control Plane.");
  flags.String("zcp-region", "US", "The region of Zelkor Control Plane.");
  flags.StringVar(&logOptions.format, "log-format", "text", "cli output format (available: json, text, none).");
  flags.StringVar(&logOptions.level, "log-level", "info", "cli log level (debug,info,warn,error).");
  flags.Bool("no-prompts", false, "Allow command to run without user interaction.");

  // The configuration keys of the global flags come from the environment
  // (ZEL_<KEY>) and from .env in the working directory.
  const platform::config::Reader config = platform::config::Reader::Load(".env", "ZEL");
  for (cli::Flag* flag : flags.All()) {
    if (flag->Changed) continue;
    std::string key = flag->Name;
    // Turns a flag name into its key: "no-prompts" becomes "no_prompts", which is read from
    // ZEL_NO_PROMPTS.
    for (char& c : key) {
      if (c == '-') c = '_';
    }
    if (auto value = config.Get(key)) {
      // A value the flag rejects is dropped; the flag keeps its default.
      (void)flags.Set(flag->Name, *value);
    }
  }
}

std::shared_ptr<platform::log::Writer> errorWriter(cli::Command& cmd) {
  std::ostream& err = cmd.ErrOrStderr();
  // Compares addresses, not contents: a command that writes to the process's own std::cerr gets
  // the standard writer. Another stream, such as a test's string stream, is wrapped by reference
  // below and must outlive the writer.
  if (&err == &std::cerr) return platform::log::StderrWriter();
  return platform::log::FuncWriter([&err](std::string_view bytes) {
    err.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    err.flush();
  });
}

// The hook that replaces the start-up logger by the one the flags choose.
cli::RunFunc logPreRun(std::shared_ptr<const logFlags> flags) {
  return [flags](cli::Command& cmd, const std::vector<std::string>&) -> Result<void> {
    auto chosen = logging::PreRun(RunContext(cmd), flags->format, flags->level, errorWriter(cmd));
    // Stores the context with the new logger on the command, where its later steps and the error
    // report in ExecuteRoot find it through RunContext.
    SetRunContext(cmd, chosen.ctx);
    return {};
  };
}

}  // namespace

Result<std::shared_ptr<cli::Command>> GetRootCmd(const platform::context::Context& ctx) {
  auto root = std::make_shared<cli::Command>();
  root->Use = "zelctl";
  root->Short = "This is the CLI utility for Zelkor Control Plane.";
  root->Long =
      "The Zelkor CLI is a utility to create and manage Zelkor Control Plane resources.\n"
      "You can use it to perform many common platform tasks from the command line or\n"
      "through scripts and other automation.";
  root->Example =
      "    To generate a Zelkor Kubernetes manifest for cert-manager and Zelkor Enhanced Issuer, run:\n"
      "        zelctl components kubernetes manifest generate --cert-manager --zelkor-enhanced-issuer\n\n"
      "    To connect a Kubernetes cluster to Zelkor Control Plane, run:\n"
      "        zelctl installation cluster connect --name my-cluster --api-key xyz\n\n"
      "    To create a new service account with access to the container image of the plus "
      "cert-manager, run:\n"
      "        zelctl iam service-accounts registry create --name zelkor-image-pull-secret --scopes "
      "cert-manager-components --api-key xyz";
  // One record for both the hook and setFlags. With two, the hook would see empty strings instead
  // of the parsed values.
  auto logOptions = std::make_shared<logFlags>();
  root->PersistentPreRunE = logPreRun(logOptions);
  const cli::Group rootGroup{kRootGroup, "Groups:"};
  root->AddGroup(rootGroup);

  root->AddCommand(getInstallations());
  root->AddCommand(iam::GetIAM(rootGroup));
  root->AddCommand(version::GetVersionCmd());
  root->AddCommand(update::GetUpdateBinaryCmd());
  auto components = componentsCommand(ctx, kRootGroup);
  if (!components) return platform::errors::Unexpected(components.error());
  root->AddCommand(*components);

  setFlags(*root, *logOptions);
  // The argument is evaluated first, so the wrapper receives the help function in force until now
  // and does not call itself.
  root->SetHelpFunc(HelpWithNewerVersionNotice(root->HelpFunc()));
  return root;
}

int Execute(const platform::context::Context& ctx, const std::vector<std::string>& args) {
  auto root = GetRootCmd(ctx);
  if (!root) {
    // No flags have been parsed at this point, so the logger that came with ctx reports the error.
    logging::LoggerFromContext(ctx)->Error(root.error().Text());
    return 1;
  }
  return ExecuteRoot(ctx, **root, args);
}

bool EndsByBrokenPipe(const std::ostream& out) {
  // The second question is asked just when the reader is gone. If it says no, the caller reports
  // the failure as an ordinary error.
  return platform::fs::ReaderGone(out) && platform::shutdown::QuietOnBrokenPipe();
}

int ExecuteRoot(const platform::context::Context& ctx, cli::Command& root, const std::vector<std::string>& args) {
  // Must come before Execute: commands without a context of their own find this one through their
  // ancestors.
  SetRunContext(root, ctx);
  cli::ExecuteOutcome outcome = root.Execute(args);
  // Every result written must have gone out: a full disk or a reader that
  // went away fails the command, whatever printed it (help included).
  auto flushed = platform::fs::FlushStream(root.OutOrStdout(), "standard output");
  // A failed flush turns success into failure but does not replace an error the command itself
  // returned.
  if (outcome.Status && !flushed) outcome.Status = platform::errors::Unexpected(flushed.error());
  if (!outcome.Status) {
    // A reader that went away (`| head`) is no error to report: main ends
    // the process by SIGPIPE, as it ends other programs.
    if (EndsByBrokenPipe(root.OutOrStdout())) return 1;
    // With no command selected, the root stands in and its context still supplies a logger.
    cli::Command* selected = outcome.Selected ? outcome.Selected : &root;
    logging::LoggerFromContext(RunContext(*selected))->Error(outcome.Status.error().Text());
    return 1;
  }
  return 0;
}

}  // namespace zelctl::cmd

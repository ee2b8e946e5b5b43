/*
 * Builds the command tree that drives the engine from the command line. For every command but
 * version, a builder allocates an options record, binds the command's flags to its fields and
 * passes it to runWith, whose closure makes a fresh Engine when the command runs. The root's
 * persistent flags fill the one GlobalOptions object that those closures share. Control passes
 * from flag parsing to the root's pre-run, which puts a logger into the globals, and then to the
 * closure, which copies them. That order matters, because a copy taken earlier would hold neither
 * the parsed flags nor the logger.
 */
#include "platform/helmfile/command.hpp"

#include <ostream>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "platform/helmfile/engine.hpp"
#include "platform/helmfile/graph.hpp"
#include "platform/log/log.hpp"
#include "platform/text/text.hpp"

namespace zelctl::platform::helmfile {
namespace {

// Leaves RunE unset, so each caller assigns it after binding its flags. An omitted long_text
// leaves Long empty.
std::shared_ptr<cli::Command> make(std::string use, std::string short_text, std::string long_text = "") {
  auto c = std::make_shared<cli::Command>();
  c->Use = std::move(use);
  c->Short = std::move(short_text);
  c->Long = std::move(long_text);
  return c;
}

// Gives levels a number so that they can be compared. The comparisons in ConsoleSink and in the
// pre-run hold only while the enumerators of Level ascend from Debug to Error.
int rank(Level level) { return static_cast<int>(level); }

// Shared by sync, apply and destroy. The upper bound is formatted from kMaxConcurrency, so the
// help follows the constant when it changes.
const std::string kConcurrencyHelp = fmt::format(
    "maximum number of releases worked on at once; 0 means the number of processors (at most {})", kMaxConcurrency);

// The flags write through the addresses of o's fields, so o must outlive the flag set. The
// builders ensure this by keeping the record in a shared_ptr that the RunE closure also holds.
// ApplyOptions can be passed here as well, which gives apply the same flags and defaults as sync.
void addSyncFlags(cli::FlagSet& flags, SyncOptions& o) {
  flags.IntVar(&o.concurrency, "concurrency", 0, kConcurrencyHelp);
  flags.BoolVar(&o.wait, "wait", false, "wait until the resources of each release are ready");
  flags.BoolVar(&o.waitForJobs, "wait-for-jobs", false, "wait until the jobs of each release have completed");
  flags.BoolVar(&o.noHooks, "no-hooks", false, "do not run the charts' hooks");
  flags.BoolVar(&o.skipNeeds, "skip-needs", true, "accepted for compatibility: every release of the document runs");
  flags.StringVar(&o.syncArgs, "sync-args", "", "further arguments for every helm upgrade, separated by blanks");
}

// Where a command shows helm's output: what template and diff print is the
// command's result; what sync and destroy print is a log of their work, kept
// off standard output for scripts that capture it.
enum class HelmOutput { Result, Log };

// Runs op on an engine built from the globals at the moment the command runs.
template <typename Options>
cli::RunFunc runWith(std::shared_ptr<GlobalOptions> globals, std::shared_ptr<Options> options,
                     errors::Result<void> (Engine::*op)(const Options&), HelmOutput shown) {
  // Both shared pointers are captured by value: the builder's own reference ends when it returns,
  // and the flags hold only raw addresses into the options.
  return [globals, options, op, shown](cli::Command& cmd, const std::vector<std::string>&) -> errors::Result<void> {
    // Works on a copy, so that the output chosen for this run is not left behind in the globals
    // that the other commands share. The copy still carries the logger that the pre-run stored.
    GlobalOptions global = *globals;
    // The streams are asked of cmd at run time, so a caller that redirects them, as the tests do
    // with string streams, receives helm's output there.
    global.output = WriteTo(shown == HelmOutput::Result ? cmd.OutOrStdout() : cmd.ErrOrStderr());
    Engine engine(std::move(global));
    // Calls the engine method chosen by the builder. Its result becomes the command's result, with
    // no text added to an error.
    return (engine.*op)(*options);
  };
}

std::shared_ptr<cli::Command> syncCommand(std::shared_ptr<GlobalOptions> globals) {
  auto options = std::make_shared<SyncOptions>();
  auto cmd = make("sync", "Install or upgrade every release of the document",
                  "Install or upgrade every release of the document with helm.\n\n"
                  "Releases run in the order of their needs; releases that do not need each other\n"
                  "run at the same time, up to the concurrency.");
  // Binds to the record behind the pointer, the same one that the closure made in the next step
  // reads.
  addSyncFlags(cmd->Flags(), *options);
  cmd->RunE = runWith<SyncOptions>(globals, options, &Engine::Sync, HelmOutput::Log);
  return cmd;
}

std::shared_ptr<cli::Command> applyCommand(std::shared_ptr<GlobalOptions> globals) {
  auto options = std::make_shared<ApplyOptions>();
  auto cmd = make("apply", "Apply every release of the document (the same as sync)",
                  "Apply every release of the document.\n\n"
                  "This engine has no diff step: apply installs or upgrades every release\n"
                  "exactly as sync does, and the diff options are accepted without effect.");
  // Keeps apply out of the root's help listing. It can still be run, and "apply --help" still
  // prints its text.
  cmd->Hidden = true;
  addSyncFlags(cmd->Flags(), *options);
  cli::FlagSet& flags = cmd->Flags();
  flags.BoolVar(&options->skipDiffOnInstall, "skip-diff-on-install", false, "accepted without effect: no diff is made");
  flags.BoolVar(&options->includeTests, "include-tests", false, "accepted without effect: no diff is made");
  flags.BoolVar(&options->suppressSecrets, "suppress-secrets", false, "accepted without effect: no diff is made");
  flags.BoolVar(&options->suppressDiff, "suppress-diff", false, "accepted without effect: no diff is made");
  flags.BoolVar(&options->stripTrailingCR, "strip-trailing-cr", false, "accepted without effect: no diff is made");
  cmd->RunE = runWith<ApplyOptions>(globals, options, &Engine::Apply, HelmOutput::Log);
  return cmd;
}

std::shared_ptr<cli::Command> destroyCommand(std::shared_ptr<GlobalOptions> globals) {
  auto options = std::make_shared<DestroyOptions>();
  auto cmd = make("destroy", "Uninstall every release of the document",
                  "Uninstall every release of the document with helm.\n\n"
                  "A release is uninstalled only after the releases that need it.");
  cli::FlagSet& flags = cmd->Flags();
  flags.IntVar(&options->concurrency, "concurrency", 0, kConcurrencyHelp);
  flags.BoolVar(&options->skipCharts, "skip-charts", false, "do not add repositories or resolve charts first");
  flags.BoolVar(&options->deleteWait, "deleteWait", false, "wait until the resources of each release are deleted");
  // Together with --deleteWait the default reaches helm as "--timeout=300s".
  flags.Int64Var(&options->deleteTimeout, "deleteTimeout", 300, "seconds to wait for the deletion of each release");
  // The text is not checked against the three strategies here; it goes into the options as typed.
  flags.StringVar(&options->cascade, "cascade", "", "deletion cascading strategy given to helm: background, orphan or foreground");
  cmd->RunE = runWith<DestroyOptions>(globals, options, &Engine::Destroy, HelmOutput::Log);
  return cmd;
}

std::shared_ptr<cli::Command> templateCommand(std::shared_ptr<GlobalOptions> globals) {
  auto options = std::make_shared<TemplateOptions>();
  auto cmd = make("template", "Render the releases of the document with helm template",
                  "Render the releases of the document with helm template, in document order,\n"
                  "to standard output.");
  cli::FlagSet& flags = cmd->Flags();
  flags.StringVar(&options->args, "args", "", "further arguments for every helm template, separated by blanks");
  flags.BoolVar(&options->includeCRDs, "include-crds", false, "include the charts' CRDs in the output");
  flags.BoolVar(&options->skipTests, "skip-tests", false, "leave the charts' tests out of the output");
  // Result puts the rendered manifests on standard output, while log records still go to standard
  // error, so the output can be piped on without messages mixed in.
  cmd->RunE = runWith<TemplateOptions>(globals, options, &Engine::Template, HelmOutput::Result);
  return cmd;
}

std::shared_ptr<cli::Command> diffCommand(std::shared_ptr<GlobalOptions> globals) {
  auto options = std::make_shared<DiffOptions>();
  auto cmd = make("diff", "Show what sync would change, through the helm-diff plugin",
                  "Show what sync would change in the cluster, release by release.\n\n"
                  "This runs the helm-diff plugin, which must be installed; the engine does not\n"
                  "install it.");
  cli::FlagSet& flags = cmd->Flags();
  flags.StringVar(&options->args, "args", "", "further arguments for every helm diff, separated by blanks");
  // The default is -1 and not 0 because 0 is itself a meaningful request: no context lines at all.
  flags.IntVar(&options->context, "context", -1, "lines of context around each change; -1 keeps the plugin's default");
  flags.BoolVar(&options->suppressSecrets, "suppress-secrets", false, "do not show the content of secrets");
  cmd->RunE = runWith<DiffOptions>(globals, options, &Engine::Diff, HelmOutput::Result);
  return cmd;
}

std::shared_ptr<cli::Command> initCommand(std::shared_ptr<GlobalOptions> globals) {
  auto options = std::make_shared<InitOptions>();
  auto cmd = make("init", "Check that helm and its plugins are ready",
                  "Check that helm is on the search path and new enough, and report which helm\n"
                  "plugins are installed. Nothing is downloaded or installed.");
  cmd->Flags().BoolVar(&options->force, "force", false, "accepted for compatibility: init never installs anything");
  cmd->RunE = runWith<InitOptions>(globals, options, &Engine::Init, HelmOutput::Log);
  return cmd;
}

// Takes no globals, since it creates no Engine and needs neither a document nor helm.
std::shared_ptr<cli::Command> versionCommand() {
  auto cmd = make("version", "Print the engine's version");
  cmd->RunE = [](cli::Command& c, const std::vector<std::string>&) -> errors::Result<void> {
    // Nothing is written after EngineInfo, so that text has to end with its own newline.
    c.OutOrStdout() << "Version: " << EngineVersion() << "\n" << EngineInfo();
    return {};
  };
  return cmd;
}

// A field value as the program's own text log writes it: a text with
// white space or a control character (a namespace holding an escape
// sequence) is quoted, so it can never act on the terminal.
std::string fieldText(const nlohmann::ordered_json& value) {
  // get_ref reads the stored string in place, without the quotes that dump would put around every
  // text.
  if (value.is_string()) return log::QuoteIfNeeded(value.get_ref<const std::string&>());
  // An indent of -1 keeps arrays and objects on one line. The replace handler substitutes invalid
  // UTF-8, where the default handler would throw out of the sink. The number 2 becomes "2".
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace

// Matches exact lower-case names, with "warning" as a second spelling of warn. Both the
// --log-level flag and the level field of each record pass through here. The rejected name is
// quoted in the error, as in: invalid log level "loud".
errors::Result<Level> ParseLevel(std::string_view name) {
  if (name == "debug") return Level::Debug;
  if (name == "info") return Level::Info;
  if (name == "warn" || name == "warning") return Level::Warn;
  if (name == "error") return Level::Error;
  return errors::Unexpected(
      fmt::format("invalid log level {}: expected debug, info, warn or error", text::Quote(name)));
}

// The returned closure owns write, but whatever write refers to, such as a stream, must live as
// long as the sink. Each call expects one record as a JSON object.
Logger::Sink ConsoleSink(Level min, std::function<void(std::string_view)> write) {
  return [min, write = std::move(write)](std::string_view line) {
    // With exceptions turned off, malformed text yields a discarded value. That is not an object,
    // so the next check drops the line without a message.
    nlohmann::ordered_json record = nlohmann::ordered_json::parse(line, nullptr, false);
    if (!record.is_object()) return;
    std::string level = record.value("level", "info");
    auto parsed = ParseLevel(level);
    // A record with no level, or with a name ParseLevel does not know, counts as Info. It is shown
    // at min Info and dropped at min Warn.
    Level at = parsed ? *parsed : Level::Info;
    if (rank(at) < rank(min)) return;
    std::string out;
    if (at == Level::Warn) out = "warning: ";
    if (at == Level::Error) out = "error: ";
    out += record.value("msg", "");
    // ordered_json keeps the fields in the order of the incoming line; a plain json object would
    // sort them by key.
    for (const auto& [key, value] : record.items()) {
      // The level already shows as a prefix and the message is already written; the logger's name
      // is left out for people.
      if (key == "level" || key == "msg" || key == "logger") continue;
      out += " " + key + "=" + fieldText(value);
    }
    out += "\n";
    // The record is handed over in a single call, newline included, so write receives whole lines.
    write(out);
  };
}

errors::Result<std::shared_ptr<cli::Command>> NewRootCommand(std::shared_ptr<GlobalOptions> globals) {
  // Checked first because the flags below take addresses inside *globals.
  if (!globals) return errors::Unexpected("the engine's command tree needs its global options");
  // Lives on the heap because the flag and the pre-run both use it after this function has
  // returned.
  auto log_level = std::make_shared<std::string>("info");
  auto root = make("helmfile", "Install the Helm releases of a document",
                   "Install, render and uninstall the Helm releases that a document lists,\n"
                   "driving the helm program for each of them.");
  cli::FlagSet& flags = root->PersistentFlags();
  flags.StringVarP(&globals->file, "file", "f", "", "load the document from this file (default \"helmfile.yaml\")");
  flags.StringVarP(&globals->helmBinary, "helm-binary", "b", "helm", "the helm program, found on the search path");
  flags.StringVar(&globals->kubeconfig, "kubeconfig", "", "use this kubeconfig file");
  flags.StringVar(&globals->kubeContext, "kube-context", "", "use this kubeconfig context");
  flags.StringVar(log_level.get(), "log-level", "info", "the least important messages shown: debug, info, warn or error");
  flags.BoolVarP(&globals->quiet, "quiet", "q", false, "show neither helm's output nor messages below warn");
  flags.BoolVar(&globals->noColor, "no-color", false, "accepted for compatibility: the output has no colours");
  flags.BoolVar(&globals->stripArgsValuesOnExitError, "strip-args-values-on-exit-error", true,
                "hide the values of --set arguments in failure messages");

  // Runs once the flags are parsed. Until then neither the wanted level nor the command's error
  // stream is settled, so the logger cannot be made while the tree is built.
  root->PersistentPreRunE = [globals, log_level](cli::Command& cmd, const std::vector<std::string>&) -> errors::Result<void> {
    auto level = ParseLevel(*log_level);
    if (!level) return errors::Unexpected(level.error());
    Level min = *level;
    // Quiet only ever raises the threshold: debug and info become warn, while "--log-level error
    // --quiet" stays at error.
    if (globals->quiet && rank(min) < rank(Level::Warn)) min = Level::Warn;
    // Stored in the shared globals, from where runWith's copy picks it up. Each run replaces the
    // logger of the run before.
    globals->logger = std::make_shared<Logger>(ConsoleSink(min, WriteTo(cmd.ErrOrStderr())));
    return {};
  };

  // Each builder receives the same pointer, which is how a root flag such as --file reaches the
  // engine whichever command is chosen.
  root->AddCommand(syncCommand(globals));
  root->AddCommand(applyCommand(globals));
  root->AddCommand(destroyCommand(globals));
  root->AddCommand(templateCommand(globals));
  root->AddCommand(diffCommand(globals));
  root->AddCommand(initCommand(globals));
  root->AddCommand(versionCommand());
  return root;
}

}  // namespace zelctl::platform::helmfile

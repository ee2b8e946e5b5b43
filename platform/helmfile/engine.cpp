/*
 * Runs helm for the releases of a helmfile document: upgrades, deletes, renders or diffs them, and
 * separately checks the helm installation. A command first goes through prepare, which loads the
 * document, validates it, makes its paths absolute and resolves needs; an Operation then takes
 * over the document and carries the helm handle, logger and output lock for the rest of the
 * command. Repositories are set up before charts are used, and helm arguments are built from the
 * release, the document's defaults and the caller's options, in that order of growing reach. Sync
 * and Destroy hand their releases to RunOrdered as tasks known by index, while Template and Diff
 * walk them in document order. A stop request is polled between helm runs, and releases not
 * reached are named in the returned error.
 */
#include "platform/helmfile/engine.hpp"

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <set>
#include <sstream>
#include <tuple>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "platform/context/context.hpp"
#include "platform/fs/fs.hpp"
#include "platform/helmfile/graph.hpp"
#include "platform/helmfile/helm.hpp"
#include "platform/helmfile/values_file.hpp"
#include "platform/process/process.hpp"
#include "platform/text/text.hpp"

namespace zelctl::platform::helmfile {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// ---- loading ----

std::string absolute(const std::string& path, const fs::path& cwd) {
  // An empty path stays empty so that an unset field still reads as unset; joining it would turn
  // it into the working directory itself.
  if (path.empty() || path[0] == '/') return path;
  // The normalisation works on the text alone and touches no file: with cwd /work,
  // "./env/../a.yaml" becomes "/work/a.yaml" whether or not it exists.
  return (cwd / path).lexically_normal().string();
}

// Tells a chart directory from a chart in a repository. Explicit path prefixes decide first, then
// a URL scheme, then the declared repositories, and only last the disk. So "apps/web" is remote
// when a repository is called "apps", even if a directory apps/web exists, and local only when no
// such repository is declared and the directory does.
bool isLocalChart(const std::string& chart, const Document& doc) {
  if (chart.rfind("./", 0) == 0 || chart.rfind("../", 0) == 0 || chart.rfind("/", 0) == 0) return true;
  if (chart.find("://") != std::string::npos) return false;
  // Without a slash find gives npos, and the whole chart text is compared with the repository
  // names.
  std::string first = chart.substr(0, chart.find('/'));
  for (const Repository& repo : doc.repositories) {
    if (repo.name == first) return false;
  }
  // With the error_code overload a path that cannot be examined counts as not local instead of
  // throwing.
  std::error_code ec;
  return fs::is_directory(chart, ec);
}

// Relative paths in a document name files beside the user, not beside the
// document (which may be a temporary file elsewhere).
void resolvePaths(Document& doc, const fs::path& cwd) {
  // Empty caFile and registryConfig pass through unchanged, which keeps the later "if not empty"
  // tests on them valid.
  for (Repository& repo : doc.repositories) {
    repo.caFile = absolute(repo.caFile, cwd);
    repo.registryConfig = absolute(repo.registryConfig, cwd);
  }
  for (Release& rel : doc.releases) {
    // A string entry is the path of a values file; any other entry is an inline values document
    // and has no path to resolve.
    for (yaml::Value& entry : rel.values) {
      if (entry.IsString()) entry = yaml::Value(absolute(entry.AsString(), cwd));
    }
    if (isLocalChart(rel.chart, doc)) rel.chart = absolute(rel.chart, cwd);
  }
}

std::string registryHost(const std::string& url) {
  std::string rest = url.rfind("oci://", 0) == 0 ? url.substr(6) : url;
  return rest.substr(0, rest.find('/'));
}

// Release names, charts, repository names and registry hosts reach helm as
// arguments of their own: one beginning with "-" would be read as a flag.
errors::Result<void> checkNotAFlag(std::string_view what, const std::string& value) {
  if (!value.starts_with('-')) return {};
  return errors::Unexpected(
      fmt::format("{} {} begins with \"-\": helm would take it for a flag", what, text::Quote(value)));
}

// Checks the document as its author wrote it and stops at the first problem. Load calls it before
// paths are resolved, so messages quote the original text and a chart beginning with "-" is
// refused before an absolute path could hide the dash.
errors::Result<void> validate(const Document& doc) {
  std::set<std::pair<std::string, std::string>> seen;
  for (std::size_t i = 0; i < doc.releases.size(); ++i) {
    const Release& rel = doc.releases[i];
    // With no name to print, the position identifies the release.
    if (rel.name.empty()) return errors::Unexpected(fmt::format("releases[{}] has no name", i));
    if (auto r = checkNotAFlag("the release name", rel.name); !r) return r;
    if (auto r = checkNotAFlag("the chart", rel.chart); !r) {
      return errors::Unexpected(errors::Wrap(fmt::format("release {}", text::Quote(rel.name)), r.error()));
    }
    // The key is the pair of namespace and name, so "web" may appear in both "blue" and "green"
    // but not twice in "blue". The namespace is compared as written.
    if (!seen.insert({rel.namespace_, rel.name}).second) {
      return errors::Unexpected(fmt::format("release {} in namespace {} is defined twice", text::Quote(rel.name),
                                            text::Quote(rel.namespace_)));
    }
  }
  for (const Repository& repo : doc.repositories) {
    if (repo.name.empty()) return errors::Unexpected("a repository has no name");
    if (auto r = checkNotAFlag("the repository name", repo.name); !r) return r;
    if (repo.url.empty()) return errors::Unexpected(fmt::format("repository {} has no url", text::Quote(repo.name)));
    if (!repo.oci && repo.url.rfind("http://", 0) != 0 && repo.url.rfind("https://", 0) != 0) {
      return errors::Unexpected(fmt::format(
          "repository {} has the url {}: a Helm repository needs http:// or https://, an OCI registry oci: true",
          text::Quote(repo.name), text::Quote(repo.url)));
    }
    if (!repo.oci) continue;
    if (auto r = checkNotAFlag("the registry", registryHost(repo.url)); !r) {
      return errors::Unexpected(errors::Wrap(fmt::format("repository {}", text::Quote(repo.name)), r.error()));
    }
  }
  return {};
}

// A release that does not say counts as installed; only an explicit installed: false turns it into
// a deletion for Sync and a skip for Template and Diff.
bool installed(const Release& rel) { return rel.installed.value_or(true); }


// ---- one engine operation ----

class Operation {
 public:
  // Keeps a reference to the options, so the Engine owning them must outlive the operation. A
  // missing logger is replaced by one that discards, which lets log() dereference without a test.
  Operation(const GlobalOptions& options, Document doc)
      : options_(options), log_(options.logger ? options.logger : DiscardLogger()), helm_(options.helmBinary),
        doc_(std::move(doc)) {}

  // Read-only because tasks and leftUndone hold references and pointers to its releases; changing
  // the list during an operation would invalidate them.
  const Document& doc() const { return doc_; }
  const Logger& log() const { return *log_; }
  Helm& helm() { return helm_; }
  // Whether the caller asked for no further helm run.
  bool stopped() const { return options_.stop.stop_requested(); }
  const GlobalOptions& options() const { return options_; }

  // Passes a whole text on under the lock, so the outputs of releases handled side by side do not
  // mix, and a caller's output function is entered by one task at a time. It runs with the lock
  // held, so a slow one holds up the other tasks' output.
  void emit(std::string_view text) {
    if (text.empty()) return;
    std::lock_guard<std::mutex> guard(output_lock_);
    if (options_.output) {
      options_.output(text);
    } else {
      std::fwrite(text.data(), 1, text.size(), stdout);
      std::fflush(stdout);
    }
  }

  // Helm's output of a release, shown unless the engine is quiet.
  void echo(const HelmRun& run) {
    // Template and Diff call emit directly instead: there helm's output is the result asked for,
    // and it appears even when the engine is quiet.
    if (!options_.quiet) emit(run.out);
  }

  // Builds the error of a failed helm run. The run's own failure is attached as a cause, so it is
  // kept as an error and not just as part of the message.
  errors::Error failure(std::string_view header, const std::vector<std::string>& args, const HelmRun& run) const {
    std::string message = FailureText(header, helm_.Binary(), args, run, options_.stripArgsValuesOnExitError);
    return run.failure ? errors::Error::WithCauses(std::move(message), {*run.failure}) : errors::New(message);
  }

  // The flags that select the cluster. A context given by the caller beats the document's: "prod"
  // in the options and "dev" in helmDefaults gives --kube-context=prod. With neither set no flag
  // is sent and helm makes its own choice. Template does not add these flags.
  std::vector<std::string> kubeArgs() const {
    std::vector<std::string> args;
    if (!options_.kubeconfig.empty()) args.push_back("--kubeconfig=" + options_.kubeconfig);
    std::string context = options_.kubeContext.empty() ? doc_.helmDefaults.kubeContext : options_.kubeContext;
    if (!context.empty()) args.push_back("--kube-context=" + context);
    return args;
  }

  // Refuses helm older than major version 3. Sync keeps the version it returns, because some flag
  // names differ between helm 3 and helm 4.
  errors::Result<HelmVersion> requireHelm() {
    auto version = helm_.Version();
    if (!version) return version;
    if (version->major < 3) {
      return errors::Unexpected(
          fmt::format("helm {} is not supported: helm 3 or later is required", version->text));
    }
    return version;
  }

  // Finds the repository a chart's prefix names; null means that the prefix is no repository. The
  // first match wins, and the pointer is valid as long as this operation.
  const Repository* repository(const std::string& name) const {
    for (const Repository& repo : doc_.repositories) {
      if (repo.name == name) return &repo;
    }
    return nullptr;
  }

 private:
  const GlobalOptions& options_;
  std::shared_ptr<Logger> log_;
  Helm helm_;
  Document doc_;
  std::mutex output_lock_;
};

// The failure of an operation stopped before it was done: the releases it
// left undone, as "namespace/name", and the error of a cancelled context.
errors::Error leftUndone(std::string_view verb, const std::vector<const Release*>& releases) {
  // A release with a namespace is listed as "blue/web", one without simply as "web".
  std::string names;
  for (const Release* rel : releases) {
    if (!names.empty()) names += ", ";
    names += text::Quote(rel->namespace_.empty() ? rel->name : rel->namespace_ + "/" + rel->name);
  }
  const errors::Error& canceled = context::Canceled();
  return errors::Errorf(canceled, "releases not {}: {}: {}", verb, names, canceled.Text());
}

// The releases from the first index on; for installed_only those installed.
std::vector<const Release*> releasesFrom(const Document& doc, std::size_t first = 0, bool installed_only = false) {
  // Collects pointers into doc, which must outlive the result. Template and Diff pass the index
  // they stopped at: with three installed releases and a stop before index 1, the second and third
  // are returned. Sync and Destroy leave installed_only false since they act on releases marked
  // installed: false as well.
  std::vector<const Release*> out;
  for (std::size_t i = first; i < doc.releases.size(); ++i) {
    if (!installed_only || installed(doc.releases[i])) out.push_back(&doc.releases[i]);
  }
  return out;
}

// Adds the Helm repositories and logs in to OCI registries that have
// credentials. Passwords reach helm on its standard input only. Once the
// operation is stopped it adds no further one and returns; the caller
// tells what was left.
errors::Result<void> setupRepositories(Operation& op) {
  // A stop returns success here, so a caller has to test stopped() again before it goes on to the
  // releases.
  for (const Repository& repo : op.doc().repositories) {
    if (op.stopped()) return {};
    std::vector<std::string> args;
    std::optional<std::string> password;
    std::string header;
    if (repo.oci) {
      // An OCI registry without credentials needs no preparation: resolveChart addresses its
      // charts by their full reference, and nothing is registered with helm under the repository's
      // name.
      if (repo.username.empty() && repo.password.empty()) continue;
      std::string host = registryHost(repo.url);
      args = {"registry", "login", host};
      if (!repo.username.empty()) args.push_back("--username=" + repo.username);
      if (!repo.caFile.empty()) args.push_back("--ca-file=" + repo.caFile);
      if (!repo.registryConfig.empty()) args.push_back("--registry-config=" + repo.registryConfig);
      header = fmt::format("failed to log in to registry {} of repository {}", text::Quote(host),
                           text::Quote(repo.name));
      op.log().Info("Logging in to registry", {{"name", repo.name}, {"registry", host}});
    } else {
      // With --force-update helm replaces an entry of the same name left by an earlier run;
      // without it a changed url under a known name would be an error.
      args = {"repo", "add", repo.name, repo.url, "--force-update"};
      if (!repo.username.empty()) args.push_back("--username=" + repo.username);
      if (!repo.caFile.empty()) args.push_back("--ca-file=" + repo.caFile);
      header = fmt::format("failed to add repository {}", text::Quote(repo.name));
      op.log().Info("Adding repo", {{"name", repo.name}, {"url", repo.url}});
    }
    // Shared by both kinds of repository. The password is kept out of args because failure() uses
    // that list for its error text.
    if (!repo.password.empty()) {
      args.push_back("--password-stdin");
      password = repo.password;
    }
    HelmRun run = op.helm().Run(args, password);
    // The first repository that fails ends the setup, before any release is touched.
    if (run.failure) return errors::Unexpected(op.failure(header, args, run));
    op.echo(run);
  }
  return {};
}

// A release's chart in the form helm is given it.
struct Chart {
  std::string ref;
  std::vector<std::string> flags;  // registry configuration and CA of an OCI repository
};

Chart resolveChart(const Operation& op, const Release& rel) {
  Chart chart{rel.chart, {}};
  auto slash = rel.chart.find('/');
  if (slash == std::string::npos || rel.chart.find("://") != std::string::npos) return chart;
  // A local chart is absolute by now, so its first slash is at 0 and the name looked up is empty.
  // No repository matches, because validate refuses one without a name.
  const Repository* repo = op.repository(rel.chart.substr(0, slash));
  if (repo == nullptr || !repo->oci) return chart;
  // The url may be written with or without the scheme and with trailing slashes; both are removed
  // so that exactly one scheme and one separator go into the reference.
  std::string base = repo->url.rfind("oci://", 0) == 0 ? repo->url.substr(6) : repo->url;
  while (!base.empty() && base.back() == '/') base.pop_back();
  // Everything after the first slash is kept, so "apps/sub/web" still points below "sub".
  chart.ref = "oci://" + base + "/" + rel.chart.substr(slash + 1);
  if (!repo->registryConfig.empty()) chart.flags.push_back("--registry-config=" + repo->registryConfig);
  if (!repo->caFile.empty()) chart.flags.push_back("--ca-file=" + repo->caFile);
  return chart;
}

// Gives the text of a scalar for --set. Source text is preferred to the parsed value, since
// formatting a number anew could change it: 1.10 read as a float would come back as 1.1.
std::string scalarText(const yaml::Value& v) {
  if (!v.SourceText().empty()) return v.SourceText();
  switch (v.kind()) {
    case yaml::Kind::Null: return "null";
    case yaml::Kind::Bool: return v.AsBool() ? "true" : "false";
    case yaml::Kind::Int: return std::to_string(v.AsInt());
    case yaml::Kind::Float: return text::FormatFloat(v.AsFloat());
    case yaml::Kind::String: return v.AsString();
    default: return {};
  }
}

// --values and --set arguments of a release. Inline values documents become
// temporary files that live as long as temps.
errors::Result<std::vector<std::string>> valueArgs(const Release& rel, std::vector<TempValuesFile>& temps) {
  // The order of the result matters to helm: a later --values file overrides an earlier one, so
  // entries keep their document order, and --set overrides them all. The caller must keep temps
  // alive until helm has finished, or the paths listed here would name deleted files.
  std::vector<std::string> args;
  for (const yaml::Value& entry : rel.values) {
    if (entry.IsString()) {
      args.push_back("--values=" + entry.AsString());
      continue;
    }
    auto file = TempValuesFile::Create(ValuesText(entry));
    if (!file) {
      return errors::Unexpected(
          errors::Wrap(fmt::format("failed to write the values of release {}", text::Quote(rel.name)), file.error()));
    }
    args.push_back("--values=" + file->Path());
    // The path was read before this move, which leaves *file without its contents.
    temps.push_back(std::move(*file));
  }
  // Helm types every --set value itself (true, 7, null ...), quoted or not in
  // the document: manifests write 'false' for a boolean chart value.
  for (const SetValue& set : rel.set) {
    // Only the value is escaped. The name is passed as written, so helm still reads dots in it as
    // nesting: "image.tag" sets tag inside image.
    args.push_back("--set=" + set.name + "=" + EscapeSetValue(scalarText(set.value)));
  }
  return args;
}

// The arguments after head that template and diff give helm for a release:
// its version, namespace, values and the chart's repository flags.
errors::Result<std::vector<std::string>> renderArgs(std::vector<std::string> args, const Release& rel,
                                                    const Chart& chart, std::vector<TempValuesFile>& temps) {
  // An empty version or namespace adds no flag, which leaves the choice to helm.
  if (!rel.version.empty()) args.push_back("--version=" + rel.version);
  if (!rel.namespace_.empty()) args.push_back("--namespace=" + rel.namespace_);
  auto values = valueArgs(rel, temps);
  if (!values) return errors::Unexpected(values.error());
  args.insert(args.end(), values->begin(), values->end());
  args.insert(args.end(), chart.flags.begin(), chart.flags.end());
  return args;
}

// Values files that cannot be read fail the run before anything is changed.
errors::Result<void> checkValuesFiles(const Document& doc) {
  // Load has made these paths absolute already. Releases marked installed: false are checked too,
  // although their deletion uses no values.
  for (const Release& rel : doc.releases) {
    for (const yaml::Value& entry : rel.values) {
      if (!entry.IsString()) continue;
      if (auto opened = platform::fs::OpenRegular(entry.AsString()); !opened) {
        return errors::Unexpected(
            errors::Wrap(fmt::format("release {}: cannot read values file", text::Quote(rel.name)), opened.error()));
      }
    }
  }
  return {};
}

// A release marked installed: false may lack a chart, since uninstalling needs just its name.
errors::Result<void> checkCharts(const Document& doc) {
  for (const Release& rel : doc.releases) {
    if (installed(rel) && rel.chart.empty()) {
      return errors::Unexpected(fmt::format("release {} has no chart", text::Quote(rel.name)));
    }
  }
  return {};
}

// What a command checks of the files it will hand to helm.
enum class FileChecks { None, Charts, ChartsAndValues };

// The document a command works on, and its releases ordered by needs.
struct Prepared {
  Document doc;
  // Holds positions in doc.releases, not pointers, so it stays valid when the document is moved
  // but not if the releases are reordered.
  std::vector<std::vector<std::size_t>> needs;
};

// The prologue every command over the document shares: load it, order its
// releases by needs, then check what the command will give helm.
errors::Result<Prepared> prepare(const Engine& engine, FileChecks checks) {
  auto doc = engine.Load();
  if (!doc) return std::unexpected(doc.error());
  // Done for every command that calls prepare, so needs that cannot be resolved fail Template and
  // Diff as well, although those two do not use the order.
  auto needs = ResolveNeeds(doc->releases);
  if (!needs) return std::unexpected(needs.error());
  if (checks != FileChecks::None) {
    if (auto r = checkCharts(*doc); !r) return std::unexpected(r.error());
  }
  if (checks == FileChecks::ChartsAndValues) {
    if (auto r = checkValuesFiles(*doc); !r) return std::unexpected(r.error());
  }
  return Prepared{std::move(*doc), std::move(*needs)};
}

// The steady clock keeps the duration right when the system time is changed during a run.
double secondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

json releaseFields(const Release& rel) { return json{{"release", rel.name}, {"namespace", rel.namespace_}}; }

// The end of one helm run for a release: its failure as "failed to <verb>
// release NAME in namespace NS", else its output echoed and `done` logged
// with the run's duration.
errors::Result<void> finishRun(Operation& op, const Release& rel, const std::vector<std::string>& args,
                               const HelmRun& run, std::string_view verb, std::string_view done,
                               std::chrono::steady_clock::time_point start) {
  // The output of a failed run is not echoed; the run goes into the error instead.
  if (run.failure) {
    return errors::Unexpected(op.failure(fmt::format("failed to {} release {} in namespace {}", verb,
                                                     text::Quote(rel.name), text::Quote(rel.namespace_)),
                                         args, run));
  }
  op.echo(run);
  json fields = releaseFields(rel);
  fields["duration"] = secondsSince(start);
  op.log().Info(done, fields);
  return {};
}

// Removes a release; one that is not installed counts as removed.
errors::Result<void> deleteRelease(Operation& op, const Release& rel, bool wait, std::int64_t timeout,
                                   const std::string& cascade) {
  // Used by Destroy and, for releases marked installed: false, by syncRelease. The caller has
  // already merged its options with the document's defaults, so wait and timeout are final here.
  std::vector<std::string> args = {"uninstall", rel.name};
  if (!rel.namespace_.empty()) args.push_back("--namespace=" + rel.namespace_);
  if (wait) args.push_back("--wait");
  // The timeout accompanies --wait only: wait with 300 gives --timeout=300s, while 300 without
  // wait adds nothing.
  if (wait && timeout > 0) args.push_back(fmt::format("--timeout={}s", timeout));
  if (!cascade.empty()) args.push_back("--cascade=" + cascade);
  auto kube = op.kubeArgs();
  args.insert(args.end(), kube.begin(), kube.end());
  // The stop may have come while this task was being set up.
  if (op.stopped()) return errors::Unexpected(ErrNotStarted);
  op.log().Info("Deleting release", releaseFields(rel));
  auto start = std::chrono::steady_clock::now();
  HelmRun run = op.helm().Run(args);
  // Recognised by helm's own wording on standard error. This makes deletion repeatable: a second
  // destroy succeeds, and a sync may keep a release marked installed: false for good. If the
  // wording differed, the missing release would be reported as a failure.
  if (run.failure && run.err.find("release: not found") != std::string::npos) {
    op.log().Info("Release is not installed", releaseFields(rel));
    return {};
  }
  return finishRun(op, rel, args, run, "delete", "Release deleted", start);
}

// Brings one release to the state the document asks for; Sync runs it as a task. A setting of the
// release goes before the one in helmDefaults, and the arguments are complete before the last test
// for a stop.
errors::Result<void> syncRelease(Operation& op, const Release& rel, const SyncOptions& so, const HelmVersion& version) {
  const HelmDefaults& defaults = op.doc().helmDefaults;
  // A release marked installed: false is removed as destroy removes it: the
  // document's deleteWait holds for every deletion, and a sync asked to wait
  // waits for its deletions too.
  if (!installed(rel)) return deleteRelease(op, rel, so.wait || defaults.deleteWait, defaults.deleteTimeout, "");
  Chart chart = resolveChart(op, rel);
  // With --install the same command serves a release that does not exist yet.
  std::vector<std::string> args = {"upgrade", "--install", rel.name, chart.ref};
  if (!rel.version.empty()) args.push_back("--version=" + rel.version);
  if (!rel.namespace_.empty()) {
    args.push_back("--namespace=" + rel.namespace_);
    // The release decides, then helmDefaults, and if neither says anything the namespace is
    // created. Without a namespace in the document there is none to create.
    if (rel.createNamespace.value_or(defaults.createNamespace.value_or(true))) args.push_back("--create-namespace");
  }
  // A timeout of 0 on the release still overrides the default: 0 against a default of 600 sends no
  // flag, so helm's own timeout applies and not 600s.
  std::int64_t timeout = rel.timeout.value_or(defaults.timeout);
  if (timeout > 0) args.push_back(fmt::format("--timeout={}s", timeout));
  if (rel.atomic.value_or(defaults.atomic)) {
    // Helm 4 renamed this flag, and likewise --force below, so the name follows the installed
    // major version.
    args.push_back(version.major >= 4 ? "--rollback-on-failure" : "--atomic");
  }
  // The caller's option can switch waiting on but not off: with so.wait set, even a release that
  // says wait: false is waited for. Waiting for jobs works the same way.
  if (so.wait || rel.wait.value_or(defaults.wait)) args.push_back("--wait");
  if (so.waitForJobs || rel.waitForJobs.value_or(defaults.waitForJobs)) args.push_back("--wait-for-jobs");
  if (so.noHooks) args.push_back("--no-hooks");
  if (defaults.force) args.push_back(version.major >= 4 ? "--force-replace" : "--force");
  if (defaults.cleanupOnFail) args.push_back("--cleanup-on-fail");
  if (defaults.verify) args.push_back("--verify");
  // Must live until helm has run, because the arguments name the files it owns.
  std::vector<TempValuesFile> temps;
  auto values = valueArgs(rel, temps);
  if (!values) return errors::Unexpected(values.error());
  args.insert(args.end(), values->begin(), values->end());
  args.insert(args.end(), chart.flags.begin(), chart.flags.end());
  // Free arguments follow the generated ones, the document's before the caller's, and the cluster
  // flags come last. Helm takes the last value of a repeated single-value flag, so syncArgs can
  // override the document, while a cluster chosen through kubeArgs stands.
  args.insert(args.end(), defaults.args.begin(), defaults.args.end());
  for (std::string& a : SplitArgs(so.syncArgs)) args.push_back(std::move(a));
  auto kube = op.kubeArgs();
  args.insert(args.end(), kube.begin(), kube.end());

  json fields = releaseFields(rel);
  fields["chart"] = rel.chart;
  fields["version"] = rel.version;
  // The stop may have come while this task was being set up.
  if (op.stopped()) return errors::Unexpected(ErrNotStarted);
  op.log().Info("Upgrading release", fields);
  auto start = std::chrono::steady_clock::now();
  HelmRun run = op.helm().Run(args);
  // Removes the temporary values files as soon as helm no longer needs them, before the outcome is
  // handled.
  temps.clear();
  return finishRun(op, rel, args, run, "upgrade", "Release upgraded", start);
}

// The failures of the tasks, in document order, as one error; once the
// operation was stopped, followed by the releases it left undone.
errors::Result<void> collect(const Operation& op, const std::vector<TaskOutcome>& outcomes, std::string_view verb) {
  // The position of an outcome is the index of its release, which is how a task that did not run
  // gets its name back.
  std::vector<errors::Error> failures;
  std::vector<const Release*> notRun;
  for (std::size_t i = 0; i < outcomes.size(); ++i) {
    const TaskOutcome& o = outcomes[i];
    if (o.state == TaskState::Failed && o.error) failures.push_back(*o.error);
    if (o.state == TaskState::NotRun) notRun.push_back(&op.doc().releases[i]);
  }
  // Releases that did not run are named only after a stop. A stop that arrives once all of them
  // have run adds no error, so the command still succeeds.
  if (op.stopped() && !notRun.empty()) failures.push_back(leftUndone(verb, notRun));
  if (failures.empty()) return {};
  // A single failure is returned as it is, without being wrapped in a joined error.
  if (failures.size() == 1) return errors::Unexpected(failures[0]);
  return errors::Unexpected(errors::Join(failures));
}

// Reads the table printed by "helm plugin list" and keeps the first word of a line, the plugin's
// name. Blank lines are skipped, and so is the first row that begins with NAME; output without
// that heading is read correctly too.
errors::Result<std::set<std::string>> installedPlugins(Operation& op) {
  std::vector<std::string> args = {"plugin", "list"};
  HelmRun run = op.helm().Run(args);
  if (run.failure) return errors::Unexpected(op.failure("failed to list helm plugins", args, run));
  std::set<std::string> names;
  std::istringstream lines(run.out);
  std::string line;
  bool header = true;
  while (std::getline(lines, line)) {
    std::istringstream words(line);
    std::string name;
    if (!(words >> name)) continue;
    if (header && name == "NAME") {
      header = false;
      continue;
    }
    names.insert(name);
  }
  return names;
}

}  // namespace

std::string_view EngineVersion() { return "v0.1.0"; }

std::string EngineInfo() { return "V1 mode: true\nYAML library: yaml-cpp\n"; }

Engine::Engine(GlobalOptions options) : options_(std::move(options)) {}

// Reads the document afresh on each call and keeps nothing in the engine. The steps depend on
// their order: parse, validate the text as written, then resolve paths against the working
// directory.
errors::Result<Document> Engine::Load() const {
  // Refused instead of ignored, so that a caller does not believe the values had an effect.
  if (!options_.setValues.empty()) {
    return errors::Unexpected("state values are not supported: documents cannot refer to them");
  }
  std::string path = options_.file.empty() ? "helmfile.yaml" : options_.file;
  auto content = platform::fs::ReadFile(path);
  if (!content) return errors::Unexpected(errors::Wrap("failed to read document", content.error()));
  auto doc = ParseDocument(*content, path);
  if (!doc) return doc;
  if (auto r = validate(*doc); !r) return errors::Unexpected(errors::Wrap(path, r.error()));
  // The error_code form turns a working directory that no longer exists into an ordinary error
  // instead of an exception.
  std::error_code ec;
  fs::path cwd = fs::current_path(ec);
  if (ec) return errors::Unexpected(fmt::format("failed to get the working directory: {}", ec.message()));
  resolvePaths(*doc, cwd);
  return doc;
}

// Upgrades or installs the releases, needed ones first, and deletes those marked installed: false.
// An empty document succeeds without helm being run at all.
errors::Result<void> Engine::Sync(const SyncOptions& options) {
  auto prepared = prepare(*this, FileChecks::ChartsAndValues);
  if (!prepared) return errors::Unexpected(prepared.error());
  // Only the document is moved out; prepared->needs is still used below, and its indexes fit the
  // moved list.
  Operation op(options_, std::move(prepared->doc));
  if (op.doc().releases.empty()) {
    op.log().Info("No releases to sync");
    return {};
  }
  if (op.stopped()) return errors::Unexpected(leftUndone("upgraded", releasesFrom(op.doc())));
  auto version = op.requireHelm();
  if (!version) return errors::Unexpected(version.error());
  if (auto r = setupRepositories(op); !r) return r;
  // Tested again because setupRepositories reports success when it is stopped halfway.
  if (op.stopped()) return errors::Unexpected(leftUndone("upgraded", releasesFrom(op.doc())));
  // The tasks capture op, options and version by reference, so these must stay in place until
  // RunOrdered returns. Failures of single releases come back in the outcomes and are put together
  // by collect.
  auto outcomes = RunOrdered(
      prepared->needs, options.concurrency,
      [&](std::size_t i) { return syncRelease(op, op.doc().releases[i], options, *version); }, options_.stop);
  if (!outcomes) return errors::Unexpected(outcomes.error());
  return collect(op, *outcomes, "upgraded");
}

// The same as Sync: no diff is made first to find out which releases changed.
errors::Result<void> Engine::Apply(const ApplyOptions& options) { return Sync(options); }

// Deletes all releases of the document, including those marked installed: false. Uninstalling
// needs no chart, so skipCharts leaves out the chart check, the helm version check and the
// repository setup together.
errors::Result<void> Engine::Destroy(const DestroyOptions& options) {
  auto prepared = prepare(*this, options.skipCharts ? FileChecks::None : FileChecks::Charts);
  if (!prepared) return errors::Unexpected(prepared.error());
  Operation op(options_, std::move(prepared->doc));
  if (op.doc().releases.empty()) {
    op.log().Info("No releases to delete");
    return {};
  }
  if (!options.skipCharts) {
    if (op.stopped()) return errors::Unexpected(leftUndone("deleted", releasesFrom(op.doc())));
    auto version = op.requireHelm();
    if (!version) return errors::Unexpected(version.error());
    if (auto r = setupRepositories(op); !r) return r;
  }
  if (op.stopped()) return errors::Unexpected(leftUndone("deleted", releasesFrom(op.doc())));
  const HelmDefaults& defaults = op.doc().helmDefaults;
  bool wait = options.deleteWait || defaults.deleteWait;
  // Only a positive option replaces the document's timeout: 0 with a default of 300 gives 300.
  std::int64_t timeout = options.deleteTimeout > 0 ? options.deleteTimeout : defaults.deleteTimeout;
  // The order is reversed so that a release goes before those it needs: if "web" needs "db", "web"
  // is deleted first and does not lose its database while running.
  auto outcomes = RunOrdered(
      Reverse(prepared->needs), options.concurrency,
      [&](std::size_t i) { return deleteRelease(op, op.doc().releases[i], wait, timeout, options.cascade); },
      options_.stop);
  if (!outcomes) return errors::Unexpected(outcomes.error());
  return collect(op, *outcomes, "deleted");
}

// Renders the installed releases one by one in document order. The first failure ends the command,
// by which time the output of earlier releases has already been emitted.
errors::Result<void> Engine::Template(const TemplateOptions& options) {
  auto prepared = prepare(*this, FileChecks::ChartsAndValues);
  if (!prepared) return errors::Unexpected(prepared.error());
  Operation op(options_, std::move(prepared->doc));
  if (auto r = setupRepositories(op); !r) return r;
  for (std::size_t i = 0; i < op.doc().releases.size(); ++i) {
    const Release& rel = op.doc().releases[i];
    if (!installed(rel)) continue;
    // This test also catches a stop during setupRepositories. The list starts at the current
    // release, as it has not been rendered yet.
    if (op.stopped()) return errors::Unexpected(leftUndone("rendered", releasesFrom(op.doc(), i, true)));
    Chart chart = resolveChart(op, rel);
    // Belongs to one pass of the loop, so the temporary files of a release are gone before the
    // next one starts.
    std::vector<TempValuesFile> temps;
    auto rendered = renderArgs({"template", rel.name, chart.ref}, rel, chart, temps);
    if (!rendered) return errors::Unexpected(rendered.error());
    std::vector<std::string>& args = *rendered;
    if (options.includeCRDs) args.push_back("--include-crds");
    if (options.skipTests) args.push_back("--skip-tests");
    for (std::string& a : SplitArgs(options.args)) args.push_back(std::move(a));
    op.log().Debug("Rendering release", releaseFields(rel));
    HelmRun run = op.helm().Run(args);
    if (run.failure) {
      return errors::Unexpected(op.failure(fmt::format("failed to render release {}", text::Quote(rel.name)), args, run));
    }
    op.emit(run.out);
  }
  return {};
}

// Compares the installed releases with the cluster, one by one in document order, and ends at the
// first failure. The plugin is looked for before repositories are set up, so a missing plugin
// changes nothing in helm's configuration.
errors::Result<void> Engine::Diff(const DiffOptions& options) {
  auto prepared = prepare(*this, FileChecks::ChartsAndValues);
  if (!prepared) return errors::Unexpected(prepared.error());
  Operation op(options_, std::move(prepared->doc));
  if (op.stopped()) return errors::Unexpected(leftUndone("diffed", releasesFrom(op.doc(), 0, true)));
  auto plugins = installedPlugins(op);
  if (!plugins) return errors::Unexpected(plugins.error());
  if (!plugins->contains("diff")) {
    return errors::Unexpected(
        "the helm-diff plugin is not installed: diff needs it (install it with \"helm plugin install\")");
  }
  if (auto r = setupRepositories(op); !r) return r;
  for (std::size_t i = 0; i < op.doc().releases.size(); ++i) {
    const Release& rel = op.doc().releases[i];
    if (!installed(rel)) continue;
    if (op.stopped()) return errors::Unexpected(leftUndone("diffed", releasesFrom(op.doc(), i, true)));
    Chart chart = resolveChart(op, rel);
    std::vector<TempValuesFile> temps;
    // With --allow-unreleased the plugin shows a release that is not in the cluster yet as new
    // instead of failing on it.
    auto rendered = renderArgs({"diff", "upgrade", rel.name, chart.ref, "--allow-unreleased"}, rel, chart, temps);
    if (!rendered) return errors::Unexpected(rendered.error());
    std::vector<std::string>& args = *rendered;
    if (options.suppressSecrets) args.push_back("--suppress-secrets");
    // Zero is a real value and is passed on as --context=0; a negative number leaves the plugin's
    // own default.
    if (options.context >= 0) args.push_back(fmt::format("--context={}", options.context));
    for (std::string& a : SplitArgs(options.args)) args.push_back(std::move(a));
    // Unlike Template, a diff reads the cluster's state, so it needs the same cluster flags as
    // Sync.
    auto kube = op.kubeArgs();
    args.insert(args.end(), kube.begin(), kube.end());
    HelmRun run = op.helm().Run(args);
    if (run.failure) {
      return errors::Unexpected(op.failure(fmt::format("failed to diff release {}", text::Quote(rel.name)), args, run));
    }
    op.emit(run.out);
  }
  return {};
}

// Checks the installation only and reads no document, hence the empty one given to the operation.
// It installs nothing: it reports what it finds.
errors::Result<void> Engine::Init(const InitOptions&) {
  Operation op(options_, Document{});
  // Looking up the binary first separates a helm that is absent from one that fails to report its
  // version.
  auto path = process::LookPath(options_.helmBinary);
  if (!path) return errors::Unexpected(errors::Wrap("helm is not available", path.error()));
  auto version = op.helm().Version();
  if (!version) return errors::Unexpected(version.error());
  auto minimum = ParseHelmVersion(kMinimumHelmVersion);
  // Tuples compare major, then minor, then patch as numbers, so 3.9.4 ranks below 3.10.0, which a
  // comparison of the texts would get wrong.
  if (std::tie(version->major, version->minor, version->patch) <
      std::tie(minimum->major, minimum->minor, minimum->patch)) {
    return errors::Unexpected(fmt::format("helm {} is too old: version {} or later is required", version->text,
                                          kMinimumHelmVersion));
  }
  op.log().Info("Helm is installed", {{"path", *path}, {"version", version->text}});
  if (op.stopped()) return errors::Unexpected(context::Canceled());
  auto plugins = installedPlugins(op);
  if (!plugins) return errors::Unexpected(plugins.error());
  for (const std::string& name : *plugins) op.log().Info("Helm plugin is installed", {{"plugin", name}});
  // Only a warning, since the other commands work without the plugin; Diff itself refuses to run.
  if (!plugins->contains("diff")) {
    op.log().Warn("Helm plugin is not installed; diff needs it", {{"plugin", "diff"}});
  }
  return {};
}

}  // namespace zelctl::platform::helmfile

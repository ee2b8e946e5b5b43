// A stand-in for the `helm` program, put first on PATH by tests.
//
// It answers the commands zelctl and its engine run, keeps installed
// releases as files in a directory, and records every call. Environment:
//   FAKE_HELM_STATE          directory of the release store (required for
//                            upgrade, uninstall, list, repo add)
//   FAKE_HELM_LOG            file that gets one JSON line per call:
//                            {"args":[...],"start_ns":N,"end_ns":N,"pid":N,
//                             "stdin":"..." (only with --password-stdin),
//                             "values":[{"path","exists","mode","content"}],
//                             "sigblk":"HEX","sigign":"HEX"} (the signals
//                             blocked and ignored as the call started)
//   FAKE_HELM_VERSION        "v3" (default), "v4", or a full version text
//   FAKE_HELM_FAIL_RELEASE   a release whose upgrade/uninstall/template fails
//   FAKE_HELM_FAIL_STDERR    what that failure prints on standard error
//   FAKE_HELM_SIGINT_RELEASE a release whose upgrade dies by SIGINT
//   FAKE_HELM_FAIL_COMMAND   a command ("list", "repo", ...) that fails
//   FAKE_HELM_LIST_OUTPUT    printed by `list` in place of the real listing
//   FAKE_HELM_NOTES          printed by a successful upgrade after its own
//                            lines, as a chart's notes are
//   FAKE_HELM_DELAY_MS       sleep this long in upgrade and uninstall
//   FAKE_HELM_PAUSE          a call that waits until a signal ends it: a
//                            command ("list"), or "upgrade:NAME" and
//                            "uninstall:NAME" for one release
//   FAKE_HELM_PAUSED         file that gets the pid of a paused call, one
//                            line each, once it waits
//   FAKE_HELM_HOLD           a call, named as for FAKE_HELM_PAUSE, the first
//                            of which waits until the file FAKE_HELM_GO
//                            exists and then does its work; the others do not
//   FAKE_HELM_HELD           file that the held call makes, holding its pid,
//                            once it waits (required with FAKE_HELM_HOLD)
//   FAKE_HELM_GO             the file that lets the held call go on
//   FAKE_HELM_STARTED        file that gets a line "PID COMMAND" for every
//                            call as it starts
//   FAKE_HELM_PLUGINS        installed plugins, "diff=3.9.0,secrets=4.0.0"
//   FAKE_HELM_WATCH_DIR      a directory whose files each call records as
//                            they are while it runs, under "watched":
//                            [{"name","mode","content"}] (what a caller has
//                            in its temporary directory while helm works)
// Times in the log are CLOCK_MONOTONIC nanoseconds, comparable between calls.

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

std::string env(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

long long monotonicNs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<long long>(ts.tv_sec) * 1000000000LL + ts.tv_nsec;
}

bool isV4() {
  std::string v = env("FAKE_HELM_VERSION");
  return v == "v4" || v.rfind("v4.", 0) == 0;
}

std::string versionText() {
  std::string v = env("FAKE_HELM_VERSION");
  if (v.empty() || v == "v3") return "v3.17.3+ge4da497";
  if (v == "v4") return "v4.0.1+g2ea3e5c";
  return v;
}

// Flags that take a value, as helm's parser knows them.
const std::set<std::string> kValueFlags = {
    "--version", "--namespace", "-n", "--labels", "--values", "-f", "--set", "--set-string",
    "--set-file", "--set-json", "--set-literal", "--timeout", "--kubeconfig", "--kube-context",
    "--description", "--username", "--password", "--ca-file", "--cert-file", "--key-file",
    "--registry-config", "--repository-config", "--repository-cache", "--output", "-o",
    "--selector", "-l", "--filter", "--cascade", "--post-renderer", "--history-max", "--max",
    "--kube-apiserver", "--kube-token", "--kube-as-user", "--burst-limit", "--qps"};

const std::set<std::string> kBoolFlags = {
    "--install", "-i", "--wait", "--wait-for-jobs", "--no-hooks", "--create-namespace", "--verify",
    "--reset-values", "--reuse-values", "--devel", "--skip-crds", "--cleanup-on-fail",
    "--all-namespaces", "-A", "--password-stdin", "--force-update", "--insecure-skip-tls-verify",
    "--pass-credentials", "--short", "--debug", "--include-crds", "--keep-history",
    "--ignore-not-found", "--dependency-update", "--plain-http", "--skip-schema-validation"};

struct Args {
  std::vector<std::string> positional;
  std::multimap<std::string, std::string> flags;  // "--x" -> value ("true" for booleans)
  std::optional<std::string> error;

  std::string get(const std::string& a, const std::string& b = "") const {
    auto it = flags.find(a);
    if (it == flags.end() && !b.empty()) it = flags.find(b);
    return it == flags.end() ? "" : it->second;
  }
  bool has(const std::string& name) const { return flags.count(name) > 0; }
  std::vector<std::string> all(const std::string& a, const std::string& b = "") const {
    std::vector<std::string> out;
    for (const auto& [k, v] : flags) {
      if (k == a || (!b.empty() && k == b)) out.push_back(v);
    }
    return out;
  }
};

bool knownBool(const std::string& name) {
  if (name == "--atomic") return !isV4();
  if (name == "--rollback-on-failure") return isV4();
  // Helm 4 renamed --force; the old name only warns there, but we never send it.
  if (name == "--force") return !isV4();
  if (name == "--force-replace") return isV4();
  // `version --client`: helm 4 knows only its own version.
  if (name == "--client") return !isV4();
  return kBoolFlags.count(name) > 0;
}

Args parse(const std::vector<std::string>& argv, size_t from) {
  Args a;
  for (size_t i = from; i < argv.size(); ++i) {
    const std::string& arg = argv[i];
    if (arg == "--") {
      a.positional.insert(a.positional.end(), argv.begin() + static_cast<long>(i) + 1, argv.end());
      break;
    }
    if (arg.size() < 2 || arg[0] != '-') {
      a.positional.push_back(arg);
      continue;
    }
    std::string name = arg, value;
    bool has_value = false;
    if (auto eq = arg.find('='); eq != std::string::npos) {
      name = arg.substr(0, eq);
      value = arg.substr(eq + 1);
      has_value = true;
    }
    if (kValueFlags.count(name)) {
      if (!has_value) {
        if (i + 1 >= argv.size()) {
          a.error = "flag needs an argument: " + name;
          return a;
        }
        value = argv[++i];
      }
      a.flags.emplace(name, value);
    } else if (knownBool(name)) {
      a.flags.emplace(name, has_value ? value : "true");
    } else {
      a.error = "unknown flag: " + name;
      return a;
    }
  }
  return a;
}

struct Call {
  json record = json::object();
  int exit_code = 0;

  void log() {
    std::string path = env("FAKE_HELM_LOG");
    if (path.empty()) return;
    record["end_ns"] = monotonicNs();
    std::string line = record.dump() + "\n";
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0) return;
    [[maybe_unused]] auto n = ::write(fd, line.data(), line.size());
    ::close(fd);
  }
};

int fail(const std::string& message) {
  std::cerr << "Error: " << message << "\n";
  return 1;
}

fs::path stateDir() {
  std::string dir = env("FAKE_HELM_STATE");
  if (dir.empty()) {
    std::cerr << "fake helm: FAKE_HELM_STATE is not set\n";
    std::exit(2);
  }
  fs::create_directories(dir);
  return dir;
}

fs::path releaseFile(const std::string& ns, const std::string& name) {
  return stateDir() / ("release_" + ns + "_" + name + ".json");
}

std::optional<json> readJson(const fs::path& p) {
  std::ifstream in(p);
  if (!in) return std::nullopt;
  try {
    return json::parse(in);
  } catch (const json::exception&) {
    return std::nullopt;
  }
}

void writeJson(const fs::path& p, const json& j) {
  fs::path tmp = p;
  tmp += ".tmp" + std::to_string(::getpid());
  std::ofstream(tmp) << j.dump(2);
  fs::rename(tmp, p);
}

// The time as helm prints it: Go's time.Time text.
std::string updatedNow() {
  auto now = std::chrono::system_clock::now();
  auto secs = std::chrono::time_point_cast<std::chrono::seconds>(now);
  long nanos = static_cast<long>((now - secs) / std::chrono::nanoseconds(1));
  time_t t = std::chrono::system_clock::to_time_t(secs);
  tm utc{};
  gmtime_r(&t, &utc);
  char buf[64];
  strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &utc);
  std::string out = buf;
  if (nanos != 0) {
    char frac[16];
    std::snprintf(frac, sizeof frac, ".%09ld", nanos);
    std::string f = frac;
    while (f.back() == '0') f.pop_back();
    out += f;
  }
  return out + (isV4() ? " +0000 +0000" : " +0000 UTC");
}

std::map<std::string, std::string> parseLabels(const std::string& text) {
  std::map<std::string, std::string> out;
  std::stringstream ss(text);
  std::string item;
  while (std::getline(ss, item, ',')) {
    auto eq = item.find('=');
    if (eq == std::string::npos) continue;
    out[item.substr(0, eq)] = item.substr(eq + 1);
  }
  return out;
}

std::string chartName(const std::string& ref) {
  auto slash = ref.rfind('/');
  return slash == std::string::npos ? ref : ref.substr(slash + 1);
}

void delay() {
  std::string ms = env("FAKE_HELM_DELAY_MS");
  if (!ms.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(std::atol(ms.c_str())));
}

// Prints the configured failure of the release and returns helm's status.
int releaseFailure(const std::string& name, const std::string& verb) {
  std::string text = env("FAKE_HELM_FAIL_STDERR");
  if (text.empty()) {
    text = "Error: " + verb + " FAILED: release " + name +
           " failed: 2 errors occurred:\n\t* fake failure one\n\t* fake failure two\n\n";
  }
  std::cerr << text;
  return 1;
}

void recordValues(Call& call, const Args& a) {
  json values = json::array();
  for (const auto& path : a.all("--values", "-f")) {
    json v = {{"path", path}};
    struct stat st {};
    v["exists"] = ::stat(path.c_str(), &st) == 0;
    if (v["exists"]) {
      char mode[8];
      std::snprintf(mode, sizeof mode, "%04o", st.st_mode & 07777);
      v["mode"] = mode;
      std::ifstream in(path);
      std::ostringstream content;
      content << in.rdbuf();
      v["content"] = content.str();
    }
    values.push_back(v);
  }
  call.record["values"] = values;
}

void recordWatched(Call& call) {
  std::string dir = env("FAKE_HELM_WATCH_DIR");
  if (dir.empty()) return;
  json files = json::array();
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(dir, ec)) {
    struct stat st {};
    if (::lstat(entry.path().c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    char mode[8];
    std::snprintf(mode, sizeof mode, "%04o", st.st_mode & 07777);
    std::ifstream in(entry.path());
    std::ostringstream content;
    content << in.rdbuf();
    files.push_back({{"name", entry.path().filename().string()}, {"mode", mode}, {"content", content.str()}});
  }
  call.record["watched"] = files;
}

bool repoKnown(const std::string& chart) {
  if (chart.rfind("oci://", 0) == 0 || chart.find('/') == std::string::npos) return true;
  if (chart[0] == '/' || chart[0] == '.' || fs::exists(chart)) return true;
  std::string repo = chart.substr(0, chart.find('/'));
  return fs::exists(stateDir() / ("repo_" + repo + ".json"));
}

int upgrade(Call& call, const Args& a) {
  if (a.positional.size() != 2) return fail("\"helm upgrade\" requires 2 arguments");
  if (!a.has("--install") && !a.has("-i")) return fail("fake helm supports only upgrade --install");
  const std::string& name = a.positional[0];
  const std::string& chart = a.positional[1];
  recordValues(call, a);
  if (name == env("FAKE_HELM_SIGINT_RELEASE")) {
    call.record["signal"] = "SIGINT";
    call.log();
    ::raise(SIGINT);
    return 130;  // only when SIGINT is blocked or ignored
  }
  delay();
  if (name == env("FAKE_HELM_FAIL_RELEASE")) return releaseFailure(name, "UPGRADE");
  for (const auto& v : call.record["values"]) {
    if (!v["exists"].get<bool>()) {
      return fail("open " + v["path"].get<std::string>() + ": no such file or directory");
    }
  }
  if (!repoKnown(chart)) return fail("repo " + chart.substr(0, chart.find('/')) + " not found");
  std::string ns = a.get("--namespace", "-n");
  if (ns.empty()) ns = "default";
  std::string version = a.get("--version");
  if (version.empty()) version = "0.1.0";
  fs::path file = releaseFile(ns, name);
  json rel = readJson(file).value_or(json::object());
  int revision = rel.value("revision_number", 0) + 1;
  std::map<std::string, std::string> labels = rel.value("labels", std::map<std::string, std::string>{});
  for (const auto& l : a.all("--labels")) {
    for (const auto& [k, v] : parseLabels(l)) labels[k] = v;
  }
  std::string plain_version = version[0] == 'v' ? version.substr(1) : version;
  rel = json{{"name", name},
             {"namespace", ns},
             {"chart", chartName(chart) + "-" + plain_version},
             {"chart_ref", chart},
             {"version", version},
             {"app_version", version},
             {"revision_number", revision},
             {"revision", std::to_string(revision)},
             {"updated", updatedNow()},
             {"status", "deployed"},
             {"labels", labels},
             {"set", a.all("--set")},
             {"set_string", a.all("--set-string")}};
  writeJson(file, rel);
  if (revision == 1) std::cout << "Release \"" << name << "\" does not exist. Installing it now.\n";
  std::cout << "Release \"" << name << "\" has been upgraded. Happy Helming!\n";
  std::cout << env("FAKE_HELM_NOTES");
  return 0;
}

int uninstall(const Args& a) {
  if (a.positional.empty()) return fail("\"helm uninstall\" requires at least 1 argument");
  std::string ns = a.get("--namespace", "-n");
  if (ns.empty()) ns = "default";
  delay();
  for (const auto& name : a.positional) {
    if (name == env("FAKE_HELM_FAIL_RELEASE")) return releaseFailure(name, "UNINSTALL");
    fs::path file = releaseFile(ns, name);
    if (!fs::exists(file)) return fail("uninstall: Release not loaded: " + name + ": release: not found");
    fs::remove(file);
    std::cout << "release \"" << name << "\" uninstalled\n";
  }
  return 0;
}

// One requirement of a label selector: "k==v", "k=v", "k!=v" or "k".
bool selectorMatches(const std::string& selector, const std::map<std::string, std::string>& labels) {
  std::stringstream ss(selector);
  std::string req;
  while (std::getline(ss, req, ',')) {
    if (req.empty()) continue;
    if (auto ne = req.find("!="); ne != std::string::npos) {
      auto it = labels.find(req.substr(0, ne));
      if (it != labels.end() && it->second == req.substr(ne + 2)) return false;
      continue;
    }
    auto eq = req.find('=');
    if (eq == std::string::npos) {
      if (!labels.count(req)) return false;
      continue;
    }
    size_t value_at = (eq + 1 < req.size() && req[eq + 1] == '=') ? eq + 2 : eq + 1;
    auto it = labels.find(req.substr(0, eq));
    if (it == labels.end() || it->second != req.substr(value_at)) return false;
  }
  return true;
}

int list(const Args& a) {
  std::string override_output = env("FAKE_HELM_LIST_OUTPUT");
  if (!override_output.empty()) {
    std::cout << override_output;
    return 0;
  }
  bool all_ns = a.has("--all-namespaces") || a.has("-A");
  std::string ns = a.get("--namespace", "-n");
  if (ns.empty()) ns = "default";
  std::string selector = a.get("--selector", "-l");
  std::vector<json> found;
  for (const auto& entry : fs::directory_iterator(stateDir())) {
    std::string file = entry.path().filename().string();
    if (file.rfind("release_", 0) != 0 || entry.path().extension() != ".json") continue;
    auto rel = readJson(entry.path());
    if (!rel) continue;
    if (!all_ns && (*rel)["namespace"] != ns) continue;
    if (!selectorMatches(selector, rel->value("labels", std::map<std::string, std::string>{}))) continue;
    found.push_back(*rel);
  }
  std::sort(found.begin(), found.end(), [](const json& x, const json& y) {
    return std::make_pair(x["name"].get<std::string>(), x["namespace"].get<std::string>()) <
           std::make_pair(y["name"].get<std::string>(), y["namespace"].get<std::string>());
  });
  std::string output = a.get("--output", "-o");
  if (output == "json") {
    json arr = json::array();
    for (const auto& r : found) {
      arr.push_back({{"name", r["name"]},
                     {"namespace", r["namespace"]},
                     {"revision", r["revision"]},
                     {"updated", r["updated"]},
                     {"status", r["status"]},
                     {"chart", r["chart"]},
                     {"app_version", r["app_version"]}});
    }
    std::cout << arr.dump() << "\n";
    return 0;
  }
  std::cout << "NAME\tNAMESPACE\tREVISION\tUPDATED\tSTATUS\tCHART\tAPP VERSION\n";
  for (const auto& r : found) {
    std::cout << r["name"].get<std::string>() << "\t" << r["namespace"].get<std::string>() << "\t"
              << r["revision"].get<std::string>() << "\t" << r["updated"].get<std::string>() << "\t"
              << r["status"].get<std::string>() << "\t" << r["chart"].get<std::string>() << "\t"
              << r["app_version"].get<std::string>() << "\n";
  }
  return 0;
}

int templateCmd(Call& call, const Args& a) {
  if (a.positional.size() != 2) return fail("\"helm template\" requires 2 arguments");
  const std::string& name = a.positional[0];
  const std::string& chart = a.positional[1];
  recordValues(call, a);
  if (name == env("FAKE_HELM_FAIL_RELEASE")) return releaseFailure(name, "TEMPLATE");
  std::string ns = a.get("--namespace", "-n");
  if (ns.empty()) ns = "default";
  std::cout << "---\n# Source: " << chartName(chart) << "/templates/configmap.yaml\n"
            << "apiVersion: v1\nkind: ConfigMap\nmetadata:\n  name: " << name << "\n  namespace: " << ns
            << "\ndata:\n  chart: \"" << chart << "\"\n  version: \"" << a.get("--version") << "\"\n";
  return 0;
}

std::string readStdin() {
  std::ostringstream content;
  content << std::cin.rdbuf();
  return content.str();
}

int repo(Call& call, const Args& a) {
  if (a.positional.empty()) return fail("repo needs a subcommand");
  if (a.positional[0] == "update") {
    std::cout << "Update Complete. ⎈Happy Helming!⎈\n";
    return 0;
  }
  if (a.positional[0] != "add" || a.positional.size() != 3) return fail("\"helm repo add\" requires 2 arguments");
  if (a.has("--password-stdin")) call.record["stdin"] = readStdin();
  const std::string& name = a.positional[1];
  writeJson(stateDir() / ("repo_" + name + ".json"),
            json{{"name", name}, {"url", a.positional[2]}, {"username", a.get("--username")}});
  std::cout << "\"" << name << "\" has been added to your repositories\n";
  return 0;
}

int registry(Call& call, const Args& a) {
  if (a.positional.size() != 2 || a.positional[0] != "login") return fail("\"helm registry login\" requires 1 argument");
  if (a.has("--password-stdin")) call.record["stdin"] = readStdin();
  std::cerr << "Login Succeeded\n";
  return 0;
}

std::map<std::string, std::string> plugins() {
  std::map<std::string, std::string> out;
  std::stringstream ss(env("FAKE_HELM_PLUGINS"));
  std::string item;
  while (std::getline(ss, item, ',')) {
    auto eq = item.find('=');
    if (!item.empty()) out[item.substr(0, eq)] = eq == std::string::npos ? "1.0.0" : item.substr(eq + 1);
  }
  return out;
}

int plugin(const Args& a) {
  if (a.positional.empty() || (a.positional[0] != "list" && a.positional[0] != "ls")) {
    return fail("fake helm supports only plugin list");
  }
  std::cout << "NAME\tVERSION\tDESCRIPTION\n";
  for (const auto& [name, version] : plugins()) std::cout << name << "\t" << version << "\tfake plugin\n";
  return 0;
}

int diff(const std::vector<std::string>& argv) {
  if (!plugins().count("diff")) return fail("unknown command \"diff\" for \"helm\"");
  std::cout << "fake diff:";
  for (size_t i = 2; i < argv.size(); ++i) std::cout << " " << argv[i];
  std::cout << "\n";
  return 0;
}

int version(const Args& a) {
  std::string v = versionText();
  if (a.has("--short")) {
    std::cout << v << "\n";
  } else {
    std::cout << "version.BuildInfo{Version:\"" << v.substr(0, v.find('+')) << "\", GitCommit:\"fake\"}\n";
  }
  return 0;
}

// Appends line to the file at path, when one is named.
void appendLine(const std::string& path, const std::string& line) {
  if (path.empty()) return;
  const std::string text = line + "\n";
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0) return;
  [[maybe_unused]] auto n = ::write(fd, text.data(), text.size());
  ::close(fd);
}

// The signals this call started with blocked and ignored, as the system
// shows them: what the program that ran helm passed on.
void recordSignals(Call& call) {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with("SigBlk:\t")) call.record["sigblk"] = line.substr(8);
    if (line.starts_with("SigIgn:\t")) call.record["sigign"] = line.substr(8);
  }
}

// Waits for good when FAKE_HELM_PAUSE names this call: tests interrupt the
// program that runs helm here. The pid goes out first, so that a test knows
// when the call is there and which process to look for afterwards.
void pauseIfAsked(Call& call, const std::string& command, const Args& a) {
  const std::string pause = env("FAKE_HELM_PAUSE");
  const std::string release = a.positional.empty() ? "" : a.positional[0];
  if (pause.empty() || (pause != command && pause != command + ":" + release)) return;
  call.record["paused"] = true;
  call.log();
  appendLine(env("FAKE_HELM_PAUSED"), std::to_string(::getpid()));
  for (;;) ::pause();
}

// Holds the first call that FAKE_HELM_HOLD names until the test makes the
// file FAKE_HELM_GO: a step whose end the test decides, whatever the
// scheduling. The first is the one that makes FAKE_HELM_HELD.
void holdIfAsked(Call& call, const std::string& command, const Args& a) {
  const std::string hold = env("FAKE_HELM_HOLD");
  const std::string release = a.positional.empty() ? "" : a.positional[0];
  if (hold.empty() || (hold != command && hold != command + ":" + release)) return;
  const std::string held = env("FAKE_HELM_HELD");
  int fd = ::open(held.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd < 0) return;  // another call is or was the held one
  const std::string pid = std::to_string(::getpid()) + "\n";
  [[maybe_unused]] auto n = ::write(fd, pid.data(), pid.size());
  ::close(fd);
  call.record["held"] = true;
  const fs::path go = env("FAKE_HELM_GO");
  while (!fs::exists(go)) std::this_thread::sleep_for(std::chrono::milliseconds(2));
}

constexpr char kUsage[] =
    "usage: helm COMMAND [flags]\n"
    "The stand-in for helm in zelctl's tests. Commands: version, upgrade, uninstall (delete),\n"
    "list (ls), template, repo, registry, plugin, diff. FAKE_HELM_* variables set what it\n"
    "does (see testing/fake-helm/fake_helm.cpp).\n";

int dispatch(Call& call, const std::vector<std::string>& argv) {
  if (argv.size() < 2) return fail("fake helm needs a command");
  const std::string& command = argv[1];
  if (command == "--help" || command == "-h" || command == "help") {
    std::cout << kUsage;
    return 0;
  }
  if (command == env("FAKE_HELM_FAIL_COMMAND")) return fail("fake helm was told to fail " + command);
  if (command == "diff") return diff(argv);
  Args a = parse(argv, 2);
  if (a.error) return fail(*a.error);
  pauseIfAsked(call, command, a);
  holdIfAsked(call, command, a);
  if (command == "version") return version(a);
  if (command == "upgrade") return upgrade(call, a);
  if (command == "uninstall" || command == "delete") return uninstall(a);
  if (command == "list" || command == "ls") return list(a);
  if (command == "template") return templateCmd(call, a);
  if (command == "repo") return repo(call, a);
  if (command == "registry") return registry(call, a);
  if (command == "plugin") return plugin(a);
  return fail("unknown command \"" + command + "\" for \"helm\"");
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv, argv + argc);
  Call call;
  call.record["args"] = std::vector<std::string>(args.begin() + 1, args.end());
  call.record["pid"] = ::getpid();
  call.record["start_ns"] = monotonicNs();
  recordSignals(call);
  appendLine(env("FAKE_HELM_STARTED"), std::to_string(::getpid()) + " " + (argc > 1 ? args[1] : ""));
  recordWatched(call);
  int code = 0;
  try {
    code = dispatch(call, args);
  } catch (const std::exception& e) {
    code = fail(std::string("fake helm: ") + e.what());
  }
  std::cout.flush();
  call.record["exit"] = code;
  call.log();
  return code;
}

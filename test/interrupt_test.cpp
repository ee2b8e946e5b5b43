// Ctrl+C during every long-running command, at each of its steps: each fake
// peer can be told to hold zelctl at one request or call; once zelctl waits
// there, its process group gets SIGINT as a terminal sends it. Whatever the
// step, zelctl ends with status 1 and the step's own error line, leaves no
// child running, no temporary file, the terminal as it found it, and no
// file or object half-written.
#include <poll.h>
#include <signal.h>
#include <sys/inotify.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "platform/crypto/base64.hpp"
#include "platform/crypto/keys.hpp"
#include "platform/crypto/pem.hpp"
#include "test/harness.hpp"
#include "test/terminal_run.hpp"
#include "testing/fakecontrolplane/fakecontrolplane.hpp"
#include "testing/fakedownloadsite/fakedownloadsite.hpp"
#include "testing/fakedownloadsite/release.hpp"
#include "testing/fakekube/server.hpp"
#include "testing/gpgkey/gpgkey.hpp"

namespace zelctl::test {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using ::testing::IsEmpty;

constexpr char kKey[] = "fake0000-0000-0000-0000-000000000000";
constexpr char kOwnerLabel[] = "zelkor.io/manifest-generator";

long long monotonicNs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<long long>(ts.tv_sec) * 1000000000LL + ts.tv_nsec;
}

// The text of the last error line zelctl logged ("ERR" in the text format).
std::string lastErrorLine(const std::string& output) {
  const std::string tag = "ERR\x1b[0m ";
  const auto at = output.rfind(tag);
  if (at == std::string::npos) return "<no error line>";
  const auto from = at + tag.size();
  return output.substr(from, output.find_first_of("\r\n", from) - from);
}

// Every fake a command may talk to, and the directories an interrupted run
// must leave as they were.
class Rig {
 public:
  Rig() {
    EXPECT_TRUE(cp.Start());
    team = cp.AddTeam("Platform");
    for (const char* d : {"tmp", "work", "helm"}) fs::create_directories(dir.path() / d);
    kubeconfig = dir.Write("kubeconfig", kube.Kubeconfig()).string();
    env = {{"PATH", std::string(FAKE_HELM_DIR) + ":/usr/bin:/bin"},
           {"HOME", dir.path().string()},
           {"TMPDIR", tmp().string()},
           {"TERM", "xterm-256color"},
           // Requests anywhere but here fail at once (see test/harness.cpp).
           {"http_proxy", "http://127.0.0.1:9"},
           {"https_proxy", "http://127.0.0.1:9"},
           {"no_proxy", "127.0.0.1,localhost"},
           {"FAKE_HELM_STATE", (dir.path() / "helm").string()},
           {"FAKE_HELM_LOG", (dir.path() / "helm.jsonl").string()},
           {"FAKE_HELM_PAUSED", (dir.path() / "helm.paused").string()}};
  }

  fs::path tmp() const { return dir.path() / "tmp"; }
  fs::path work() const { return dir.path() / "work"; }

  // {api} and {kubeconfig} stand for the fakes' addresses.
  std::vector<std::string> argv(const std::vector<std::string>& args) const {
    std::vector<std::string> out = {program};
    for (std::string a : args) {
      if (a == "{api}") a = cp.URL();
      if (a == "{kubeconfig}") a = kubeconfig;
      out.push_back(a);
    }
    return out;
  }

  // The calls of the fake helm: arguments, and when each started.
  std::vector<std::pair<std::vector<std::string>, long long>> helmCalls() const {
    std::vector<std::pair<std::vector<std::string>, long long>> calls;
    std::ifstream in(dir.path() / "helm.jsonl");
    for (std::string line; std::getline(in, line);) {
      json j = json::parse(line);
      calls.emplace_back(j.at("args").get<std::vector<std::string>>(), j.at("start_ns").get<long long>());
    }
    return calls;
  }

  // The requests the fakes have seen, for the message of a failed test.
  std::string requestsSeen() const {
    std::string out = "control plane:";
    for (const auto& r : cp.Requests()) out += " " + r.method + " " + r.target;
    out += "\nkubernetes:";
    for (const auto& r : kube.Requests()) out += " " + r.method + " " + r.path;
    return out + "\n";
  }

  // A release of the given owner, installed by an earlier run.
  void installRelease(const std::string& name, const std::string& owner) {
    platform::process::Command cmd;
    cmd.program = std::string(FAKE_HELM_DIR) + "/helm";
    cmd.args = {"upgrade", "--install", name, "./chart", "--namespace=zelkor",
                "--labels=" + std::string(kOwnerLabel) + "=" + owner};
    cmd.env = {{"FAKE_HELM_STATE", env["FAKE_HELM_STATE"]}};
    ASSERT_EQ(RunCommand(std::move(cmd)).status, 0);
  }

  TempDir dir;
  fakecontrolplane::Server cp;
  fakekube::Server kube;
  std::string team;
  std::string kubeconfig;
  std::string program = ZELCTL_BINARY;
  std::map<std::string, std::string> env;
  std::unique_ptr<testutil::FakeDownloadSite> site;
};

// Where a step holds zelctl: how to make a fake hold it there, and how to
// tell that it does.
struct Hold {
  std::function<void(Rig&)> arrange;
  std::function<bool(Rig&)> reached;
};

// A helm call ("list", "upgrade:NAME", "uninstall:NAME") that waits.
Hold helmAt(const std::string& call) {
  return {[call](Rig& rig) { rig.env["FAKE_HELM_PAUSE"] = call; },
          [](Rig& rig) { return !testutil::ReadAll(rig.env["FAKE_HELM_PAUSED"]).empty(); }};
}

// A control-plane request that is not answered, after skip answered ones.
Hold controlPlaneAt(fakecontrolplane::RouteKey route, std::size_t skip = 0) {
  return {[route, skip](Rig& rig) {
            fakecontrolplane::Override held;
            held.delay = std::chrono::hours(1);  // the fake's end ends it
            held.skip = skip;
            rig.cp.SetOverride(route, held);
          },
          [route, skip](Rig& rig) { return rig.cp.Requests(route).size() > skip; }};
}

// A Kubernetes API request that is not answered.
Hold kubeAt(const std::string& method, const std::string& pathEnd) {
  return {[method, pathEnd](Rig& rig) { rig.kube.Hold(method, pathEnd); },
          [](Rig& rig) { return rig.kube.Held() > 0; }};
}

// A download from the site that is not answered.
Hold siteAt(const std::string& path) {
  return {[path](Rig& rig) { rig.site->NeverAnswer(path); },
          [path](Rig& rig) {
            for (const std::string& p : rig.site->Requests()) {
              if (p == path) return true;
            }
            return false;
          }};
}

const fakecontrolplane::RouteKey kUserAccount{"GET", "/v1/useraccounts"};
const fakecontrolplane::RouteKey kTeams{"GET", "/v1/teams"};
const fakecontrolplane::RouteKey kCreateAccount{"POST", "/v1/serviceaccounts"};
const fakecontrolplane::RouteKey kGraphQL{"POST", "/graphql"};

struct Step {
  std::string name;
  Hold hold;
  std::string want;  // the error line; {api}, {kube} and {site} stand for the fakes' addresses
  // Prompted runs: texts to wait for, each with the keys to type then.
  std::vector<std::pair<std::string, std::string>> dialogue = {};
  std::function<void(Rig&)> before = [](Rig&) {};
  std::string detail = "";  // shown after the error line
  // Also accepted in place of want: where a child runs in the foreground,
  // the terminal's SIGINT reaches it and zelctl at once, and the step may
  // end on the child's death before zelctl's own signal thread has run.
  std::string orWant = "";
};

std::string replaceAll(std::string s, const std::string& from, const std::string& to) {
  for (auto at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size())) s.replace(at, from.size(), to);
  return s;
}

// Runs args to each step, interrupts it there, and checks what it leaves;
// whatMustStay checks the command's own files and objects afterwards.
void interruptEachStep(const std::vector<std::string>& args, const std::vector<Step>& steps,
                       const std::function<void(Rig&)>& prepare = [](Rig&) {},
                       const std::function<void(Rig&)>& whatMustStay = [](Rig&) {}) {
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    Rig rig;
    prepare(rig);
    step.before(rig);
    step.hold.arrange(rig);
    const auto workBefore = Entries(rig.work());
    TerminalRun run(rig.argv(args), rig.env, rig.work());
    for (const auto& [text, keys] : step.dialogue) {
      ASSERT_TRUE(run.WaitFor(text)) << run.Output();
      run.Send(keys);
    }
    ASSERT_TRUE(Eventually([&] { return step.hold.reached(rig); })) << "never got there\n" << rig.requestsSeen() << run.Output();
    const long long interruptedAt = monotonicNs();
    run.Interrupt();
    const TerminalRun::End end = run.Wait();

    EXPECT_EQ(end.status, 1) << run.Output();
    std::string want = replaceAll(step.want, "{api}", rig.cp.URL());
    want = replaceAll(want, "{kube}", rig.kube.URL());
    if (rig.site) want = replaceAll(want, "{site}", rig.site->URL());
    const std::string got = lastErrorLine(run.Output());
    if (step.orWant.empty() || got != step.orWant) {
      EXPECT_EQ(got, want) << run.Output();
    }
    const std::string shown = replaceAll(run.Output(), "\r\n", "\n");
    EXPECT_NE(shown.find(step.detail, shown.rfind("ERR\x1b[0m ")), std::string::npos) << run.Output();
    EXPECT_TRUE(end.terminalRestored) << "the terminal's settings changed";
    EXPECT_THAT(end.leftRunning, IsEmpty()) << "children left running";
    // Also a paused helm that left the group.
    std::istringstream paused(testutil::ReadAll(rig.env["FAKE_HELM_PAUSED"]));
    for (pid_t pid = 0; paused >> pid;) {
      EXPECT_FALSE(Running(pid)) << "helm " << pid << " left running";
      if (Running(pid)) ::kill(pid, SIGKILL);  // so that a failing run leaves none
    }
    EXPECT_THAT(Entries(rig.tmp()), IsEmpty()) << "left in TMPDIR";
    EXPECT_EQ(Entries(rig.work()), workBefore) << "left in the working directory";
    for (const auto& [callArgs, startedAt] : rig.helmCalls()) {
      EXPECT_LT(startedAt, interruptedAt) << "helm " << ::testing::PrintToString(callArgs)
                                          << " started after the interrupt";
    }
    whatMustStay(rig);
  }
}

// ---- components kubernetes ----

TEST(CommandInterruptTest, Apply) {
  auto orphan = [](Rig& rig) { rig.installRelease("orphan", "zelctl"); };
  interruptEachStep({"c", "k", "apply", "--cert-manager"},
                    {
                        {"installing", helmAt("upgrade:cert-manager"), "interrupted due to previous errors"},
                        {"listing", helmAt("list"), "signal: interrupt"},
                        {"removing orphans", helmAt("uninstall:orphan"), "interrupted due to previous errors", {},
                         orphan},
                    });
}

TEST(CommandInterruptTest, Delete) {
  interruptEachStep({"c", "k", "delete"},
                    {
                        {"listing", helmAt("list"), "signal: interrupt"},
                        {"uninstalling", helmAt("uninstall:cert-manager"), "interrupted due to previous errors", {},
                         [](Rig& rig) { rig.installRelease("cert-manager", "zelctl"); }},
                    });
}

TEST(CommandInterruptTest, ToolSync) {
  auto manifest = [](Rig& rig) {
    Outcome generated = RunZelctl({"c", "k", "m", "generate", "--cert-manager"});
    ASSERT_EQ(generated.status, 0) << generated.err;
    rig.dir.Write("work/manifest.yaml", generated.out);
  };
  interruptEachStep({"c", "k", "m", "tool", "sync", "--file", "manifest.yaml"},
                    {{"installing", helmAt("upgrade:cert-manager"),
                      "failed to upgrade release \"cert-manager\" in namespace \"zelkor\"", {}, [](Rig&) {},
                      "\nERROR:\n  signal: interrupt\n"}},
                    manifest);
}

// ---- a stop sent to zelctl alone ----

// A helm call that the test lets go on when it chooses (FAKE_HELM_HOLD of
// testing/fake-helm), so that what happens while it runs does not depend
// on the scheduling.
class HeldHelm {
 public:
  HeldHelm(Rig& rig, const std::string& call) : held_(rig.dir.path() / "helm.held"), go_(rig.dir.path() / "helm.go") {
    rig.env["FAKE_HELM_HOLD"] = call;
    rig.env["FAKE_HELM_HELD"] = held_.string();
    rig.env["FAKE_HELM_GO"] = go_.string();
  }
  // Whether the call waits now (its pid written whole).
  bool Reached() const { return testutil::ReadAll(held_).ends_with('\n'); }
  pid_t Pid() const { return Reached() ? std::stoi(testutil::ReadAll(held_)) : -1; }
  void LetGo() const { std::ofstream(go_).put('\n'); }

 private:
  fs::path held_;
  fs::path go_;
};

// Whether the program ends while helm is held, given a moment to: a sound
// one waits for helm however long that takes, a faulty one ends at once.
// The moment is no bound on speed, only the time a fault has to show.
bool endsWhileHelmIsHeld(const TerminalRun& run) {
  return Eventually([&] { return !Running(run.Pid()); }, 300ms);
}

// The fake helm's records of its calls, in the order they ended.
std::vector<json> helmRecords(const Rig& rig) {
  std::vector<json> records;
  std::ifstream in(rig.dir.path() / "helm.jsonl");
  for (std::string line; std::getline(in, line);) records.push_back(json::parse(line));
  return records;
}

void fourReleasesInstalled(Rig& rig) {
  for (const char* name : {"r1", "r2", "r3", "r4"}) rig.installRelease(name, "zelctl");
}

// Four releases, three of which need the first.
const std::vector<std::string> kFourComponents = {"--cert-manager", "--approver-policy", "--trust-manager",
                                                  "--csi-driver"};
const std::string kThreeLeft =
    "\"zelkor/cert-manager-approver-policy\", \"zelkor/cert-manager-csi-driver\", \"zelkor/trust-manager\": "
    "context canceled";

// kill PID, SIGTERM to zelctl alone as a supervisor or a container runtime
// stops it, while helm works on the first of four releases: helm does not
// get it, and its run is let finish and waited for (zelctl says so), but no
// further helm step starts, and the command fails with the interrupt's
// error, naming the releases left undone.
TEST(CommandStopTest, AStopToZelctlAloneStartsNoFurtherHelmStep) {
  struct Case {
    std::string name;
    std::vector<std::string> args;
    std::function<void(Rig&)> prepare;
    std::string held;  // the helm call under way when the stop comes
    std::string want;
    // One usable processor, so that the engine works on one release at a
    // time: the uninstalls, which need nothing, would otherwise all start.
    bool oneProcessor = false;
  };
  auto manifest = [](Rig& rig) {
    std::vector<std::string> args = {"c", "k", "m", "generate"};
    args.insert(args.end(), kFourComponents.begin(), kFourComponents.end());
    Outcome generated = RunZelctl(args);
    ASSERT_EQ(generated.status, 0) << generated.err;
    rig.dir.Write("work/manifest.yaml", generated.out);
  };
  std::vector<std::string> apply = {"c", "k", "apply"};
  apply.insert(apply.end(), kFourComponents.begin(), kFourComponents.end());
  const std::vector<Case> cases = {
      {"tool sync", {"c", "k", "m", "tool", "sync", "--file", "manifest.yaml"}, manifest, "upgrade:cert-manager",
       "releases not upgraded: " + kThreeLeft},
      {"apply", apply, [](Rig&) {}, "upgrade:cert-manager", "releases not upgraded: " + kThreeLeft},
      {"delete", {"c", "k", "delete"}, fourReleasesInstalled, "uninstall",
       "releases not deleted: \"zelkor/r2\", \"zelkor/r3\", \"zelkor/r4\": context canceled", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig;
    c.prepare(rig);
    const HeldHelm helm(rig, c.held);
    std::vector<std::string> argv = rig.argv(c.args);
    if (c.oneProcessor) argv.insert(argv.begin(), {"/usr/bin/taskset", "-c", "0"});
    TerminalRun run(argv, rig.env, rig.work());
    ASSERT_TRUE(Eventually([&] { return helm.Reached(); })) << run.Output();
    const long long stoppedAt = monotonicNs();
    run.SignalProgram(SIGTERM);
    // It cannot end while helm is held: it says that it waits, and does.
    EXPECT_TRUE(run.WaitFor("Waiting for helm to finish")) << run.Output();
    EXPECT_FALSE(endsWhileHelmIsHeld(run)) << "zelctl ended while helm runs\n" << run.Output();
    helm.LetGo();
    const TerminalRun::End end = run.Wait();

    EXPECT_EQ(end.status, 1) << run.Output();
    EXPECT_EQ(lastErrorLine(run.Output()), c.want) << run.Output();
    EXPECT_THAT(end.leftRunning, IsEmpty()) << "children left running";
    EXPECT_THAT(Entries(rig.tmp()), IsEmpty()) << "left in TMPDIR";
    int finished = 0;
    for (const json& call : helmRecords(rig)) {
      EXPECT_LT(call["start_ns"].get<long long>(), stoppedAt) << call["args"] << " started after the stop";
      if (call.contains("held")) {
        ++finished;
        EXPECT_EQ(call["exit"], 0) << "the helm run under way did not finish as it would have";
      }
    }
    EXPECT_EQ(finished, 1) << "the held helm run left no record of its end";
  }
}

// ---- iam service-accounts <kind> create ----

// The credentials file an earlier run wrote stays as it was.
const char kEarlierCredentials[] = "{\"earlier\": \"credentials\"}\n";

void earlierCredentials(Rig& rig) { rig.dir.Write("work/creds.json", kEarlierCredentials); }
void credentialsUntouched(Rig& rig) {
  EXPECT_EQ(testutil::ReadAll(rig.work() / "creds.json"), kEarlierCredentials) << "the credentials file changed";
}

const std::string kCustom = "could not create the service account for Zelkor custom integration: ";
const std::string kQuillet = "could not create the service account for Zelkor Quillet: ";

std::vector<std::string> createArgs(const std::string& kind, std::vector<std::string> extra) {
  std::vector<std::string> args = {"iam", "service-accounts", kind, "create", "sa-interrupted", "--api-key", kKey,
                                   "--api-url", "{api}", "--owning-team", "Platform", "--output-file", "creds.json"};
  args.insert(args.end(), extra.begin(), extra.end());
  return args;
}

TEST(CommandInterruptTest, CreateServiceAccountWithoutPrompts) {
  interruptEachStep(createArgs("custom-integration", {"--scopes", "svcaccount-write", "--no-prompts"}),
                    {
                        {"checking the key", controlPlaneAt(kUserAccount),
                         kCustom + "could not verify the validity of the given api key, please try again: Get "
                                   "\"{api}v1/useraccounts\": context canceled"},
                        {"finding the team", controlPlaneAt(kTeams),
                         kCustom + "could not retrieve owning team information: Get \"{api}v1/teams\": context canceled"},
                        {"creating", controlPlaneAt(kCreateAccount),
                         kCustom + "failed to create Zelkor custom integration credentials: Post "
                                   "\"{api}v1/serviceaccounts\": context canceled"},
                    },
                    earlierCredentials, credentialsUntouched);
}

TEST(CommandInterruptTest, CreateServiceAccountPrompted) {
  interruptEachStep(createArgs("quillet", {}),
                    {
                        {"checking the key", controlPlaneAt(kUserAccount), kQuillet + "program was killed"},
                        {"reading the user", controlPlaneAt(kUserAccount, 1),
                         kQuillet + "could not determine the current user: Get \"{api}v1/useraccounts\": context canceled"},
                        {"finding the team", controlPlaneAt(kTeams),
                         kQuillet + "could not determine the selected owning team \"Platform\": Get \"{api}v1/teams\": "
                                    "context canceled"},
                        {"creating", controlPlaneAt(kCreateAccount),
                         kQuillet + "failed to create Zelkor Quillet credentials: Post \"{api}v1/serviceaccounts\": "
                                    "context canceled"},
                    },
                    earlierCredentials, credentialsUntouched);
}

// Each kind's own creation, without prompts, into a file that was not there.
TEST(CommandInterruptTest, CreateEachKind) {
  struct Kind {
    std::string name;
    std::vector<std::string> extra;
    std::string want;
  };
  const std::string post = ": Post \"{api}v1/serviceaccounts\": context canceled";
  const std::vector<Kind> kinds = {
      {"agent", {}, "could not create the service account for Zelkor Kubernetes Agent: could not create Zelkor Orvik agent credentials" + post},
      {"custom-integration", {"--scopes", "svcaccount-write"}, kCustom + "failed to create Zelkor custom integration credentials" + post},
      {"quillet", {}, kQuillet + "failed to create Zelkor Quillet credentials" + post},
      {"registry", {"--scopes", "cert-manager-components"},
       "could not create the service account for Zelkor OCI registry: failed to create Zelkor OCI credentials" + post},
  };
  for (const Kind& kind : kinds) {
    std::vector<std::string> args = createArgs(kind.name, kind.extra);
    args.push_back("--no-prompts");
    interruptEachStep(args, {{kind.name, controlPlaneAt(kCreateAccount), kind.want}}, [](Rig&) {},
                      [](Rig& rig) { EXPECT_FALSE(fs::exists(rig.work() / "creds.json")); });
  }
}

// ---- installation cluster connect ----

// The agent's Secret is there whole or not at all.
void noHalfSecret(Rig& rig) {
  auto secret = rig.kube.Object("", "secrets", "zelkor", "agent-credentials");
  if (!secret) return;
  auto pem = platform::crypto::Base64Decode((*secret)["data"]["privatekey.pem"].get<std::string>());
  ASSERT_TRUE(pem.has_value());
  auto block = platform::crypto::DecodePEM(*pem);
  ASSERT_TRUE(block.has_value()) << *pem;
  const bool whole = platform::crypto::ParseECPrivateKey(block->Bytes).has_value() ||
                     platform::crypto::ParsePKCS8PrivateKey(block->Bytes).has_value();
  EXPECT_TRUE(whole) << "not a whole key:\n" << *pem;
}

std::vector<std::string> connectArgs(std::vector<std::string> extra) {
  std::vector<std::string> args = {"installation", "cluster", "connect", "my-cluster", "--api-key", kKey, "--api-url",
                                   "{api}", "--kubeconfig", "{kubeconfig}", "--owning-team", "Platform"};
  args.insert(args.end(), extra.begin(), extra.end());
  return args;
}

const std::string kInstall = "could not install Zelkor Kubernetes agent to the target cluster: ";
const std::string kResources =
    "failed to correctly installAgent secret and namespace kubernetes resource to the target cluster: error applying "
    "object ";

TEST(CommandInterruptTest, ConnectWithoutPrompts) {
  interruptEachStep(connectArgs({"--no-prompts"}),
                    {
                        {"checking the name", controlPlaneAt(kGraphQL),
                         "could not verify that the cluster name is available: Post \"{api}/graphql\": context canceled"},
                        {"finding the team", controlPlaneAt(kTeams),
                         "could not retrieve owning team information: Get \"{api}v1/teams\": context canceled"},
                        {"creating the account", controlPlaneAt(kCreateAccount),
                         "could not create a service account for the target cluster: Post \"{api}v1/serviceaccounts\": "
                         "context canceled"},
                        {"registering the cluster", controlPlaneAt(kGraphQL, 1),
                         "could not connect cluster to Zelkor Control Plane: Post \"{api}/graphql\": context canceled"},
                        {"creating the namespace", kubeAt("POST", "/api/v1/namespaces"),
                         kInstall + kResources + "Namespace zelkor: error creating Namespace zelkor: Post "
                                                 "\"{kube}/api/v1/namespaces\": context canceled"},
                        {"creating the Secret", kubeAt("POST", "/secrets"),
                         kInstall + kResources + "Secret agent-credentials: error creating Secret agent-credentials: "
                                                 "Post \"{kube}/api/v1/namespaces/zelkor/secrets\": context canceled"},
                        {"removing the earlier agent", helmAt("list"),
                         kInstall + "failed to delete existing agent installation: signal: interrupt"},
                        {"installing the agent", helmAt("upgrade:zelkor-kubernetes-agent"),
                         kInstall + "failed to correctly to installAgent the agent release to the target cluster: "
                                    "interrupted due to previous errors"},
                    },
                    [](Rig&) {}, noHalfSecret);
}

const std::string kInstallFailed = "failed to install Zelkor Kubernetes agent to the target cluster: ";
const std::string kInstallKilled = kInstallFailed + "program was killed";
const auto noop = [](Rig&) {};

TEST(CommandInterruptTest, ConnectPrompted) {
  const std::vector<std::pair<std::string, std::string>> yes = {{"Y/n", "\r"}};
  interruptEachStep(connectArgs({}),
                    {
                        {"checking the key", controlPlaneAt(kUserAccount), "program was killed", yes},
                        {"checking the name", controlPlaneAt(kGraphQL), "program was killed", yes},
                        {"reading the user", controlPlaneAt(kUserAccount, 1),
                         "could not determine the current user: Get \"{api}v1/useraccounts\": context canceled", yes},
                        {"finding the team", controlPlaneAt(kTeams),
                         "could not determine the selected owning team \"Platform\": Get \"{api}v1/teams\": context "
                         "canceled",
                         yes},
                        {"creating the account", controlPlaneAt(kCreateAccount),
                         "could not create a service account for the target cluster: program was killed", yes},
                        {"registering the cluster", controlPlaneAt(kGraphQL, 1),
                         "could not bind service account to cluster: program was killed", yes},
                        {"creating the Secret", kubeAt("POST", "/secrets"), kInstallKilled, yes},
                        {"removing the earlier agent", helmAt("list"), kInstallKilled, yes, noop, "",
                         kInstallFailed + "failed to delete existing agent installation: signal: interrupt"},
                        {"installing the agent", helmAt("upgrade:zelkor-kubernetes-agent"), kInstallKilled, yes, noop,
                         "",
                         kInstallFailed + "failed to correctly to installAgent the agent release to the target "
                                          "cluster: interrupted due to previous errors"},
                        {"waiting for the agent", controlPlaneAt(kGraphQL, 2),
                         "failed to connect cluster to Zelkor Control Plane: program was killed", yes},
                    },
                    [](Rig&) {}, noHalfSecret);
}

// kill PID or a hang-up sent to zelctl alone while a prompted connect
// installs the agent: the spinner step ends at once, but helm, which the
// installation runs unbound to the interrupt, is waited for (zelctl says
// so) and never outlives zelctl.
TEST(CommandStopTest, NoHelmOutlivesAPromptedConnect) {
  for (int sig : {SIGTERM, SIGHUP}) {
    SCOPED_TRACE(sigabbrev_np(sig));
    Rig rig;
    const HeldHelm helm(rig, "upgrade:zelkor-kubernetes-agent");
    TerminalRun run(rig.argv(connectArgs({})), rig.env, rig.work());
    ASSERT_TRUE(run.WaitFor("Y/n")) << run.Output();
    run.Send("\r");
    ASSERT_TRUE(Eventually([&] { return helm.Reached(); })) << rig.requestsSeen() << run.Output();
    run.SignalProgram(sig);
    EXPECT_TRUE(run.WaitFor("Waiting for helm to finish")) << run.Output();
    // The step reports its end at once, and the program then comes to its
    // own end, where it waits for helm.
    EXPECT_TRUE(run.WaitFor(kInstallKilled)) << run.Output();
    EXPECT_FALSE(endsWhileHelmIsHeld(run)) << "zelctl ended while helm runs\n" << run.Output();
    helm.LetGo();
    const TerminalRun::End end = run.Wait();

    EXPECT_EQ(end.status, 1) << run.Output();
    EXPECT_EQ(lastErrorLine(run.Output()), kInstallKilled) << run.Output();
    EXPECT_FALSE(Running(helm.Pid())) << "helm outlived zelctl";
    EXPECT_THAT(end.leftRunning, IsEmpty()) << "children left running";
    EXPECT_THAT(Entries(rig.tmp()), IsEmpty()) << "left in TMPDIR";
  }
}

// ---- update ----

// A copy of the test build in the working directory, to be updated from a
// site with one good release; whatever the step, it stays byte for byte.
class UpdateInterruptTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    key_ = new testutil::GpgKey();
    release_ = new TempDir();
    testutil::MakeRelease(*key_, ZELCTL_RELEASE_PAYLOAD, "1.15.0", release_->path());
  }
  static void TearDownTestSuite() {
    delete release_;
    delete key_;
  }

  static void install(Rig& rig) {
    fs::copy(release_->path(), rig.dir.path() / "site", fs::copy_options::recursive);
    rig.site = std::make_unique<testutil::FakeDownloadSite>(rig.dir.path() / "site");
    rig.program = (rig.work() / "zelctl").string();
    fs::copy_file(ZELCTL_TESTSITE_INSTALLED, rig.program);
    fs::permissions(rig.program, fs::perms(0755));
    rig.env["ZELCTL_TEST_DOWNLOAD_URL"] = rig.site->URL();
    rig.env["ZELCTL_TEST_RELEASE_KEY"] = key_->ArmoredPublicKey();
  }
  static void untouched(Rig& rig) {
    EXPECT_TRUE(testutil::ReadAll(rig.program) == testutil::ReadAll(ZELCTL_TESTSITE_INSTALLED))
        << "the installed program changed";
  }

  static testutil::GpgKey* key_;
  static TempDir* release_;
};

testutil::GpgKey* UpdateInterruptTest::key_ = nullptr;
TempDir* UpdateInterruptTest::release_ = nullptr;

const std::vector<std::string> kReleaseFiles = {
    "/zelctl/versions.json", "/zelctl/latest/zelctl-linux-amd64.zip", "/zelctl/latest/zelctl-SHA256SUMS",
    "/zelctl/latest/zelctl-linux-amd64.zip.sig"};

TEST_F(UpdateInterruptTest, WithoutPrompts) {
  const std::vector<std::string> wants = {
      "could not find the latest available version of the Zelkor CLI: Get \"{site}/zelctl/versions.json\": context "
      "canceled",
      "could not fetch the release archive for \"latest\": Get \"{site}/zelctl/latest/zelctl-linux-amd64.zip\": "
      "context canceled",
      "Get \"{site}/zelctl/latest/zelctl-SHA256SUMS\": context canceled",
      "could not fetch the release archive signature for \"latest\": Get "
      "\"{site}/zelctl/latest/zelctl-linux-amd64.zip.sig\": context canceled",
  };
  std::vector<Step> steps;
  for (std::size_t i = 0; i < kReleaseFiles.size(); ++i) steps.push_back({kReleaseFiles[i], siteAt(kReleaseFiles[i]), wants[i]});
  interruptEachStep({"update", "--no-prompts"}, steps, install, untouched);
}

TEST_F(UpdateInterruptTest, Prompted) {
  std::vector<Step> steps = {
      {"checking", siteAt(kReleaseFiles[0]),
       "could not find the latest available version of the Zelkor CLI: Get \"{site}/zelctl/versions.json\": context "
       "canceled"}};
  for (std::size_t i = 1; i < kReleaseFiles.size(); ++i) {
    steps.push_back({kReleaseFiles[i], siteAt(kReleaseFiles[i]), "program was killed", {{"(Y/n):", "y\r"}}});
  }
  interruptEachStep({"update"}, steps, install, untouched);
}

// ---- every way out, at any moment ----

// The ways a person or the system asks a program to end: Ctrl+C, kill, the
// terminal closing, Ctrl+\.
struct EndingSignal {
  int sig;
  std::string name;
};
const std::vector<EndingSignal> kEndingSignals = {
    {SIGINT, "SIGINT"}, {SIGTERM, "SIGTERM"}, {SIGHUP, "SIGHUP"}, {SIGQUIT, "SIGQUIT"}};
// Signals nobody sends to ask for an end, whose default action still ends
// the process: it dies of them, but not while it holds files of its own.
const std::vector<EndingSignal> kOtherDeadlySignals = {{SIGUSR1, "SIGUSR1"}, {SIGALRM, "SIGALRM"}};

// A command that signals end at moments drawn at random.
struct RandomEnds {
  std::vector<std::string> args;
  std::function<void(Rig&)> prepare;
  // Answers given before the clock starts.
  std::vector<std::pair<std::string, std::string>> dialogue = {};
  // What an ended run left that it must not have; nothing when all is well.
  std::function<std::vector<std::string>(Rig&, const TerminalRun::End&)> faults = {};
  // When set, a file whose making in the working directory starts the
  // stretch where the command has files of its own there: as many moments
  // again are drawn from that stretch alone, short as it may be.
  std::string busyFrom = "";
};

// Tells when a file of the given name is made in dir, watched from the
// moment this exists.
class Creation {
 public:
  Creation(const fs::path& dir, std::string name)
      : fd_(::inotify_init1(IN_CLOEXEC | IN_NONBLOCK)), name_(std::move(name)) {
    EXPECT_GE(fd_, 0);
    EXPECT_GE(::inotify_add_watch(fd_, dir.c_str(), IN_CREATE), 0);
  }
  ~Creation() { ::close(fd_); }
  Creation(const Creation&) = delete;
  Creation& operator=(const Creation&) = delete;

  // Whether it was made within limit.
  bool Wait(std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
      alignas(inotify_event) char buf[4096];
      for (ssize_t n; (n = ::read(fd_, buf, sizeof buf)) > 0;) {
        for (ssize_t at = 0; at < n;) {
          const auto* event = reinterpret_cast<const inotify_event*>(buf + at);
          if (event->len > 0 && name_ == event->name) return true;
          at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
        }
      }
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return false;
      pollfd p{fd_, POLLIN, 0};
      ::poll(&p, 1, static_cast<int>(left.count()));
    }
  }

 private:
  int fd_;
  std::string name_;
};

// Starts the command and answers its questions.
std::unique_ptr<TerminalRun> startRun(const RandomEnds& r, Rig& rig) {
  auto run = std::make_unique<TerminalRun>(rig.argv(r.args), rig.env, rig.work());
  for (const auto& [text, keys] : r.dialogue) {
    EXPECT_TRUE(run->WaitFor(text)) << run->Output();
    run->Send(keys);
  }
  return run;
}

using std::chrono::microseconds;

microseconds since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration_cast<microseconds>(std::chrono::steady_clock::now() - start);
}

// How long r takes undisturbed, after its questions, and how long its busy
// stretch lasts, so that moments are drawn over their whole length however
// fast this machine is.
struct Lengths {
  microseconds whole{0};
  microseconds busy{0};
};

Lengths undisturbedLengths(const RandomEnds& r) {
  Rig rig;
  r.prepare(rig);
  std::optional<Creation> busy;
  if (!r.busyFrom.empty()) busy.emplace(rig.work(), r.busyFrom);
  auto run = startRun(r, rig);
  const auto start = std::chrono::steady_clock::now();
  auto busyStart = start;
  if (busy) {
    EXPECT_TRUE(busy->Wait(30s)) << r.busyFrom << " was never made\n" << run->Output();
    busyStart = std::chrono::steady_clock::now();
  }
  const TerminalRun::End end = run->Wait(30s);
  Lengths lengths{since(start), since(busyStart)};
  EXPECT_EQ(end.status, 0) << run->Output();
  for (const std::string& fault : r.faults(rig, end)) ADD_FAILURE() << "undisturbed: " << fault;
  return lengths;
}

// For each signal, runsEach runs that it ends, sent to the whole process
// group at a moment drawn (from a fixed seed) over the undisturbed run and a
// tenth more, and as many drawn over the busy stretch; then r.faults looks
// at what each run left.
void endAtRandomMoments(const RandomEnds& r, const std::vector<EndingSignal>& signals, int runsEach,
                        std::uint32_t seed) {
  const Lengths lengths = undisturbedLengths(r);
  std::mt19937 random(seed);
  int faulty = 0;
  int total = 0;
  for (const EndingSignal& s : signals) {
    for (int i = 0; i < (r.busyFrom.empty() ? 1 : 2) * runsEach; ++i) {
      const bool inBusy = i >= runsEach;
      const microseconds length = inBusy ? lengths.busy : lengths.whole;
      const microseconds delay(std::uniform_int_distribution<long long>(0, length.count() * 11 / 10)(random));
      Rig rig;
      r.prepare(rig);
      std::optional<Creation> busy;
      if (inBusy) busy.emplace(rig.work(), r.busyFrom);
      auto run = startRun(r, rig);
      if (busy && !busy->Wait(30s)) ADD_FAILURE() << r.busyFrom << " was never made\n" << run->Output();
      std::this_thread::sleep_for(delay);
      run->Signal(s.sig);
      const TerminalRun::End end = run->Wait(30s);
      ++total;
      std::vector<std::string> faults = r.faults(rig, end);
      if (!end.leftRunning.empty())
        faults.push_back("children left running: " + ::testing::PrintToString(end.leftRunning));
      if (faults.empty()) continue;
      ++faulty;
      std::string told;
      for (const std::string& f : faults) told += "\n  " + f;
      ADD_FAILURE() << s.name << " " << delay.count() << " us into "
                    << (inBusy ? r.busyFrom + "'s stretch of " : "a run of ") << length.count() << " us (status "
                    << end.status << "):" << told;
    }
  }
  EXPECT_EQ(faulty, 0) << faulty << " of " << total << " runs left something behind";
}

// Runs per signal and kind of moment for update: the sanitizer build's
// program is some fifteen times the size, and each of its runs as much longer.
#ifdef __SANITIZE_ADDRESS__
constexpr int kUpdateRunsEach = 1;
#else
constexpr int kUpdateRunsEach = 4;
#endif

// An update that signals end at random moments, the moments in the switch
// too: the directory holds zelctl alone afterwards, the old program or the
// new one, and the status says which: 0 for the new one, 1 for the old.
void updateEndsAtRandomMoments(const std::vector<std::string>& args,
                               const std::vector<std::pair<std::string, std::string>>& dialogue, std::uint32_t seed,
                               const std::function<void(Rig&)>& install,
                               const std::vector<EndingSignal>& signals = kEndingSignals) {
  const std::string before = testutil::ReadAll(ZELCTL_TESTSITE_INSTALLED);
  const std::string after = testutil::ReadAll(ZELCTL_RELEASE_PAYLOAD);
  auto onlyTheProgram = [&](Rig& rig, const TerminalRun::End& end) {
    std::vector<std::string> faults;
    if (Entries(rig.work()) != std::vector<std::string>{"zelctl"}) {
      faults.push_back("the directory holds " + ::testing::PrintToString(Entries(rig.work())));
    }
    const std::string program = testutil::ReadAll(rig.program);
    if (program != before && program != after) {
      faults.push_back("zelctl is neither program (" + std::to_string(program.size()) + " bytes)");
    }
    if (end.status == 0 && program != after) faults.push_back("status 0 without the new program");
    if (end.status == 1 && program != before) faults.push_back("status 1 with the program replaced");
    return faults;
  };
  endAtRandomMoments({args, install, dialogue, onlyTheProgram, ".zelctl.lock"}, signals, kUpdateRunsEach, seed);
}

TEST_F(UpdateInterruptTest, AnyEndingSignalAtAnyMomentLeavesOnlyTheProgram) {
  updateEndsAtRandomMoments({"update", "--no-prompts"}, {}, 30061, install);
}

// Here the switch runs on the step's thread while the main thread ends.
TEST_F(UpdateInterruptTest, AnyEndingSignalAtAnyMomentOfAPromptedUpdateLeavesOnlyTheProgram) {
  updateEndsAtRandomMoments({"update"}, {{"(Y/n):", "y\r"}}, 30062, install);
}

// Runs of the prompted update interrupted within its switch, each a few
// tenths of a second; the sanitizer build's are some fifteen times longer.
#ifdef __SANITIZE_ADDRESS__
constexpr int kSwitchRuns = 4;
#else
constexpr int kSwitchRuns = 16;
#endif

// Ctrl+C while a prompted update switches the program, at moments drawn
// from the lock file's making to a tenth past the run's end: the update
// either stops before the switch, the old program untouched and status 1,
// or finishes it and says so, status 0. The step's action runs the switch
// on a thread of its own while the main thread takes the interrupt.
TEST_F(UpdateInterruptTest, APromptedUpdateInterruptedInItsSwitchReportsWhatItDid) {
  const std::string before = testutil::ReadAll(ZELCTL_TESTSITE_INSTALLED);
  const std::string after = testutil::ReadAll(ZELCTL_RELEASE_PAYLOAD);
  const std::string succeeded = "Successfully updated the Zelkor CLI to version";
  const std::string lockFile = ".zelctl.lock";
  const RandomEnds update{{"update"},
                          install,
                          {{"(Y/n):", "y\r"}},
                          [](Rig&, const TerminalRun::End&) { return std::vector<std::string>{}; },
                          lockFile};
  const microseconds busy = undisturbedLengths(update).busy;
  const std::uint32_t seed = 30068;
  std::mt19937 random(seed);
  int disagreed = 0;
  std::map<int, int> statuses;
  for (int i = 0; i < kSwitchRuns; ++i) {
    const microseconds delay(std::uniform_int_distribution<long long>(0, busy.count() * 11 / 10)(random));
    Rig rig;
    install(rig);
    Creation locked(rig.work(), lockFile);
    auto run = startRun(update, rig);
    ASSERT_TRUE(locked.Wait(30s)) << lockFile << " was never made\n" << run->Output();
    std::this_thread::sleep_for(delay);
    run->Interrupt();
    const TerminalRun::End end = run->Wait(30s);
    ++statuses[end.status];

    const std::string program = testutil::ReadAll(rig.program);
    const bool toldSuccess = run->Output().find(succeeded) != std::string::npos;
    std::string fault;
    if (end.status == 0 && !(program == after && toldSuccess)) {
      fault = program == after ? "the new program without the success line" : "status 0 without the new program";
    } else if (end.status == 1 && !(program == before && !toldSuccess)) {
      fault = program == before ? "the success line with status 1" : "status 1 with the program replaced";
    } else if (end.status != 0 && end.status != 1) {
      fault = "no status";
    } else if (!end.terminalRestored) {
      fault = "the terminal's settings changed";
    }
    if (fault.empty()) continue;
    ++disagreed;
    ADD_FAILURE() << "Ctrl+C " << delay.count() << " us into a switch stretch of " << busy.count()
                  << " us (status " << end.status << "): " << fault << " (last error line \""
                  << lastErrorLine(run->Output()) << "\")";
  }
  EXPECT_EQ(disagreed, 0) << disagreed << " of " << kSwitchRuns << " runs reported other than they did (seed "
                          << seed << ")";
  // Which ends the moments gave, to tell a seed that only ever missed the
  // switch from one that tried both ways.
  for (const auto& [status, runs] : statuses) RecordProperty("status_" + std::to_string(status), runs);
  std::printf("seed %u, switch stretch %lld us: %d of %d runs disagreed; ", seed,
              static_cast<long long>(busy.count()), disagreed, kSwitchRuns);
  for (const auto& [status, runs] : statuses) std::printf("status %d: %d runs; ", status, runs);
  std::printf("\n");
}

// A signal that kills the process outright, sent while the update holds its
// lock or switches the program, takes effect once the directory holds the
// program alone again.
TEST_F(UpdateInterruptTest, OtherDeadlySignalsAtAnyMomentLeaveOnlyTheProgram) {
  updateEndsAtRandomMoments({"update", "--no-prompts"}, {}, 30066, install, kOtherDeadlySignals);
  updateEndsAtRandomMoments({"update"}, {{"(Y/n):", "y\r"}}, 30067, install, kOtherDeadlySignals);
}

// The temporary Helmfile documents (a repository's password among them) and
// values files are gone however the run ends, also when the terminal closes.
TEST(CommandEndTest, AnyEndingSignalAtAnyMomentLeavesNoTemporaryFile) {
  auto nothingInTmp = [](Rig& rig, const TerminalRun::End&) {
    std::vector<std::string> faults;
    if (!Entries(rig.tmp()).empty())
      faults.push_back("left in TMPDIR: " + ::testing::PrintToString(Entries(rig.tmp())));
    return faults;
  };
  // helm takes a while over each release, as it does against a cluster.
  auto slowHelm = [](Rig& rig) { rig.env["FAKE_HELM_DELAY_MS"] = "40"; };
  auto withOrphan = [slowHelm](Rig& rig) {
    slowHelm(rig);
    rig.installRelease("orphan", "zelctl");
  };
  auto withManifest = [slowHelm](Rig& rig) {
    slowHelm(rig);
    Outcome generated = RunZelctl({"c", "k", "m", "generate", "--cert-manager"});
    ASSERT_EQ(generated.status, 0) << generated.err;
    rig.dir.Write("work/manifest.yaml", generated.out);
  };
  struct Command {
    std::string name;
    RandomEnds run;
    std::uint32_t seed;
  };
  const std::vector<Command> commands = {
      {"apply", {{"c", "k", "apply", "--cert-manager"}, withOrphan, {}, nothingInTmp}, 30063},
      {"delete", {{"c", "k", "delete"}, withOrphan, {}, nothingInTmp}, 30064},
      {"tool sync",
       {{"c", "k", "m", "tool", "sync", "--file", "manifest.yaml"}, withManifest, {}, nothingInTmp},
       30065},
  };
  const std::vector<EndingSignal> hangUpAndQuit = {kEndingSignals[2], kEndingSignals[3]};
  for (const Command& command : commands) {
    SCOPED_TRACE(command.name);
    endAtRandomMoments(command.run, hangUpAndQuit, 5, command.seed);
  }
}

}  // namespace
}  // namespace zelctl::test

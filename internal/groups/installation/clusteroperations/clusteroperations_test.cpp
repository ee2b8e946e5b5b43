#include "internal/groups/installation/clusteroperations/clusteroperations.hpp"

#include <atomic>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "internal/k8s/components/agent/agent.hpp"
#include "platform/crypto/base64.hpp"
#include "platform/helmfile/template.hpp"
#include "testing/fakecontrolplane/fakecontrolplane.hpp"

namespace zelctl::clusteroperations {
namespace {

namespace context = platform::context;
namespace errors = platform::errors;
using fakecontrolplane::Override;
using fakecontrolplane::RouteKey;
using std::chrono::nanoseconds;

constexpr char kKey[] = "fake0000-0000-0000-0000-000000000000";

// Keeps the streams it is given; fails when told to.
class FakeKube : public kubernetes::KubernetesClient {
 public:
  errors::Result<void> Apply(const context::Context&, std::istream& reader) override {
    std::lock_guard guard(mu);
    std::ostringstream text;
    text << reader.rdbuf();
    streams.push_back(text.str());
    if (!failure.empty()) return errors::Unexpected(failure);
    return {};
  }
  std::string CurrentContext() const override { return "kind-lab"; }
  std::vector<std::string> ListAvailableContexts() const override { return {"kind-lab"}; }

  std::mutex mu;
  std::vector<std::string> streams;
  std::string failure;
};

// Keeps the release names of every set it is given; the call numbered
// failOnCall (from 1) fails.
class FakeHelm : public helmfile::HelmClient {
 public:
  helmfile::ApplyResult ApplyZelkorComponentsFromHelmFile(const context::Context&, std::ostream&,
                                                          helmfile::ReleaseSet set,
                                                          const std::vector<helmfile::ApplyOption>&) override {
    std::lock_guard guard(mu);
    std::vector<std::string> names;
    for (const auto& release : set.releases) names.push_back(release.name);
    sets.push_back(names);
    if (static_cast<int>(sets.size()) == failOnCall) return {{}, errors::Unexpected("helm said no")};
    return {};
  }

  std::mutex mu;
  std::vector<std::vector<std::string>> sets;
  int failOnCall = 0;
};

// The wait's clock moves only when it pauses; each pause calls onPause.
struct FakeTime {
  std::chrono::steady_clock::time_point now{};
  int pauses = 0;
  std::function<void(int)> onPause = [](int) {};

  BackoffClock Clock() {
    return BackoffClock{
        .Now = [this] { return now; },
        .Pause = [this](const context::Context&, nanoseconds d) -> errors::Result<void> {
          now += d;
          onPause(++pauses);
          return {};
        },
        .Random = [] { return 0.5; },
        .Limit = limit,
    };
  }
  // Bounds each status query; by default none runs out in a test.
  std::function<errors::Result<void>(const context::Context&, nanoseconds)> limit =
      [](const context::Context& ctx, nanoseconds) { return context::Sleep(ctx, std::chrono::hours(24)); };
};

// An answer of the fake control plane with this status and body.
Override answer(int status, std::string body) {
  Override o;
  o.status = status;
  o.body = std::move(body);
  return o;
}

// The fake control plane, fake clients, streams and clock of one run.
struct Rig {
  Rig() { EXPECT_TRUE(fake.Start()); }

  // A record for the cluster "lab" as the connect command fills it.
  std::shared_ptr<Options> record(const std::string& owner) {
    auto o = std::make_shared<Options>();
    o->Server = fake.URL();
    o->ZCPRegion = "US";
    o->Name = "lab";
    o->OwnerValue = owner;
    o->Namespace = "zelkor";
    o->Description = "the lab cluster";
    o->ZelkorClient = controlplane::Default(fake.URL(), kKey);
    o->KubernetesClient = kube;
    o->HelmClient = helm;
    o->StdErr = &err;
    o->StdIn = &in;
    o->WaitClock = time.Clock();
    return o;
  }

  std::vector<fakecontrolplane::ServiceAccount> accounts() const { return fake.ServiceAccounts(); }

  fakecontrolplane::Server fake;
  std::shared_ptr<FakeKube> kube = std::make_shared<FakeKube>();
  std::shared_ptr<FakeHelm> helm = std::make_shared<FakeHelm>();
  std::ostringstream err;
  std::istringstream in;
  FakeTime time;
};

class OperationsTest : public ::testing::Test, public Rig {};

TEST_F(OperationsTest, ConnectNoPromptInstallsTheAgent) {
  const std::string team = fake.AddTeam("platform");
  auto ops = New(record("platform"));
  ASSERT_TRUE(ops->ConnectNoPrompt(context::Background()));

  const auto all = accounts();
  ASSERT_EQ(all.size(), 1u);
  const auto& account = all[0].record;
  EXPECT_EQ(account["name"], "lab");
  EXPECT_EQ(account["owner"], team);
  EXPECT_EQ(account["credentialLifetime"], 365);
  EXPECT_EQ(account["scopes"], nlohmann::json::array({"kubernetes-discovery"}));
  const std::string accountID = account["id"];

  ASSERT_EQ(fake.Clusters().size(), 1u);
  EXPECT_EQ(fake.Clusters()[0].name, "lab");
  EXPECT_EQ(fake.Clusters()[0].description, "the lab cluster");
  EXPECT_EQ(fake.Clusters()[0].serviceAccountID, accountID);

  // The namespace, then the Secret with the account's key on one line.
  ASSERT_EQ(kube->streams.size(), 1u);
  const std::string& stream = kube->streams[0];
  EXPECT_TRUE(stream.starts_with(agent::NamespaceManifest("zelkor") + "\n---\napiVersion: v1\n")) << stream;
  const auto keyStart = stream.find("privatekey.pem: \"") + 17;
  auto key = platform::crypto::Base64Decode(stream.substr(keyStart, stream.find('"', keyStart) - keyStart));
  ASSERT_TRUE(key);
  EXPECT_TRUE(key->starts_with("-----BEGIN ")) << "a PEM key";

  // Earlier agent releases go first, then the agent and its connection.
  EXPECT_EQ(helm->sets, (std::vector<std::vector<std::string>>{
                            {}, {"zelkor-kubernetes-agent", "zelkor-connection"}}));
  EXPECT_EQ(platform::helmfile::ProcessEnv()(kAgentClientIDVariable), accountID);
  // No step or prompt was drawn.
  EXPECT_EQ(err.str(), "");
}

TEST_F(OperationsTest, ConnectNoPromptFailures) {
  struct Case {
    std::string name;
    std::function<void(Rig&)> arrange;
    std::string owner;
    std::string want;
  };
  const std::vector<Case> cases = {
      {"a name two teams bear",
       [](Rig& t) {
         t.fake.AddTeam("twins");
         t.fake.AddTeam("twins");
       },
       "twins", "could not retrieve owning team information: ambiguous team name, use the team identifier"},
      {"a name no team bears", [](Rig&) {}, "nobody",
       "could not retrieve owning team information: not found"},
      {"the account cannot be created",
       [](Rig& t) {
         t.fake.AddTeam("platform");
         t.fake.SetOverride({"POST", "/v1/serviceaccounts"}, answer(500, "quota exceeded"));
       },
       "platform", "could not create a service account for the target cluster: "},
      {"the namespace and Secret cannot be applied",
       [](Rig& t) {
         t.fake.AddTeam("platform");
         t.kube->failure = "forbidden";
       },
       "platform",
       "could not install Zelkor Kubernetes agent to the target cluster: failed to correctly installAgent secret and "
       "namespace kubernetes resource to the target cluster: forbidden"},
      {"the earlier releases cannot be removed",
       [](Rig& t) {
         t.fake.AddTeam("platform");
         t.helm->failOnCall = 1;
       },
       "platform",
       "could not install Zelkor Kubernetes agent to the target cluster: failed to delete existing agent "
       "installation: helm said no"},
      {"the agent release fails",
       [](Rig& t) {
         t.fake.AddTeam("platform");
         t.helm->failOnCall = 2;
       },
       "platform",
       "could not install Zelkor Kubernetes agent to the target cluster: failed to correctly to installAgent the "
       "agent release to the target cluster: helm said no"},
      {"no team given and the user in two", [](Rig& t) {
         t.fake.AddTeam("a");
         t.fake.AddTeam("b");
       },
       "", "cannot determine the owner team. Use the --owning-team flag to specify an identifier"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Rig t;
    c.arrange(t);
    auto result = New(t.record(c.owner))->ConnectNoPrompt(context::Background());
    ASSERT_FALSE(result);
    EXPECT_TRUE(result.error().Text().starts_with(c.want)) << result.error().Text();
  }
}

TEST_F(OperationsTest, ConnectNoPromptTakesTheUsersOnlyTeam) {
  const std::string team = fake.AddTeam("solo");
  auto o = record("");
  ASSERT_TRUE(New(o)->ConnectNoPrompt(context::Background()));
  EXPECT_EQ(o->OwnerValue, team);
  ASSERT_EQ(accounts().size(), 1u);
  EXPECT_EQ(accounts()[0].record["owner"], team);
}

// The checks run first; with --no-prompts a failing one ends the run as it is.
TEST_F(OperationsTest, ChecksComeFirstAndGetTheClients) {
  fake.AddTeam("platform");
  std::vector<std::string> ran;
  auto passing = preflight::New("first", [&](preflight::Check& c) -> errors::Result<void> {
    ran.push_back(c.ZelkorClient && c.KubernetesClient ? "first with clients" : "first without");
    return {};
  });
  auto failing = preflight::New("second", [&](preflight::Check&) -> errors::Result<void> {
    ran.push_back("second");
    return errors::Unexpected("name taken");
  });
  auto o = record("platform");
  o->Checks = {passing, nullptr, failing};
  auto ops = New(o);
  EXPECT_EQ(o->Checks.size(), 2u);
  auto result = ops->ConnectNoPrompt(context::Background());
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().Text(), "name taken");
  EXPECT_EQ(ran, (std::vector<std::string>{"first with clients", "second"}));
  EXPECT_TRUE(accounts().empty());

  // Interactively the step names the check.
  Rig t;
  auto interactive = t.record("platform");
  interactive->Checks = {failing};
  result = New(interactive)->Connect(context::Background());
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().Text(), "\"second\" prerequisite check failed: name taken");
}

// Interactively the wait asks until the cluster reports active.
TEST_F(OperationsTest, ConnectWaitsUntilTheClusterIsActive) {
  fake.AddTeam("platform");
  time.onPause = [this](int pauses) {
    if (pauses == 3) fake.SetClusterStatus(fake.Clusters().at(0).id, "ACTIVE");
  };
  auto ops = New(record("platform"));
  ASSERT_TRUE(ops->Connect(context::Background())) << err.str();
  EXPECT_EQ(time.pauses, 3);
  const std::string screen = err.str();
  for (const char* step :
       {"Running prerequisite checks", "Creating a new service account in Zelkor Control Plane",
        "Binding cluster to service account in Zelkor Control Plane", "Installing Zelkor Kubernetes agent",
        "Verifying that the cluster reports to the Zelkor Control Plane"}) {
    EXPECT_NE(screen.find(std::string("\u2705    ") + step), std::string::npos) << step << "\n" << screen;
  }
}

// A status query that never gets an answer is stopped where the two
// minutes end (on the test's clock, where the limit runs out at once).
TEST_F(OperationsTest, AStatusQueryThatNeverAnswersEndsTheWait) {
  fake.AddTeam("platform");
  Override silent;
  silent.delay = std::chrono::hours(1);
  silent.skip = 1;  // the registration is answered
  fake.SetOverride({"POST", "/graphql"}, silent);
  time.limit = [this](const context::Context&, nanoseconds d) -> errors::Result<void> {
    // The limit passes once the query has reached the server and hangs there.
    for (int i = 0; i < 1000 && fake.Requests({"POST", "/graphql"}).size() < 2; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    time.now += d;
    return {};
  };
  // A guard against a wait that never ends: it cancels the operation.
  auto [ctx, cancel] = context::WithCancel(context::Background());
  auto [guardCtx, stopGuard] = context::WithCancel(context::Background());
  std::jthread guard([&, cancelOperation = cancel, guardDone = guardCtx] {
    if (context::Sleep(guardDone, std::chrono::seconds(30))) cancelOperation();
  });
  auto result = New(record("platform"))->Connect(ctx);
  stopGuard();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().Text(),
            "failed to connect cluster to Zelkor Control Plane: the cluster's status query: no answer within 2m0s");
  EXPECT_EQ(time.pauses, 0);
  EXPECT_EQ(fake.Requests({"POST", "/graphql"}).size(), 2u);
}

TEST_F(OperationsTest, ConnectGivesUpAfterTwoMinutes) {
  fake.AddTeam("platform");
  auto result = New(record("platform"))->Connect(context::Background());
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().Text(),
            "failed to connect cluster to Zelkor Control Plane: agent has not reported to Zelkor Control Plane in the "
            "elapsed time");
  EXPECT_EQ(time.pauses, 11);
  EXPECT_GT(time.now.time_since_epoch(), std::chrono::seconds(85));

  // A control plane that fails every poll: its last failure is reported.
  Rig t;
  t.fake.AddTeam("platform");
  t.time.onPause = [&t](int pauses) {
    if (pauses == 1) t.fake.SetOverride({"POST", "/graphql"}, answer(502, "bad gateway"));
  };
  result = New(t.record("platform"))->Connect(context::Background());
  ASSERT_FALSE(result);
  EXPECT_TRUE(result.error().Text().starts_with("failed to connect cluster to Zelkor Control Plane: ")) << result.error().Text();
  EXPECT_NE(result.error().Text().find("bad gateway"), std::string::npos) << result.error().Text();
}

// A name two of the user's teams bear: the user picks one of them.
TEST_F(OperationsTest, ConnectLetsTheUserChooseAmongAmbiguousTeams) {
  const std::string first = fake.AddTeam("twins");
  const std::string second = fake.AddTeam("twins");
  // The selector sorts its labels; Down picks the second of them.
  const std::string chosen = std::min(first, second) == first ? second : first;
  time.onPause = [this](int) { fake.SetClusterStatus(fake.Clusters().at(0).id, "ACTIVE"); };
  in.str("\x1b[B\r");  // Down, Enter: the second label in sorted order
  auto o = record("twins");
  ASSERT_TRUE(New(o)->Connect(context::Background())) << err.str();
  ASSERT_EQ(accounts().size(), 1u);
  EXPECT_EQ(accounts()[0].record["owner"], chosen);
  EXPECT_NE(err.str().find("twins (" + first + ")"), std::string::npos) << err.str();
  EXPECT_EQ(o->OwnerValue, "twins");
}

// A name no team bears: the user names a new team, which is created.
TEST_F(OperationsTest, ConnectCreatesTheTeamTheUserNames) {
  time.onPause = [this](int) { fake.SetClusterStatus(fake.Clusters().at(0).id, "ACTIVE"); };
  in.str("Platform Administrators\r");
  ASSERT_TRUE(New(record("Platfrom"))->Connect(context::Background())) << err.str();
  EXPECT_NE(err.str().find("The selected team does not exist. You can create one by typing a name below. (e.g., "
                           "Platform Administrators)"),
            std::string::npos);
  auto teams = fake.Teams();
  ASSERT_EQ(teams.size(), 1u);
  EXPECT_EQ(teams[0].name, "Platform Administrators");
  EXPECT_EQ(teams[0].owners, std::vector<std::string>{fake.UserID()});
  ASSERT_EQ(accounts().size(), 1u);
  EXPECT_EQ(accounts()[0].record["owner"], teams[0].id);
}

// Esc in the name prompt ends the run with the prompt's error, before
// anything is created.
TEST_F(OperationsTest, ConnectStopsWhenTheNewTeamPromptIsLeft) {
  in.str("\x1b");
  auto result = New(record("nobody"))->Connect(context::Background());
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().Text(), "received termination signal");
  EXPECT_TRUE(fake.Teams().empty());
  EXPECT_TRUE(accounts().empty());
}

// A team that does not exist cannot be created for an account without a
// user identifier: the user is not asked for a name.
TEST_F(OperationsTest, NoNewTeamWithoutAUserToOwnIt) {
  auto ops = New(record("nobody"));
  // No identifier, and the all-zero one.
  for (bool zero : {false, true}) {
    controlplane::accounts::providers::UserAccountResponse anonymous;
    anonymous.User.emplace();
    if (zero) anonymous.User->Id.emplace();
    auto team = ops->getOwningTeamUUID(context::Background(), anonymous, "nobody");
    ASSERT_FALSE(team);
    EXPECT_EQ(team.error().Text(), "could not determine the current user information, please try again");
    EXPECT_EQ(err.str(), "");
    EXPECT_TRUE(fake.Teams().empty());
  }
}

}  // namespace
}  // namespace zelctl::clusteroperations

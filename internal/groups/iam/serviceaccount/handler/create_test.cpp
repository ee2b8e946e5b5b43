/*
 * Tests how service accounts of four kinds are created, with and without prompts, against a fake
 * control plane. A table of member function pointers lets the same assertions run over both flows
 * of each kind. The tests follow a creation in its order: prerequisite checks, choice of the
 * owning team, the create request, then the formatting of the credentials. At each stage they
 * check what is returned and which requests were or were not sent. The later tests type keys into
 * the widgets to pick a team or to name a new one.
 */
#include <algorithm>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "internal/groups/errs/errs.hpp"
#include "internal/groups/iam/serviceaccount/handler/handler.hpp"
#include "platform/crypto/base64.hpp"
#include "testing/fakecontrolplane/fakecontrolplane.hpp"

namespace zelctl::handler {
namespace {

namespace errors = platform::errors;
using fakecontrolplane::Override;
using fakecontrolplane::RouteKey;
using json = nlohmann::json;
using platform::context::Background;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// The routes whose requests are counted or whose answers are replaced, to tell whether an account
// or a team was asked for.
const RouteKey kCreateAccount{"POST", "/v1/serviceaccounts"};
const RouteKey kCreateTeam{"POST", "/v1/teams"};

using Operation = errors::Result<CreatedAccount> (ServiceAccountManager::*)(const platform::context::Context&,
                                                                           const std::vector<OptionFunc>&);

// Pairs the prompting and the promptless flow of one kind, which are expected to send the same
// request.
struct KindCase {
  const char* name;
  Operation interactive;
  Operation nonInteractive;
  std::vector<std::string> wantScopes;  // sent for Scopes {"a", "b"}
  bool oci;
};

// The agent and quillet kinds send a fixed scope and ignore the scopes in the options. The custom
// and registry kinds pass on {"a", "b"} as given. Only the registry kind gets its credentials as a
// token from the server.
const KindCase kKinds[] = {
    {"agent", &ServiceAccountManager::CreateKubernetesAgentSvcAccount,
     &ServiceAccountManager::CreateKubernetesAgentSvcAccountNoPrompts, {"kubernetes-discovery"}, false},
    {"custom integration", &ServiceAccountManager::CreateCustomSvcAccount,
     &ServiceAccountManager::CreateCustomSvcAccountNoPrompts, {"a", "b"}, false},
    {"quillet", &ServiceAccountManager::CreateQuilletSvcAccount, &ServiceAccountManager::CreateQuilletSvcAccountNoPrompts,
     {"distributed-issuance"}, false},
    {"registry", &ServiceAccountManager::CreateRegistrySvcAccount,
     &ServiceAccountManager::CreateRegistrySvcAccountNoPrompts, {"a", "b"}, true},
};

class CreateFlows : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(fake_.Start()); }

  // A manager for the fake with widgets drawing into err_ and reading keys.
  ServiceAccountManager manager(const std::string& owner, const std::string& keys = "") {
    // Only the keys are replaced here. The text in err_ builds up over all managers of one test,
    // which lets a test show that nothing was drawn by any of them.
    keys_.str(keys);
    auto o = std::make_shared<Options>();
    o->Name = "sa-test";
    o->OwnerValue = owner;
    // The defaults that most tests rely on; a test that needs another format changes it through
    // options() or an option function.
    o->Format = "json";
    o->Validity = 30;
    o->Scopes = {"a", "b"};
    o->OciRegistryURL = "registry.example";
    o->ZelkorClient = controlplane::Default(fake_.URL(), fake_.options().apiKey);
    o->StdErr = platform::term::Output(err_);
    o->StdIn = platform::term::Input(keys_);
    return New(o);
  }

  // Parses the body of every create request so far, oldest first, so back() is the latest. A body
  // that is not JSON throws and fails the test.
  std::vector<json> createBodies() const {
    std::vector<json> bodies;
    for (const auto& r : fake_.Requests(kCreateAccount)) bodies.push_back(json::parse(r.body));
    return bodies;
  }

  fakecontrolplane::Server fake_;
  std::ostringstream err_;
  std::istringstream keys_;
};

// Both flows of every kind send the same request and give credentials for
// the account made.
TEST_F(CreateFlows, EachKindSendsItsScopesAndFormatsItsCredentials) {
  // The flows are given the team's name, while the request must carry this identifier.
  const std::string team = fake_.AddTeam("Platform");
  for (const KindCase& k : kKinds) {
    for (bool interactive : {false, true}) {
      SCOPED_TRACE(std::string(k.name) + (interactive ? ", interactive" : ", without prompts"));
      // The fake keeps its requests across the loop, so each round compares with the count before
      // it instead of with 1.
      const std::size_t before = fake_.Requests(kCreateAccount).size();
      ServiceAccountManager accounts = manager("Platform");
      // Picks one of the two member functions and calls it with no option functions, so the
      // manager's own options apply unchanged.
      auto created = (accounts.*(interactive ? k.interactive : k.nonInteractive))(Background(), {});
      ASSERT_TRUE(created.has_value()) << created.error().Text();

      ASSERT_EQ(fake_.Requests(kCreateAccount).size(), before + 1);
      const json body = createBodies().back();
      EXPECT_EQ(body["name"], "sa-test");
      EXPECT_EQ(body["credentialLifetime"], 30);
      EXPECT_EQ(body["owner"], team);
      EXPECT_EQ(body["scopes"], json(k.wantScopes));
      // Resolving the name to an identifier must not write back into the caller's options.
      EXPECT_EQ(accounts.options()->OwnerValue, "Platform");

      const json credentials = json::parse(created->Credentials);
      EXPECT_EQ(credentials["client_id"], created->ID.String());
      // The registry kind asks for a token and sends no public key; user name and password come
      // from the server's answer. The other kinds send a public key and hand its private part out
      // in the credentials.
      if (k.oci) {
        EXPECT_EQ(body["authenticationType"], "ociToken");
        EXPECT_FALSE(body.contains("publicKey"));
        EXPECT_EQ(credentials["username"], "fake-sa-test");
        EXPECT_EQ(credentials["oci_registry"], "registry.example");
        EXPECT_THAT(credentials["password"].get<std::string>(), StartsWith("oci-"));
      } else {
        EXPECT_THAT(body["publicKey"].get<std::string>(), StartsWith("-----BEGIN PUBLIC KEY-----"));
        EXPECT_THAT(credentials["private_key"].get<std::string>(), StartsWith("-----BEGIN "));
      }
      // Compares the raw text, since parsing hides the layout: one tab of indentation, with
      // client_id first.
      EXPECT_THAT(created->Credentials, StartsWith("{\n\t\"client_id\": "));
    }
  }
}

TEST_F(CreateFlows, SecretsNameTheKindsSecretAndKeyFile) {
  fake_.AddTeam("Platform");
  struct Case {
    Operation op;
    std::string want;
  };
  // Each wanted text holds a backslash followed by the letter n, not a line break, so the secret
  // is expected with its line breaks escaped. The agent kind has its own secret name and key file,
  // quillet and custom share theirs, and the registry stores a Docker configuration.
  const Case cases[] = {
      {&ServiceAccountManager::CreateKubernetesAgentSvcAccountNoPrompts,
       "name: agent-credentials\\ndata:\\n  privatekey.pem: "},
      {&ServiceAccountManager::CreateQuilletSvcAccountNoPrompts, "name: zelkor-credentials\\ndata:\\n  svc-acct.key: "},
      {&ServiceAccountManager::CreateCustomSvcAccountNoPrompts, "name: zelkor-credentials\\ndata:\\n  svc-acct.key: "},
      {&ServiceAccountManager::CreateRegistrySvcAccountNoPrompts,
       "name: zelkor-image-pull-secret\\ndata:\\n  .dockerconfigjson: "},
  };
  for (const Case& c : cases) {
    ServiceAccountManager accounts = manager("Platform");
    // Sets the format for this call through an option function, over the "json" that manager() put
    // in place.
    auto created = (accounts.*c.op)(Background(), {[](Options& o) { o.Format = "secret"; }});
    ASSERT_TRUE(created.has_value()) << created.error().Text();
    EXPECT_THAT(created->Credentials, HasSubstr(c.want));
  }
}

// The registry's user name and token come from the server: the text form
// writes them as ShowValue says, each on its labelled line; the JSON forms,
// whose escaping is the caller's, and every form without ShowValue keep
// every byte.
TEST_F(CreateFlows, RegistryTextWritesTheServersValuesAsShowValueSays) {
  fake_.AddTeam("Platform");
  // Values that a terminal would act on: a line break followed by what looks like another label, a
  // tab, a right-to-left override, a carriage return and an escape sequence. They show whether the
  // bytes reach the output raw or by way of ShowValue.
  const std::string user = "acct\nPassword: forged\t\u202e";
  const std::string token = "tok\r\x1b[8m";
  // Replaces the fake's usual answer, so that the user name and token are exactly the strings
  // above.
  fake_.SetOverride(kCreateAccount, Override{200,
                                             "application/json",
                                             json{{"id", "aaaaaaaa-1111-4222-8333-444444444444"},
                                                  {"ociAccountName", user},
                                                  {"ociRegistryToken", token}}
                                                 .dump(),
                                             {},
                                             {}});
  // Used both as the callback and to build the wanted text, so the two cannot drift apart.
  auto marked = [](std::string_view value) { return "<" + std::string(value) + ">"; };
  for (bool shown : {false, true}) {
    SCOPED_TRACE(shown ? "with ShowValue" : "without");
    for (const std::string format : {"text", "json", "dockerconfig"}) {
      SCOPED_TRACE(format);
      ServiceAccountManager accounts = manager("Platform");
      auto created = accounts.CreateRegistrySvcAccountNoPrompts(Background(), {[&](Options& o) {
                                                                  o.Format = format;
                                                                  if (shown) o.ShowValue = marked;
                                                                }});
      ASSERT_TRUE(created.has_value()) << created.error().Text();
      if (format == "text") {
        // Only the user name and the password pass through the callback. The identifier and the
        // registry address stay unmarked even when ShowValue is set.
        EXPECT_EQ(created->Credentials,
                  "Client ID: aaaaaaaa-1111-4222-8333-444444444444\nOci Registry: registry.example\nUsername: " +
                      (shown ? marked(user) : user) + "\nPassword: " + (shown ? marked(token) : token));
        continue;
      }
      const json credentials = json::parse(created->Credentials);
      if (format == "json") {
        // Parsing undoes the JSON escaping, so equality here means that every byte survived, with
        // or without ShowValue.
        EXPECT_EQ(credentials["username"], user);
        EXPECT_EQ(credentials["password"], token);
      } else {
        const json& auth = credentials["auths"]["registry.example"];
        EXPECT_EQ(auth["username"], user);
        // In a Docker configuration the auth member is the Base64 form of "user:token", so it is
        // decoded and compared as one string.
        EXPECT_EQ(platform::crypto::Base64Decode(auth["auth"].get<std::string>()).value(), user + ":" + token);
      }
    }
  }
}

// A format the formatter refuses: the account exists, the credentials are lost.
TEST_F(CreateFlows, FormatFailureComesAfterTheAccount) {
  fake_.AddTeam("Platform");
  struct Case {
    Operation op;
    std::string want;
  };
  // "JSON" in capitals is not a known format, because the comparison is exact. The messages differ
  // by kind, and for the agent also by flow: the prompting one says "the Zelkor Kubernetes agent
  // credentials", the other leaves out the article.
  const Case cases[] = {
      {&ServiceAccountManager::CreateKubernetesAgentSvcAccountNoPrompts,
       "could not correctly format Zelkor Kubernetes agent credentials: \"JSON\" format is invalid"},
      {&ServiceAccountManager::CreateKubernetesAgentSvcAccount,
       "could not correctly format the Zelkor Kubernetes agent credentials: \"JSON\" format is invalid"},
      {&ServiceAccountManager::CreateCustomSvcAccountNoPrompts,
       "failed to format Zelkor custom integration credentials correctly: \"JSON\" format is invalid"},
      {&ServiceAccountManager::CreateQuilletSvcAccount,
       "failed to format Zelkor Quillet credentials correctly: \"JSON\" format is invalid"},
      {&ServiceAccountManager::CreateRegistrySvcAccountNoPrompts,
       "failed to format Zelkor OCI credentials: \"JSON\" format is invalid"},
  };
  for (const Case& c : cases) {
    const std::size_t before = fake_.ServiceAccounts().size();
    ServiceAccountManager accounts = manager("Platform");
    accounts.options()->Format = "JSON";
    auto created = (accounts.*c.op)(Background(), {});
    ASSERT_FALSE(created.has_value());
    EXPECT_EQ(created.error().Text(), c.want);
    // One account more than before: the format is judged only after the server has made the
    // account, and the failure does not remove it again.
    EXPECT_EQ(fake_.ServiceAccounts().size(), before + 1);
  }
}

TEST_F(CreateFlows, ControlPlaneRefusalIsAnnotatedPerKindAndFlow) {
  fake_.AddTeam("Platform");
  // From here on every create request is answered with status 500 and the body "boom".
  fake_.SetOverride(kCreateAccount, Override{500, "text/plain", "boom", {}, {}});
  struct Case {
    Operation op;
    std::string wantPrefix;
  };
  const Case cases[] = {
      {&ServiceAccountManager::CreateKubernetesAgentSvcAccount, "could not create the Zelkor Orvik agent credentials: "},
      {&ServiceAccountManager::CreateKubernetesAgentSvcAccountNoPrompts,
       "could not create Zelkor Orvik agent credentials: "},
      {&ServiceAccountManager::CreateCustomSvcAccount, "failed to create Zelkor custom integration credentials: "},
      {&ServiceAccountManager::CreateQuilletSvcAccountNoPrompts, "failed to create Zelkor Quillet credentials: "},
      {&ServiceAccountManager::CreateRegistrySvcAccount, "failed to create Zelkor OCI credentials: "},
  };
  for (const Case& c : cases) {
    ServiceAccountManager accounts = manager("Platform");
    auto created = (accounts.*c.op)(Background(), {});
    ASSERT_FALSE(created.has_value());
    EXPECT_THAT(created.error().Text(), StartsWith(c.wantPrefix));
    // The prefix names the kind, and the server's own text must still be found behind it.
    EXPECT_THAT(created.error().Text(), HasSubstr("boom"));
  }
}

// Without prompts the owning team comes from the flag or the user's only
// team; nothing is asked and no team is made.
TEST_F(CreateFlows, OwnerWithoutPrompts) {
  const std::string only = fake_.AddTeam("Only");
  struct Case {
    const char* name;
    // Runs just before its case. What it adds to the fake stays there for the cases that follow.
    std::function<void()> setUp;
    std::string owner;
    std::string wantOwner;  // the team sent; empty: the flow fails
    std::string wantError;
  };
  std::string second, twin;
  // The order matters, because all cases share one fake. The first three need "Only" to be the
  // user's single team; the fourth adds "Second", and the fifth adds another "Only" to make that
  // name ambiguous. Moving a case up or down changes what it tests.
  const Case cases[] = {
      {"the user's only team", [] {}, "", only, ""},
      {"a team identifier", [] {}, only, only, ""},
      {"a name no team has", [] {}, "Nobody", "",
       "could not retrieve owning team information: "},
      {"two teams, no owner given", [&] { second = fake_.AddTeam("Second"); }, "", "",
       "cannot determine the owner team. Use the --owning-team flag to specify an identifier"},
      {"a name two teams bear", [&] { twin = fake_.AddTeam("Only"); }, "Only", "",
       "could not retrieve owning team information: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.setUp();
    // Counted after setUp, so a team the case adds itself is not mistaken for one made by the
    // flow.
    const std::size_t teams = fake_.Teams().size();
    const std::size_t before = fake_.Requests(kCreateAccount).size();
    ServiceAccountManager accounts = manager(c.owner);
    auto created = accounts.CreateQuilletSvcAccountNoPrompts(Background());
    EXPECT_EQ(fake_.Teams().size(), teams);
    // Since err_ is not reset between managers, this also covers the cases already run.
    EXPECT_EQ(err_.str(), "");
    if (c.wantOwner.empty()) {
      ASSERT_FALSE(created.has_value());
      EXPECT_THAT(created.error().Text(), StartsWith(c.wantError));
      // A failure to settle the owner must come before the create request.
      EXPECT_EQ(fake_.Requests(kCreateAccount).size(), before);
      continue;
    }
    ASSERT_TRUE(created.has_value()) << created.error().Text();
    EXPECT_EQ(createBodies().back()["owner"], c.wantOwner);
  }
  // The fake now has three teams, so an empty owner cannot be resolved. The error must still be
  // recognisable as ErrOwningTeam, not just by its text.
  ServiceAccountManager accounts = manager("");
  EXPECT_TRUE(accounts.CreateQuilletSvcAccountNoPrompts(Background()).error().Is(errs::ErrOwningTeam));
}

// A failing check has to end both flows before they send anything, even the request that would
// look up the team.
TEST_F(CreateFlows, ChecksRunFirst) {
  fake_.AddTeam("Platform");
  int ran = 0;
  auto failing = preflight::New("Verifying the API key", [&](preflight::Check& check) -> errors::Result<void> {
    ++ran;
    EXPECT_NE(check.ZelkorClient, nullptr);  // given the manager's client
    return errors::Unexpected("refused");
  });
  for (bool interactive : {false, true}) {
    ServiceAccountManager accounts = manager("Platform");
    // The null entry stands before the real check, so the run must pass over it and still reach
    // the one that fails.
    accounts.options()->Checks = {nullptr, failing};
    // The checks were set after manager() had built its manager, so a new one is built over the
    // same options; the check expects to find the client when it runs.
    accounts = New(accounts.options());
    auto created = interactive ? accounts.CreateCustomSvcAccount(Background())
                               : accounts.CreateCustomSvcAccountNoPrompts(Background());
    ASSERT_FALSE(created.has_value());
    // The prompting flow names the check that failed, while the other passes the check's error on
    // as it is.
    EXPECT_EQ(created.error().Text(),
              interactive ? "\"Verifying the API key\" prerequisite check failed: refused" : "refused");
  }
  // Once for each flow: a failed check is not tried again.
  EXPECT_EQ(ran, 2);
  EXPECT_TRUE(fake_.Requests().empty());
}

// ---- the interactive owner, with keys typed into the widgets ----

// Options of an interactive run against fake: the widgets draw into err and
// read keys.
std::shared_ptr<Options> interactiveOptions(const fakecontrolplane::Server& fake, const std::string& owner,
                                            std::ostringstream& err, std::istringstream& keys) {
  // The streams are passed by reference and stay in use, so the caller must keep err and keys
  // alive for as long as the options.
  auto o = std::make_shared<Options>();
  o->Name = "sa";
  o->OwnerValue = owner;
  o->Format = "text";
  o->ZelkorClient = controlplane::Default(fake.URL(), fake.options().apiKey);
  o->StdErr = platform::term::Output(err);
  o->StdIn = platform::term::Input(keys);
  return o;
}

// Covers the ways a prompting run can settle the owner: taken without asking, picked from a list,
// or created under a typed name.
TEST_F(CreateFlows, InteractiveOwner) {
  const std::string down = "\x1b[B";
  struct Case {
    const char* name;
    std::vector<std::string> teams;  // made before the run, in this order
    std::string owner;
    std::string keys;
    // The value -2 stands for the greater identifier of two teams that share a name, which is not
    // known until the fake has made them.
    int wantTeam;                // index into teams of the owner sent; -1: a new team
    std::string wantNewTeam;     // the new team's name
    std::string wantError;       // the flow fails
    std::string wantShown;       // drawn on the error output
  };
  // The labels are sorted, not listed in the order of creation: "Alpha" comes before "Zeta", so
  // one press of the down arrow reaches "Zeta", which is index 0 in teams. For an unknown owner
  // the new team gets the name typed into the prompt, "Infra", not the "Missing Team" that was
  // asked for.
  const Case cases[] = {
      {"one team: nothing asked", {"Solo"}, "", "", 0, "", "", "Running prerequisite checks"},
      {"two teams: picked from sorted labels", {"Zeta", "Alpha"}, "", down + "\r", 0, "", "", "Zeta ("},
      {"two teams: the choice cancelled", {"Zeta", "Alpha"}, "", "\x1b", 0, "",
       "cannot determine the owner team. Use the --owning-team flag to specify an identifier", "Alpha ("},
      {"a shared name: picked again", {"Twin", "Twin"}, "Twin", down + "\r", -2, "", "", "Options:"},
      {"an unknown team: created under the typed name", {"Other"}, "Missing Team", "Infra\r", -1, "Infra", "",
       "The selected team does not exist. You can create one by typing a name below. (e.g., Platform Administrators)"},
      {"no team at all: the first one named", {}, "", "First\r", -1, "First", "",
       "You are not a member of any team in the Zelkor Control Plane."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case has a fake of its own, because the number of teams decides which way the flow
    // goes.
    fakecontrolplane::Server fake;
    ASSERT_TRUE(fake.Start());
    std::vector<std::string> ids;
    for (const std::string& t : c.teams) ids.push_back(fake.AddTeam(t));
    std::ostringstream err;
    std::istringstream keys(c.keys);
    auto created = New(interactiveOptions(fake, c.owner, err, keys)).CreateCustomSvcAccount(Background());
    // Checked before the error branch, so the cancelled choice must also have drawn its list.
    EXPECT_THAT(err.str(), HasSubstr(c.wantShown));
    if (!c.wantError.empty()) {
      ASSERT_FALSE(created.has_value());
      EXPECT_EQ(created.error().Text(), c.wantError);
      EXPECT_TRUE(created.error().Is(errs::ErrOwningTeam));
      // Cancelling the choice leaves no account behind.
      EXPECT_TRUE(fake.Requests(kCreateAccount).empty());
      continue;
    }
    ASSERT_TRUE(created.has_value()) << created.error().Text();
    ASSERT_EQ(fake.Requests(kCreateAccount).size(), 1u);
    const std::string owner = json::parse(fake.Requests(kCreateAccount)[0].body)["owner"];
    if (c.wantTeam >= 0) {
      EXPECT_EQ(owner, ids[c.wantTeam]);
    } else if (c.wantTeam == -2) {
      // The second of the sorted labels "Twin (<id>)": the greater identifier.
      EXPECT_EQ(owner, std::max(ids[0], ids[1]));
    } else {
      // The team just made is the last in the fake's list. The user must be its single owner, and
      // the account must belong to that team.
      auto teams = fake.Teams();
      ASSERT_EQ(teams.size(), c.teams.size() + 1);
      EXPECT_EQ(teams.back().name, c.wantNewTeam);
      EXPECT_EQ(teams.back().owners, std::vector<std::string>{fake.UserID()});
      EXPECT_EQ(owner, teams.back().id);
    }
  }
}

// A user whose account answer carries no identifier, or the all-zero one,
// cannot own a team: where the flow would create one it ends with
// ErrCurrentUser before anything is asked or created.
TEST_F(CreateFlows, AUserWithoutIdentifierIsNotAskedForATeamItCannotOwn) {
  const std::string nil = "00000000-0000-0000-0000-000000000000";
  // Builds the answer about the current user around the given member. A member that is not empty
  // must end in a comma, since another one follows it directly.
  auto userAnswer = [](const std::string& idMember) {
    return "{\"company\":{\"id\":\"" + std::string("11111111-1111-1111-1111-111111111111") +
           "\",\"name\":\"C\",\"productEntitlements\":[]},\"user\":{\"emailAddress\":\"u@example.com\"," +
           idMember + "\"memberedTeams\":[],\"ownedTeams\":[],\"username\":\"u@example.com\"}}";
  };
  struct Case {
    const char* name;
    std::string idMember;  // the user's "id" member, or nothing
    std::string owner;     // --owning-team
  };
  const Case cases[] = {
      {"no team, no identifier", "", ""},
      {"no team, the all-zero identifier", "\"id\":\"" + nil + "\",", ""},
      {"an unknown team, no identifier", "", "Missing Team"},
      {"an unknown team, the all-zero identifier", "\"id\":\"" + nil + "\",", "Missing Team"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fakecontrolplane::Server fake;
    ASSERT_TRUE(fake.Start());
    // The fake does hold a team, but the user answer set below lists none as a member or owner, so
    // the cases without an owner stand for a user who is in no team.
    fake.AddTeam("Other");
    Override user;
    user.status = 200;
    user.contentType = "application/json";
    user.body = userAnswer(c.idMember);
    fake.SetOverride({"GET", "/v1/useraccounts"}, user);
    std::ostringstream err;
    // A name is ready to be typed, so a prompt opened by mistake would get its answer and the run
    // would go on to create the team, which the checks below would notice.
    std::istringstream keys("Typed Name\r");
    auto created = New(interactiveOptions(fake, c.owner, err, keys)).CreateCustomSvcAccount(Background());
    ASSERT_FALSE(created.has_value());
    // Compared by identity, so this failure stays distinct from ErrOwningTeam, the error of a
    // choice that was cancelled.
    EXPECT_TRUE(created.error().Is(errs::ErrCurrentUser)) << created.error().Text();
    EXPECT_THAT(err.str(), ::testing::Not(HasSubstr("You can create one by typing a name")));
    // The flow must stop before both creations; a team made without a valid owner would otherwise
    // be left behind.
    EXPECT_TRUE(fake.Requests(kCreateTeam).empty());
    EXPECT_TRUE(fake.Requests(kCreateAccount).empty());
  }
}

}  // namespace
}  // namespace zelctl::handler

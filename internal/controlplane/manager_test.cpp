#include "internal/controlplane/manager.hpp"

#include <functional>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "internal/controlplane/auth/providers/serviceaccounts/serviceaccounts.hpp"
#include "testing/fakecontrolplane/fakecontrolplane.hpp"
#include "testing/wirecases/wirecases.hpp"
#include "testing/jwtcheck/jwtcheck.hpp"

namespace zelctl::controlplane {
namespace {

namespace errors = platform::errors;
using accounts::providers::ErrAmbiguousTeamName;
using accounts::providers::ErrNotFound;
using accounts::providers::TeamInformation;
using fakecontrolplane::Override;
using fakecontrolplane::RouteKey;
using platform::context::Background;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using ::testing::StartsWith;

const RouteKey kExchange{"POST", "/v1/oauth/token/serviceaccount"};
const RouteKey kUser{"GET", "/v1/useraccounts"};
const RouteKey kTeams{"GET", "/v1/teams"};
const RouteKey kTeam{"GET", "/v1/teams/{id}"};
const UUID kSome = *UUID::Parse("0b7c6a1e-2f3d-4e5f-8a9b-0c1d2e3f4a5b");

// A fake whose token exchange accepts the assertions the service-account
// authenticator makes.
std::unique_ptr<fakecontrolplane::Server> startFake() {
  fakecontrolplane::Options o;
  o.audience = auth::providers::serviceaccounts::TokenAudience();
  auto fake = std::make_unique<fakecontrolplane::Server>(o);
  EXPECT_TRUE(fake->Start());
  return fake;
}

// The credentials of a service account the fake knows, with a P-256 key.
zelkorauthsecret::Credentials serviceAccount(fakecontrolplane::Server& fake) {
  const std::string pem = testutil::TestKey("p256.sec1.pem");
  const std::string id = fake.AddServiceAccount("agent", fake.AddTeam("agents"), testutil::PublicKeyPEMOf(pem));
  return {id, pem};
}

// Each operation of the Manager, run for its error only.
struct Operation {
  const char* name;
  std::function<errors::Result<>(Manager&)> call;
  const char* emptySlot;  // the error when its slot is empty
};

template <typename T>
errors::Result<> errorOf(const errors::Result<T>& r) {
  if (r) return {};
  return std::unexpected(r.error());
}

const char* const kAccountsSlot = "the accounts service was not initialized";
const char* const kServiceAccountsSlot = "service-accounts client was not initialized";
const char* const kOrvikSlot = "orvik client was not initialized";

const std::vector<Operation>& operations() {
  static const std::vector<Operation> ops = {
      {"CreateCluster", [](Manager& m) { return errorOf(m.CreateCluster(Background(), "c", "d", kSome.String())); },
       kOrvikSlot},
      {"IsClusterPresent", [](Manager& m) { return errorOf(m.IsClusterPresent(Background(), "c")); }, kOrvikSlot},
      {"IsClusterActive", [](Manager& m) { return errorOf(m.IsClusterActive(Background(), "c-1")); }, kOrvikSlot},
      {"CreateServiceAccount",
       [](Manager& m) { return errorOf(m.CreateServiceAccount(Background(), "sa", 30, kSome, {"s"})); },
       kServiceAccountsSlot},
      {"CreateOCIServiceAccount",
       [](Manager& m) { return errorOf(m.CreateOCIServiceAccount(Background(), "sa", 30, kSome, {"s"})); },
       kServiceAccountsSlot},
      {"DeleteServiceAccount", [](Manager& m) { return m.DeleteServiceAccount(Background(), kSome); },
       kServiceAccountsSlot},
      {"ListServiceAccounts", [](Manager& m) { return errorOf(m.ListServiceAccounts(Background(), std::nullopt)); },
       kServiceAccountsSlot},
      {"GetServiceAccount", [](Manager& m) { return errorOf(m.GetServiceAccount(Background(), kSome)); },
       kServiceAccountsSlot},
      {"Ping", [](Manager& m) { return m.Ping(Background()); }, kAccountsSlot},
      {"GetUserAccount", [](Manager& m) { return errorOf(m.GetUserAccount(Background())); }, kAccountsSlot},
      {"CreateTeam", [](Manager& m) { return errorOf(m.CreateTeam(Background(), "Ops", "RESOURCE_OWNER", {kSome})); },
       kAccountsSlot},
      {"GetTeam", [](Manager& m) { return errorOf(m.GetTeam(Background(), "Ops")); }, kAccountsSlot},
      {"GetTeamByID", [](Manager& m) { return errorOf(m.GetTeamByID(Background(), kSome)); }, kAccountsSlot},
      {"GetOwnerTeamID by identifier",
       [](Manager& m) { return errorOf(m.GetOwnerTeamID(Background(), kSome.String())); }, kAccountsSlot},
      {"GetOwnerTeamID by name", [](Manager& m) { return errorOf(m.GetOwnerTeamID(Background(), "Ops")); },
       kAccountsSlot},
  };
  return ops;
}

TEST(Manager, WithoutOptionsEveryOperationFailsWithItsSlotAndSendsNothing) {
  auto fake = startFake();
  auto m = NewWithOptions(fake->URL(), {});
  EXPECT_EQ(m->Server, fake->URL());
  for (const Operation& op : operations()) {
    auto r = op.call(*m);
    ASSERT_FALSE(r) << op.name;
    EXPECT_EQ(r.error().Text(), op.emptySlot) << op.name;
  }
  EXPECT_THAT(fake->Requests(), IsEmpty());
}

// What a request carried to prove who sent it.
enum class Credential { None, APIKey, Bearer };

Credential credentialOf(const fakecontrolplane::RecordedRequest& r, const fakecontrolplane::Server& fake) {
  const auto key = r.Header("qorl-api-key");
  const auto bearer = r.Header("Authorization");
  if (key.empty() && bearer.empty()) return Credential::None;
  if (key == std::vector<std::string>{fake.options().apiKey} && bearer.empty()) return Credential::APIKey;
  if (key.empty() && bearer.size() == 1 && bearer[0].starts_with("Bearer fake-access-")) return Credential::Bearer;
  ADD_FAILURE() << "mixed or unknown credentials: qorl-api-key " << ::testing::PrintToString(key)
                << ", Authorization " << ::testing::PrintToString(bearer);
  return Credential::None;
}

TEST(Manager, TheOptionListDecidesTheCredentialEveryProviderSends) {
  using Build = std::function<std::vector<Option>(fakecontrolplane::Server&)>;
  struct Case {
    const char* name;
    Build options;
    Credential want;
  };
  const Option serviceAccounts =
      WithServiceAccountRESTProviderOptions({serviceaccounts::providers::WithEllipticCurve()});
  const Option accounts = WithAccountRESTProviderOptions();
  const Option orvik = WithOrvikGraphQLProviderWithOptions();
  const Case cases[] = {
      {"providers without an authenticator",
       [&](fakecontrolplane::Server&) -> std::vector<Option> { return {serviceAccounts, accounts}; }, Credential::None},
      {"the API key after the providers",
       [&](fakecontrolplane::Server& fake) -> std::vector<Option> {
         return {serviceAccounts, accounts, WithAPITokenAuthProvider(fake.options().apiKey)};
       },
       Credential::APIKey},
      {"API key, then service account, after the providers",
       [&](fakecontrolplane::Server& fake) -> std::vector<Option> {
         return {serviceAccounts, accounts, WithAPITokenAuthProvider(fake.options().apiKey),
                 WithServiceAccountAuthProvider(serviceAccount(fake))};
       },
       Credential::Bearer},
      {"service account, then API key, after the providers",
       [&](fakecontrolplane::Server& fake) -> std::vector<Option> {
         return {serviceAccounts, accounts, WithServiceAccountAuthProvider(serviceAccount(fake)),
                 WithAPITokenAuthProvider(fake.options().apiKey)};
       },
       Credential::APIKey},
      {"the service account alone after the providers",
       [&](fakecontrolplane::Server& fake) -> std::vector<Option> {
         return {serviceAccounts, accounts, orvik, WithServiceAccountAuthProvider(serviceAccount(fake))};
       },
       Credential::Bearer},
      {"the API key first, as connect lists it",
       [&](fakecontrolplane::Server& fake) -> std::vector<Option> {
         return {WithAPITokenAuthProvider(fake.options().apiKey), orvik, serviceAccounts, accounts};
       },
       Credential::APIKey},
      {"the API key between the providers",
       [&](fakecontrolplane::Server& fake) -> std::vector<Option> {
         return {orvik, WithAPITokenAuthProvider(fake.options().apiKey), serviceAccounts, accounts};
       },
       Credential::APIKey},
  };
  for (const Case& c : cases) {
    auto fake = startFake();
    auto m = NewWithOptions(fake->URL(), c.options(*fake));
    std::size_t facilities = 0;
    errors::Result<> pinged = m->Ping(Background());
    ++facilities;
    if (m->ServiceAccountHandler) {
      ++facilities;
      EXPECT_EQ(bool(m->ListServiceAccounts(Background(), std::nullopt)), c.want != Credential::None) << c.name;
    }
    if (m->OrvikHandler) {
      ++facilities;
      EXPECT_EQ(bool(m->IsClusterPresent(Background(), "c")), c.want != Credential::None) << c.name;
    }

    const auto sent = fake->Requests();
    const auto exchanges = fake->Requests(kExchange);
    EXPECT_EQ(exchanges.size(), c.want == Credential::Bearer ? 1u : 0u)
        << c.name << ": the providers share one authenticator and its token";
    ASSERT_EQ(sent.size(), facilities + exchanges.size()) << c.name;
    for (const auto& r : sent) {
      if (r.target == "/v1/oauth/token/serviceaccount") continue;
      EXPECT_EQ(credentialOf(r, *fake), c.want) << c.name << ": " << r.method << " " << r.target;
    }
    // The fake refuses requests without a credential.
    EXPECT_EQ(bool(pinged), c.want != Credential::None) << c.name;
  }
}

TEST(Manager, DefaultAuthenticatesWithTheAPIKey) {
  auto fake = startFake();
  const std::string team = fake->AddTeam("Ops");
  auto m = Default(fake->URL(), fake->options().apiKey);
  ASSERT_TRUE(m->Ping(Background()));
  auto created = m->CreateServiceAccount(Background(), "agent", 30, *UUID::Parse(team), {"kubernetes-discovery"});
  ASSERT_TRUE(created) << created.error().Text();
  // Default's key pairs are P-256: the fake stored the public half.
  EXPECT_THAT(created->PrivateKey, StartsWith("-----BEGIN PRIVATE KEY-----"));
  auto present = m->IsClusterPresent(Background(), "c");
  ASSERT_TRUE(present) << present.error().Text();
  EXPECT_FALSE(*present);

  const auto sent = fake->Requests();
  ASSERT_EQ(sent.size(), 3u);
  for (const auto& r : sent) EXPECT_EQ(credentialOf(r, *fake), Credential::APIKey) << r.target;
  ASSERT_EQ(fake->ServiceAccounts().size(), 1u);
  EXPECT_THAT(fake->ServiceAccounts()[0].publicKeyPEM, HasSubstr("-----BEGIN PUBLIC KEY-----"));
  EXPECT_EQ(m->Server, fake->URL());
}

TEST(Manager, AnUnreadableServiceAccountKeyShowsAtTheFirstRequestWithoutTheKey) {
  auto fake = startFake();
  const std::string secretLine = "c2VjcmV0LWtleS1tYXRlcmlhbA";
  const std::string pem = "-----BEGIN PRIVATE KEY-----\n" + secretLine + "\n-----END PRIVATE KEY-----\n";
  auto m = NewWithOptions(fake->URL(), {WithAccountRESTProviderOptions(),
                                        WithServiceAccountAuthProvider({kSome.String(), pem})});
  ASSERT_NE(m->OskelAccountsClient, nullptr);
  ASSERT_NE(m->AuthClient, nullptr);

  auto r = m->Ping(Background());
  ASSERT_FALSE(r);
  EXPECT_THAT(r.error().Text(), StartsWith("error parsing private key file: "));
  EXPECT_THAT(r.error().Text(), Not(HasSubstr(secretLine)));
  EXPECT_THAT(fake->Requests(), IsEmpty());
}

// ---- GetOwnerTeamID ----

// A whole JSON answer in place of the route's.
Override answer(int status, std::string body) {
  return testutil::Answer(status, "application/json", std::move(body));
}

TEST(Manager, GetOwnerTeamIDTurnsAnIdentifierOrANameIntoAnIdentifier) {
  struct Case {
    const char* name;
    std::function<std::string(const std::string& id)> owner;  // from the identifier of team "Ops"
    std::vector<std::pair<RouteKey, Override>> overrides;
    std::string want;  // "ops": the identifier of "Ops"; "nil": the all-zero one; else an error text
    const errors::Error* is = nullptr;
    RouteKey asked = kTeam;
  };
  auto upper = [](std::string s) {
    for (char& ch : s) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    return s;
  };
  auto bare = [](std::string s) {
    std::erase(s, '-');
    return s;
  };
  const Case cases[] = {
      {"canonical", [](const std::string& id) { return id; }, {}, "ops"},
      {"upper case", [&](const std::string& id) { return upper(id); }, {}, "ops"},
      {"in braces", [](const std::string& id) { return "{" + id + "}"; }, {}, "ops"},
      {"without hyphens", [&](const std::string& id) { return bare(id); }, {}, "ops"},
      {"as a URN", [](const std::string& id) { return "urn:uuid:" + id; }, {}, "ops"},
      {"by name", [](const std::string&) { return std::string("Ops"); }, {}, "ops", nullptr, kTeams},
      {"a name that looks almost like an identifier", [](const std::string& id) { return id.substr(1); },
       {}, "not found", &ErrNotFound(), kTeams},
      {"a name two teams bear", [](const std::string&) { return std::string("Twice"); }, {},
       "ambiguous team name, use the team identifier", &ErrAmbiguousTeamName(), kTeams},
      {"a name no team bears", [](const std::string&) { return std::string("Nobody"); }, {}, "not found",
       &ErrNotFound(), kTeams},
      {"a name whose team has no identifier", [](const std::string&) { return std::string("Ops"); },
       {{kTeams, answer(200, R"({"teams":[{"name":"Ops"}]})")}}, "nil", nullptr, kTeams},
      {"a name whose lookup fails", [](const std::string&) { return std::string("Ops"); },
       {{kTeams, answer(500, "down")}}, "failed to fetch target team information from zelkor control plane: down",
       nullptr, kTeams},
      {"an identifier no team has", [](const std::string&) { return kSome.String(); }, {}, "not found",
       &ErrNotFound()},
      {"an identifier whose lookup fails with 500", [](const std::string& id) { return "{" + id + "}"; },
       {{kTeam, answer(500, "down")}}, "ops"},
      {"an identifier whose lookup is cut short", [](const std::string& id) { return id; },
       {{kTeam, [] {
           Override o = answer(200, R"({"name":"Ops"})");
           o.truncateBodyAt = 3;
           return o;
         }()}},
       "ops"},
      {"an identifier the control plane refuses to show", [](const std::string& id) { return id; },
       {{kTeam, answer(403, "{}")}}, "ops"},
  };
  for (const Case& c : cases) {
    auto fake = startFake();
    const std::string ops = fake->AddTeam("Ops");
    fake->AddTeam("Twice");
    fake->AddTeam("Twice", false);
    for (const auto& [route, over] : c.overrides) fake->SetOverride(route, over);
    auto m = Default(fake->URL(), fake->options().apiKey);

    auto got = m->GetOwnerTeamID(Background(), c.owner(ops));
    ASSERT_EQ(fake->Requests().size(), 1u) << c.name;
    ASSERT_EQ(fake->Requests(c.asked).size(), 1u) << c.name;
    if (c.asked == kTeam) {
      EXPECT_EQ(fake->Requests(kTeam)[0].target, "/v1/teams/" + UUID::Parse(c.owner(ops))->String()) << c.name;
    }
    if (c.want == "ops" || c.want == "nil") {
      ASSERT_TRUE(got) << c.name << ": " << got.error().Text();
      EXPECT_EQ(got->String(), c.want == "ops" ? ops : UUID{}.String()) << c.name;
      continue;
    }
    ASSERT_FALSE(got) << c.name << ": " << got->String();
    EXPECT_EQ(got.error().Text(), c.want) << c.name;
    if (c.is != nullptr) {
      EXPECT_TRUE(got.error().Is(*c.is)) << c.name;
    }
  }
}

// An accounts provider that answers every team lookup with one result.
class OneAnswer : public accounts::providers::Provider {
 public:
  explicit OneAnswer(errors::Result<TeamInformation> answer) : answer_(std::move(answer)) {}
  errors::Result<TeamInformation> CreateTeam(const platform::context::Context&, const std::string&,
                                             const accounts::providers::TeamRole&, const std::vector<UUID>&) override {
    return answer_;
  }
  errors::Result<TeamInformation> GetTeam(const platform::context::Context&, const std::string&) override {
    return answer_;
  }
  errors::Result<TeamInformation> GetTeamByID(const platform::context::Context&, const UUID&) override {
    return answer_;
  }
  errors::Result<accounts::providers::UserAccountResponse> GetUserAccount(const platform::context::Context&) override {
    return errors::Unexpected("not asked");
  }
  errors::Result<> Ping(const platform::context::Context&) override { return errors::Unexpected("not asked"); }

 private:
  errors::Result<TeamInformation> answer_;
};

TEST(Manager, GetOwnerTeamIDRecognisesNotFoundThroughAnnotations) {
  const errors::Error wrapped = errors::Wrap("looking up the team", ErrNotFound());
  auto m = NewWithOptions("", {});
  m->OskelAccountsClient = std::make_shared<OneAnswer>(std::unexpected(wrapped));

  auto byID = m->GetOwnerTeamID(Background(), kSome.String());
  ASSERT_FALSE(byID);
  EXPECT_TRUE(byID.error().SameAs(wrapped)) << byID.error().Text();

  auto byName = m->GetOwnerTeamID(Background(), "Ops");
  ASSERT_FALSE(byName);
  EXPECT_TRUE(byName.error().SameAs(wrapped)) << byName.error().Text();
}

}  // namespace
}  // namespace zelctl::controlplane

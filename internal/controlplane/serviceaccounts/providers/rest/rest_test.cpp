#include "internal/controlplane/serviceaccounts/providers/rest/rest.hpp"

#include <functional>
#include <sstream>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "internal/controlplane/auth/providers/apitoken/apitoken.hpp"
#include "internal/controlplane/auth/providers/serviceaccounts/serviceaccounts.hpp"
#include "internal/controlplane/serviceaccounts/crypto/elliptic/elliptic.hpp"
#include "pkg/version/version.hpp"
#include "testing/wirecases/wirecases.hpp"

namespace zelctl::controlplane::serviceaccounts::providers::rest {
namespace {

namespace errors = platform::errors;
namespace jsonfields = platform::jsonfields;
using fakecontrolplane::Override;
using fakecontrolplane::RouteKey;
using platform::context::Background;
using platform::context::Context;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;

const RouteKey kList{"GET", "/v1/serviceaccounts"};
const RouteKey kCreate{"POST", "/v1/serviceaccounts"};
const RouteKey kGet{"GET", "/v1/serviceaccounts/{id}"};
const RouteKey kDelete{"DELETE", "/v1/serviceaccounts/{id}"};
const UUID kOwner = *UUID::Parse("0b7c6a1e-2f3d-4e5f-8a9b-0c1d2e3f4a5b");
const UUID kID = *UUID::Parse("11111111-2222-4333-8444-555555555555");
const std::string kIDText = kID.String();
const std::string kPublicKey = "-----BEGIN PUBLIC KEY-----\nMFkw<&>\n-----END PUBLIC KEY-----\n";

std::string golden(const std::string& name) { return testutil::ReadFile(std::string(TESTDATA) + "/" + name); }

// Hands out the same pair every time and counts the calls.
class FixedPairs : public crypto::Provider {
 public:
  errors::Result<crypto::KeyPair> GenerateKeyPair(const Context&) override {
    ++made;
    return crypto::KeyPair{"-----BEGIN PRIVATE KEY-----\nsecret\n-----END PRIVATE KEY-----\n", kPublicKey};
  }
  int made = 0;
};

struct Stage {
  fakecontrolplane::Server fake;
  std::shared_ptr<FixedPairs> pairs = std::make_shared<FixedPairs>();

  Stage() { EXPECT_TRUE(fake.Start()); }

  std::shared_ptr<Client> provider(std::string server) {
    auto auth = std::make_shared<auth::providers::apitoken::Client>(
        auth::providers::apitoken::Options{fake.options().apiKey});
    auto generator = std::make_shared<crypto::Generator>();
    generator->Target = pairs;
    return NewWithOptions(std::move(server), {WithAuthProvider(auth), [generator](Options& o) {
                                                o.KeyPairGenerator = generator;
                                              }});
  }
  std::shared_ptr<Client> provider() { return provider(fake.URL()); }
};

using Call = std::function<errors::Result<>(Client&, const Context&)>;

template <typename T>
errors::Result<> done(const errors::Result<T>& r) {
  return r ? errors::Result<>() : std::unexpected(r.error());
}

const Call kCreateCall = [](Client& c, const Context& ctx) {
  return done(c.CreateServiceAccount(ctx, "agent", 365, kOwner, {"kubernetes-discovery"}));
};
const Call kCreateOCICall = [](Client& c, const Context& ctx) {
  return done(c.CreateOCIServiceAccount(ctx, "registry", 30, kOwner, {"pull"}));
};
const Call kDeleteCall = [](Client& c, const Context& ctx) { return c.DeleteServiceAccount(ctx, kID); };
const Call kListCall = [](Client& c, const Context& ctx) { return done(c.ListServiceAccounts(ctx, std::nullopt)); };
const Call kGetCall = [](Client& c, const Context& ctx) { return done(c.GetServiceAccount(ctx, kID)); };

struct StatusCase {
  const char* name;
  RouteKey route;
  Override over;
  Call call;
  std::string want;  // the error's text; empty: success
};

const std::string kCreateFailed = "failed to create zelkor control plane service account: ";
const std::string kEndOfInput =
    "json: unexpected end of JSON input";
const std::string kLong = std::string(100000, 'x') + " the end";
// The message quotes the first 4 KiB of it and says how much was left out.
const std::string kLongQuoted = std::string(4096, 'x') + " [... 95912 more bytes]";

TEST(ServiceAccountsREST, EveryStatusAndAnswerTheOperationsMeet) {
  const std::string created = R"({"id":")" + kIDText + R"("})";
  const std::string createdOCI =
      R"({"id":")" + kIDText + R"(","ociAccountName":"robot$registry","ociRegistryToken":"tok"})";
  Override cut = testutil::JSON200(created);
  cut.truncateBodyAt = 4;
  const StatusCase cases[] = {
      {"create", kCreate, testutil::JSON200(created), kCreateCall, ""},
      {"create answered 201", kCreate, testutil::Answer(201, "application/json", created), kCreateCall, "nil response body"},
      {"create answered 204", kCreate, testutil::Answer(204, "", ""), kCreateCall, "nil response body"},
      {"create without an identifier", kCreate, testutil::JSON200(R"({"ociAccountName":"x"})"), kCreateCall,
       "nil response body"},
      {"create as text", kCreate, testutil::Answer(200, "text/plain", created), kCreateCall, "nil response body"},
      {"create on 409", kCreate, testutil::Answer(409, "text/plain", "exists"), kCreateCall, kCreateFailed + "exists"},
      {"create on 500 quotes the start of a long body", kCreate, testutil::Answer(500, "text/plain", kLong), kCreateCall,
       kCreateFailed + kLongQuoted},
      {"create that does not decode", kCreate, testutil::JSON200("{"), kCreateCall, kEndOfInput},
      {"create in a list", kCreate, testutil::JSON200("[" + created + "]"), kCreateCall,
       "json: cannot unmarshal array into a value of type CreateServiceAccountResponseBody"},
      {"create with an identifier that is no UUID", kCreate, testutil::JSON200(R"({"id":"svc-1"})"), kCreateCall,
       "json: invalid UUID at CreateServiceAccountResponseBody.id: invalid UUID length: 5"},
      {"create cut short", kCreate, cut, kCreateCall,
       "Post \"URL/v1/serviceaccounts\": transfer closed with 41 bytes remaining to read"},

      {"registry create", kCreate, testutil::JSON200(createdOCI), kCreateOCICall, ""},
      {"registry create without a token", kCreate,
       testutil::JSON200(R"({"id":")" + kIDText + R"(","ociAccountName":"robot"})"), kCreateOCICall, "nil response body"},
      {"registry create without a name", kCreate,
       testutil::JSON200(R"({"id":")" + kIDText + R"(","ociRegistryToken":"tok"})"), kCreateOCICall, "nil response body"},
      {"registry create answered 201", kCreate, testutil::Answer(201, "application/json", createdOCI), kCreateOCICall,
       "nil response body"},
      {"registry create on 400", kCreate, testutil::Answer(400, "application/json", R"({"errors":[]})"), kCreateOCICall,
       kCreateFailed + R"({"errors":[]})"},
      {"registry create with a token that is a number", kCreate,
       testutil::JSON200(R"({"id":")" + kIDText + R"(","ociAccountName":"robot","ociRegistryToken":7})"), kCreateOCICall,
       "json: cannot unmarshal number 7 into CreateServiceAccountResponseBody.ociRegistryToken of type string"},

      {"delete on 204", kDelete, testutil::Answer(204, "", ""), kDeleteCall, ""},
      {"delete on 200 that does not decode", kDelete, testutil::JSON200("{"), kDeleteCall, ""},
      {"delete of an account already gone", kDelete, testutil::Answer(404, "application/json", R"({"errors":[]})"),
       kDeleteCall, ""},
      {"delete on 409", kDelete, testutil::Answer(409, "text/plain", "in use"), kDeleteCall,
       "failed to delete service account: in use"},
      {"delete on 500", kDelete, testutil::Answer(500, "text/plain", ""), kDeleteCall, "failed to delete service account: "},

      {"list of none", kList, testutil::JSON200("[]"), kListCall, ""},
      {"list null", kList, testutil::JSON200("null"), kListCall, ""},
      {"list as an object", kList, testutil::JSON200(R"({"name":"a"})"), kListCall,
       "json: cannot unmarshal object into a value of type []ServiceAccountDetailsNoKey"},
      {"list answered 201", kList, testutil::Answer(201, "application/json", "[]"), kListCall, "nil response body"},
      {"list as text", kList, testutil::Answer(200, "text/plain", "[]"), kListCall, "nil response body"},
      {"list on 404", kList, testutil::Answer(404, "text/plain", "nope"), kListCall,
       "failed to get list of service accounts: nope"},
      {"list on 500", kList, testutil::Answer(500, "text/plain", "oops"), kListCall,
       "failed to get list of service accounts: oops"},
      {"list with a name that is a number", kList, testutil::JSON200(R"([{"name":"a"},{"name":5}])"), kListCall,
       "json: cannot unmarshal number 5 into []ServiceAccountDetailsNoKey[1].name of type string"},
      {"list with a lifetime that is a text", kList, testutil::JSON200(R"([{"credentialLifetime":"365"}])"), kListCall,
       "json: cannot unmarshal string into []ServiceAccountDetailsNoKey[0].credentialLifetime of type int64"},
      {"list with an owner that is no UUID", kList, testutil::JSON200(R"([{"owner":"team-a"}])"), kListCall,
       "json: invalid UUID at []ServiceAccountDetailsNoKey[0].owner: invalid UUID length: 6"},
      {"list with a time that is no time", kList, testutil::JSON200(R"([{"updatedOn":"2024-02-30T00:00:00Z"}])"), kListCall,
       R"(json: invalid time at []ServiceAccountDetailsNoKey[0].updatedOn: parsing time "2024-02-30T00:00:00Z": )"
       "day out of range"},
      {"list with scopes as an object", kList, testutil::JSON200(R"([{"scopes":{"a":1}}])"), kListCall,
       "json: cannot unmarshal object into []ServiceAccountDetailsNoKey[0].scopes of type []string"},

      {"get", kGet, testutil::JSON200(R"({"id":")" + kIDText + R"("})"), kGetCall, ""},
      {"get on 404", kGet, testutil::Answer(404, "application/json", R"({"errors":[{"message":"gone"}]})"), kGetCall,
       R"(failed to get service account: {"errors":[{"message":"gone"}]})"},
      {"get on 500", kGet, testutil::Answer(500, "text/plain", "oops"), kGetCall, "failed to get service account: oops"},
      {"get answered 201", kGet, testutil::Answer(201, "application/json", "{}"), kGetCall, "nil response body"},
      {"get as text", kGet, testutil::Answer(200, "text/plain", "{}"), kGetCall, "nil response body"},
      {"get in a list", kGet, testutil::JSON200("[{}]"), kGetCall,
       "json: cannot unmarshal array into a value of type ServiceAccountDetails"},
      {"get with a key that is a number", kGet, testutil::JSON200(R"({"publicKey":1})"), kGetCall,
       "json: cannot unmarshal number 1 into ServiceAccountDetails.publicKey of type string"},
  };
  for (const StatusCase& c : cases) {
    Stage s;
    s.fake.SetOverride(c.route, c.over);
    auto r = c.call(*s.provider(), Background());
    ASSERT_EQ(s.fake.Requests(c.route).size(), 1u) << c.name;
    if (c.want.empty()) {
      EXPECT_TRUE(r) << c.name << ": " << r.error().Text();
      continue;
    }
    ASSERT_FALSE(r) << c.name;
    std::string want = c.want;
    if (auto at = want.find("URL/"); at != std::string::npos) want.replace(at, 4, s.fake.URL());
    EXPECT_EQ(r.error().Text(), want) << c.name;
  }
}

TEST(ServiceAccountsREST, ArgumentsAreCheckedBeforeAnythingIsSentOrMade) {
  struct Case {
    const char* name;
    Call call;
    const char* want;
  };
  const UUID nil;
  const Case cases[] = {
      {"empty name first",
       [&](Client& c, const Context& ctx) { return done(c.CreateServiceAccount(ctx, "", -1, nil, {})); },
       "name is invalid"},
      {"negative lifetime",
       [&](Client& c, const Context& ctx) { return done(c.CreateServiceAccount(ctx, "a", -1, nil, {})); },
       "selected service account's lifetime is invalid: -1"},
      {"nil owner", [&](Client& c, const Context& ctx) { return done(c.CreateServiceAccount(ctx, "a", 0, nil, {})); },
       "selected service account's owning team is invalid"},
      {"registry: empty name",
       [&](Client& c, const Context& ctx) { return done(c.CreateOCIServiceAccount(ctx, "", 1, kOwner, {})); },
       "name is invalid"},
      {"registry: negative lifetime",
       [&](Client& c, const Context& ctx) { return done(c.CreateOCIServiceAccount(ctx, "a", -30, kOwner, {})); },
       "selected service account's lifetime is invalid: -30"},
      {"registry: nil owner",
       [&](Client& c, const Context& ctx) { return done(c.CreateOCIServiceAccount(ctx, "a", 1, nil, {})); },
       "selected service account's owning team is invalid"},
      {"delete: nil identifier", [&](Client& c, const Context& ctx) { return c.DeleteServiceAccount(ctx, nil); },
       "service account id is invalid"},
      {"get: nil identifier", [&](Client& c, const Context& ctx) { return done(c.GetServiceAccount(ctx, nil)); },
       "service account id is invalid"},
  };
  Stage s;
  for (const Case& c : cases) {
    auto r = c.call(*s.provider(), Background());
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(r.error().Text(), c.want) << c.name;
  }
  EXPECT_TRUE(s.fake.Requests().empty());
  EXPECT_EQ(s.pairs->made, 0);
}

TEST(ServiceAccountsREST, ALifetimeOfZeroIsAccepted) {
  Stage s;
  s.fake.SetOverride(kCreate, testutil::JSON200(R"({"id":")" + kIDText + R"("})"));
  auto created = s.provider()->CreateServiceAccount(Background(), "a", 0, kOwner, {});
  ASSERT_TRUE(created) << created.error().Text();
  EXPECT_EQ(created->Id, kID);
  EXPECT_EQ(s.pairs->made, 1);
}

TEST(ServiceAccountsREST, CreateRequestsCarryExactlyTheirBodies) {
  Stage s;
  s.fake.SetOverride(kCreate, testutil::JSON200(R"({"id":")" + kIDText + R"(","ociAccountName":"n","ociRegistryToken":"t"})"));
  auto provider = s.provider();
  auto keyed = provider->CreateServiceAccount(Background(), "agent <1>", 365, kOwner, {"kubernetes-discovery", "b"});
  ASSERT_TRUE(keyed) << keyed.error().Text();
  EXPECT_EQ(keyed->Id, kID);
  EXPECT_EQ(keyed->PrivateKey, "-----BEGIN PRIVATE KEY-----\nsecret\n-----END PRIVATE KEY-----\n");
  auto oci = provider->CreateOCIServiceAccount(Background(), "registry", 30, kOwner, {"pull"});
  ASSERT_TRUE(oci) << oci.error().Text();
  EXPECT_EQ(oci->Id, kID);
  EXPECT_EQ(oci->OCIAccountName, "n");
  EXPECT_EQ(oci->OCIRegistryToken, "t");
  ASSERT_TRUE(provider->CreateServiceAccount(Background(), "bare", 1, kOwner, {}));

  auto seen = s.fake.Requests(kCreate);
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[0].body, golden("create_service_account.json"));
  EXPECT_EQ(seen[1].body, golden("create_oci_service_account.json"));
  EXPECT_EQ(seen[2].body, golden("create_service_account_without_scopes.json"));
  for (const auto& r : seen) {
    EXPECT_THAT(r.Header("Content-Type"), ElementsAre("application/json"));
    EXPECT_THAT(r.Header("User-Agent"), ElementsAre(version::UserAgent()));
    EXPECT_THAT(r.Header("qorl-api-key"), ElementsAre(s.fake.options().apiKey));
  }
}

TEST(ServiceAccountsREST, ListingKeepsTheExactNameInTheOrderReceived) {
  Stage s;
  const char* ids[] = {"00000000-0000-4000-8000-000000000001", "00000000-0000-4000-8000-000000000002",
                       "00000000-0000-4000-8000-000000000003", "00000000-0000-4000-8000-000000000004",
                       "00000000-0000-4000-8000-000000000005"};
  s.fake.SetOverride(kList, testutil::JSON200(fmt::format(R"([{{"id":"{}","name":"ci"}},{{"id":"{}","name":"CI"}},)"
                                                R"({{"id":"{}","name":"ci"}},{{"id":"{}"}},{{"id":"{}","name":""}}])",
                                                ids[0], ids[1], ids[2], ids[3], ids[4])));
  struct Case {
    std::optional<ListFilters> filters;
    std::vector<int> want;
  };
  const Case cases[] = {
      {ListFilters{"ci"}, {0, 2}},
      {ListFilters{"CI"}, {1}},
      {ListFilters{""}, {4}},
      {ListFilters{"c"}, {}},
      {std::nullopt, {0, 1, 2, 3, 4}},
  };
  for (const Case& c : cases) {
    auto listed = s.provider()->ListServiceAccounts(Background(), c.filters);
    ASSERT_TRUE(listed) << listed.error().Text();
    std::vector<int> got;
    for (const ServiceAccount& a : *listed) {
      for (int i = 0; i < 5; ++i) {
        if (a.Id->String() == ids[i]) got.push_back(i);
      }
    }
    EXPECT_EQ(got, c.want) << (c.filters ? c.filters->Name : "no filter");
  }
  EXPECT_EQ(jsonfields::Marshal(std::vector<ServiceAccount>{}), "[]");
}

// Creates a key-based account with the real key maker, reads it back, and
// signs in as the account with the private key it was given.
TEST(ServiceAccountsREST, ANewAccountsKeySignsItIn) {
  fakecontrolplane::Options options;
  options.audience = auth::providers::serviceaccounts::TokenAudience();
  fakecontrolplane::Server fake(options);
  ASSERT_TRUE(fake.Start());
  const std::string team = fake.AddTeam("Ops");
  auto byKey = NewWithOptions(fake.URL(), {WithEllipticCurve(), WithAuthProvider(std::make_shared<auth::providers::apitoken::Client>(
                                                                    auth::providers::apitoken::Options{fake.options().apiKey}))});
  auto created = byKey->CreateServiceAccount(Background(), "agent", 365, *UUID::Parse(team), {"kubernetes-discovery"});
  ASSERT_TRUE(created) << created.error().Text();
  ASSERT_EQ(fake.ServiceAccounts().size(), 1u);

  auto got = byKey->GetServiceAccount(Background(), created->Id);
  ASSERT_TRUE(got) << got.error().Text();
  // Field by field, in the record's order, without the public key.
  EXPECT_EQ(jsonfields::Marshal(*got), fake.ServiceAccounts()[0].record.dump());
  EXPECT_THAT(jsonfields::Marshal(*got), Not(HasSubstr("publicKey")));

  auto signIn = auth::providers::serviceaccounts::Client::New(
      created->Id.String(), std::make_shared<std::istringstream>(created->PrivateKey), fake.URL());
  ASSERT_TRUE(signIn) << signIn.error().Text();
  auto asAccount = NewWithOptions(fake.URL(), {WithAuthProvider(*signIn)});
  auto listed = asAccount->ListServiceAccounts(Background(), ListFilters{"agent"});
  ASSERT_TRUE(listed) << listed.error().Text();
  ASSERT_EQ(listed->size(), 1u);
  EXPECT_EQ((*listed)[0].Id, created->Id);
  EXPECT_EQ(fake.IssuedTokens().size(), 1u);
  EXPECT_THAT(fake.Requests(kList).back().Header("Authorization"), ElementsAre("Bearer " + fake.IssuedTokens()[0]));
}

TEST(ServiceAccountsREST, GetLeavesOutThePublicKey) {
  Stage s;
  s.fake.SetOverride(kGet, testutil::JSON200(R"({"name":"a","owner":")" + kOwner.String() +
                                   R"(","publicKey":"-----BEGIN PUBLIC KEY-----","scopes":["x"],)"
                                   R"("updatedOn":"2024-03-05T14:07:09.120+01:00"})"));
  auto got = s.provider()->GetServiceAccount(Background(), kID);
  ASSERT_TRUE(got) << got.error().Text();
  EXPECT_EQ(jsonfields::Marshal(*got), R"({"name":"a","owner":")" + kOwner.String() +
                                           R"(","scopes":["x"],"updatedOn":"2024-03-05T14:07:09.12+01:00"})");
}

TEST(ServiceAccountsREST, ABaseAddressWithAPathKeepsIt) {
  Stage s;
  // Nothing is served there: a 404, which counts as gone.
  ASSERT_TRUE(s.provider(s.fake.URL() + "api")->DeleteServiceAccount(Background(), kID));
  auto seen = s.fake.Requests();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].method, "DELETE");
  EXPECT_EQ(seen[0].target, "/api/v1/serviceaccounts/" + kIDText);
}

TEST(ServiceAccountsREST, AnEmptyBaseAddressSendsNothing) {
  Stage s;
  auto provider = s.provider("");
  for (const Call& call : {kCreateCall, kCreateOCICall, kDeleteCall, kListCall, kGetCall}) {
    auto r = call(*provider, Background());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().Text(), "no api server url value was present when creating service account client");
  }
  EXPECT_TRUE(s.fake.Requests().empty());
  EXPECT_EQ(s.pairs->made, 0);
}

TEST(ServiceAccountsREST, AGivenTypedClientIsUsedInsteadOfBuildingOne) {
  Stage s;
  auto typed = ::zelctl::serviceaccounts::v1::NewClient(s.fake.URL() + "elsewhere", {});
  ASSERT_TRUE(typed);
  Client provider(Options{}, std::make_shared<::zelctl::serviceaccounts::v1::Client>(std::move(*typed)));
  ASSERT_FALSE(provider.ListServiceAccounts(Background(), std::nullopt));
  auto seen = s.fake.Requests();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].target, "/elsewhere/v1/serviceaccounts");
  EXPECT_TRUE(seen[0].Header("User-Agent").empty()) << "the given client is used as it is";
}

TEST(ServiceAccountsREST, WithoutAnAuthenticatorRequestsCarryNoCredential) {
  Stage s;
  auto r = NewWithOptions(s.fake.URL(), {})->ListServiceAccounts(Background(), std::nullopt);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Text(), R"(failed to get list of service accounts: {"errors":[{"code":401,"message":"unauthorized"}]})");
  auto seen = s.fake.Requests(kList);
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_THAT(seen[0].Header("User-Agent"), ElementsAre(version::UserAgent()));
  EXPECT_TRUE(seen[0].Header("qorl-api-key").empty());
  EXPECT_TRUE(seen[0].Header("Authorization").empty());
}

TEST(ServiceAccountsREST, OptionsAreAppliedTwiceAndAKeyMakerIsAlwaysThere) {
  std::vector<std::string> seen;
  auto note = [&](std::string name) { return [&seen, name](Options&) { seen.push_back(name); }; };
  auto plain = NewWithOptions("s", {note("a"), note("b")});
  EXPECT_THAT(seen, ElementsAre("a", "b", "a", "b"));
  ASSERT_TRUE(plain->options().KeyPairGenerator);
  EXPECT_NE(dynamic_cast<crypto::elliptic::Client*>(plain->options().KeyPairGenerator->Target.get()), nullptr);

  auto chosen = NewWithOptions("s", {WithEllipticCurve()});
  EXPECT_NE(dynamic_cast<crypto::elliptic::Client*>(chosen->options().KeyPairGenerator->Target.get()), nullptr);
}

}  // namespace
}  // namespace zelctl::controlplane::serviceaccounts::providers::rest

#include "internal/controlplane/orvik/providers/graphql/graphql.hpp"

#include <functional>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "internal/controlplane/auth/providers/apitoken/apitoken.hpp"
#include "pkg/client/client.hpp"
#include "pkg/version/version.hpp"
#include "testing/wirecases/wirecases.hpp"

namespace zelctl::controlplane::orvik::providers::graphql {
namespace {

namespace errors = platform::errors;
using fakecontrolplane::Override;
using fakecontrolplane::RouteKey;
using platform::context::Background;
using platform::context::Context;
using ::testing::ElementsAre;

const RouteKey kGraphQL{"POST", "/graphql"};
const std::string kAccount = "0b7c6a1e-2f3d-4e5f-8a9b-0c1d2e3f4a5b";

std::string golden(const std::string& name) { return testutil::ReadFile(std::string(TESTDATA) + "/" + name); }

struct Stage {
  fakecontrolplane::Server fake;
  Stage() { EXPECT_TRUE(fake.Start()); }

  std::shared_ptr<Client> provider(std::string server) {
    auto auth = std::make_shared<auth::providers::apitoken::Client>(
        auth::providers::apitoken::Options{fake.options().apiKey});
    return NewWithOptions(std::move(server), {WithAuthProvider(auth)});
  }
  std::shared_ptr<Client> provider() { return provider(fake.URL()); }
};

using Call = std::function<errors::Result<std::string>(Client&, const Context&)>;

const Call kCreate = [](Client& c, const Context& ctx) { return c.CreateCluster(ctx, "prod", "", kAccount); };
const Call kPresent = [](Client& c, const Context& ctx) -> errors::Result<std::string> {
  auto r = c.IsClusterPresent(ctx, "prod");
  if (!r) return std::unexpected(r.error());
  return *r ? "yes" : "no";
};
const Call kActive = [](Client& c, const Context& ctx) -> errors::Result<std::string> {
  auto r = c.IsClusterActive(ctx, "c-1");
  if (!r) return std::unexpected(r.error());
  return *r ? "yes" : "no";
};

struct Case {
  const char* name;
  std::optional<Override> over;
  Call call;
  std::string result;  // on success
  std::string want;    // the error's text; empty: success
};

const std::string kEmpty = "empty response from clusters graphql resolver";

TEST(OrvikGraphQL, EveryAnswerTheOperationsMeet) {
  Override cut = testutil::JSON200(R"({"data":{"createCluster":[]}})");
  cut.truncateBodyAt = 9;
  const Case cases[] = {
      {"create, empty list", testutil::JSON200(R"({"data":{"createCluster":[]}})"), kCreate, "", ""},
      {"create, two clusters", testutil::JSON200(R"({"data":{"createCluster":[{"id":"a"},{"id":"b"}]}})"), kCreate, "", ""},
      {"create, one cluster", testutil::JSON200(R"({"data":{"createCluster":[{"id":"a","__typename":"Cluster"}]}})"), kCreate,
       "a", ""},
      {"create, data null", testutil::JSON200(R"({"data":null})"), kCreate, "", kEmpty},
      {"create, no data", testutil::JSON200(R"({})"), kCreate, "", kEmpty},
      {"create, errors beside data", testutil::JSON200(R"({"data":{"createCluster":[{"id":"a"}]},"errors":[{"message":"no"}]})"),
       kCreate, "", "graphql: no"},
      {"create, two errors", testutil::JSON200(R"({"errors":[{"message":"a","path":["createCluster",0]},{"message":"b"}]})"),
       kCreate, "", "graphql: createCluster[0] a\ngraphql: b"},
      {"create on 500", Override{500, "text/plain", "oops", {}, {}}, kCreate, "",
       "returned error 500 Internal Server Error: oops"},
      {"create on 201", Override{201, "application/json", R"({"data":{}})", {}, {}}, kCreate, "",
       R"(returned error 201 Created: {"data":{}})"},
      {"create that does not decode", testutil::JSON200("{"), kCreate, "",
       "failed to decode GraphQL response: json: unexpected end of JSON input"},
      {"create with an object for the list", testutil::JSON200(R"({"data":{"createCluster":{"id":"a"}}})"), kCreate, "",
       "json: cannot unmarshal object into CreateClusterResponse.createCluster of type []CreateClusterCreateCluster"},
      {"create with an identifier that is a number", testutil::JSON200(R"({"data":{"createCluster":[{"id":7}]}})"), kCreate, "",
       "json: cannot unmarshal number 7 into CreateClusterResponse.createCluster[0].id of type string"},
      {"create with an answer in a list", testutil::JSON200(R"([{"data":null}])"), kCreate, "",
       "failed to decode GraphQL response: json: cannot unmarshal array into a value of type Envelope"},
      {"create cut short", cut, kCreate, "",
       "Post \"URL//graphql\": transfer closed with 20 bytes remaining to read"},

      {"present, none", testutil::JSON200(R"({"data":{"searchClusters":{"nodes":[]}}})"), kPresent, "no", ""},
      {"present, one", testutil::JSON200(R"({"data":{"searchClusters":{"nodes":[{"id":"c","status":"PENDING"}]}}})"), kPresent,
       "yes", ""},
      {"present, no connection", testutil::JSON200(R"({"data":{"searchClusters":null}})"), kPresent, "no", ""},
      {"present, data null", testutil::JSON200(R"({"data":null})"), kPresent, "", kEmpty},
      {"present, errors beside data",
       testutil::JSON200(R"({"data":{"searchClusters":{"nodes":[{"id":"c"}]}},"errors":[{"message":"denied"}]})"), kPresent, "",
       "graphql: denied"},
      {"present, nodes as an object", testutil::JSON200(R"({"data":{"searchClusters":{"nodes":{}}}})"), kPresent, "",
       "json: cannot unmarshal object into ClusterResponse.searchClusters.nodes of type "
       "[]ClusterSearchClustersClusterConnectionNodesCluster"},

      {"active", testutil::JSON200(R"({"data":{"searchClusters":{"nodes":[{"id":"c-1","status":"ACTIVE"}]}}})"), kActive, "yes",
       ""},
      {"active among others",
       testutil::JSON200(R"({"data":{"searchClusters":{"nodes":[{"status":"PENDING"},{"status":"ACTIVE"}]}}})"), kActive,
       "yes", ""},
      {"lower case is not active", testutil::JSON200(R"({"data":{"searchClusters":{"nodes":[{"status":"active"}]}}})"), kActive,
       "no", ""},
      {"a trailing blank is not active", testutil::JSON200(R"({"data":{"searchClusters":{"nodes":[{"status":"ACTIVE "}]}}})"),
       kActive, "no", ""},
      {"no nodes", testutil::JSON200(R"({"data":{"searchClusters":{"nodes":[]}}})"), kActive, "no", ""},
      {"status as a number", testutil::JSON200(R"({"data":{"searchClusters":{"nodes":[{"status":1}]}}})"), kActive, "",
       "json: cannot unmarshal number 1 into ClusterResponse.searchClusters.nodes[0].status of type string"},
      {"active on 401", Override{401, "application/json", R"({"errors":[]})", {}, {}}, kActive, "",
       R"(returned error 401 Unauthorized: {"errors":[]})"},
  };
  for (const Case& c : cases) {
    Stage s;
    if (c.over) s.fake.SetOverride(kGraphQL, *c.over);
    auto r = c.call(*s.provider(), Background());
    ASSERT_EQ(s.fake.Requests(kGraphQL).size(), 1u) << c.name;
    if (c.want.empty()) {
      ASSERT_TRUE(r) << c.name << ": " << r.error().Text();
      EXPECT_EQ(*r, c.result) << c.name;
      continue;
    }
    ASSERT_FALSE(r) << c.name;
    std::string want = c.want;
    if (auto at = want.find("URL/"); at != std::string::npos) want.replace(at, 4, s.fake.URL());
    EXPECT_EQ(r.error().Text(), want) << c.name;
  }
}

TEST(OrvikGraphQL, RegistersAndFindsClustersInTheInventory) {
  Stage s;
  auto provider = s.provider();
  auto id = provider->CreateCluster(Background(), "prod", "Production <eu>", kAccount);
  ASSERT_TRUE(id) << id.error().Text();
  auto clusters = s.fake.Clusters();
  ASSERT_EQ(clusters.size(), 1u);
  EXPECT_EQ(*id, clusters[0].id);
  EXPECT_EQ(clusters[0].serviceAccountID, kAccount);
  EXPECT_EQ(clusters[0].description, "Production <eu>");

  EXPECT_EQ(provider->IsClusterPresent(Background(), "prod"), true);
  EXPECT_EQ(provider->IsClusterPresent(Background(), "Prod"), false);
  EXPECT_EQ(provider->IsClusterActive(Background(), *id), false);
  s.fake.SetClusterStatus(*id, "ACTIVE");
  EXPECT_EQ(provider->IsClusterActive(Background(), *id), true);

  auto again = provider->CreateCluster(Background(), "prod", "", kAccount);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().Text(), "graphql: a cluster named prod already exists");

  for (const auto& r : s.fake.Requests(kGraphQL)) {
    EXPECT_EQ(r.target, "//graphql");
    EXPECT_THAT(r.Header("Content-Type"), ElementsAre("application/json"));
    EXPECT_THAT(r.Header("User-Agent"), ElementsAre(version::UserAgent()));
    EXPECT_THAT(r.Header("qorl-api-key"), ElementsAre(s.fake.options().apiKey));
  }
}

TEST(OrvikGraphQL, RequestBodiesAreExactlyTheDocumentsAndVariables) {
  Stage s;
  auto provider = s.provider();
  ASSERT_TRUE(provider->CreateCluster(Background(), "prod", "Production <eu>", kAccount));
  s.fake.SetOverride(kGraphQL, testutil::JSON200(R"({"data":{"createCluster":[]}})"));
  ASSERT_TRUE(provider->CreateCluster(Background(), "prod", "", ""));
  s.fake.ClearOverride(kGraphQL);
  ASSERT_TRUE(provider->IsClusterPresent(Background(), "prod & co"));
  ASSERT_TRUE(provider->IsClusterActive(Background(), "c-1"));
  auto seen = s.fake.Requests(kGraphQL);
  ASSERT_EQ(seen.size(), 4u);
  EXPECT_EQ(seen[0].body, golden("create_cluster.json"));
  EXPECT_EQ(seen[1].body, golden("create_cluster_without_description.json"));
  EXPECT_EQ(seen[2].body, golden("cluster_by_name.json"));
  EXPECT_EQ(seen[3].body, golden("cluster_by_id.json"));
}

TEST(OrvikGraphQL, AnEmptyNameIsRefusedOnlyWhenCreating) {
  Stage s;
  auto created = s.provider()->CreateCluster(Background(), "", "d", kAccount);
  ASSERT_FALSE(created);
  EXPECT_EQ(created.error().Text(), "selected cluster name is empty");
  EXPECT_TRUE(s.fake.Requests().empty());
  EXPECT_EQ(s.provider()->IsClusterPresent(Background(), ""), false);
  EXPECT_EQ(s.fake.Requests(kGraphQL).size(), 1u);
}

TEST(OrvikGraphQL, TheEndpointIsTheServerFollowedBySlashGraphQL) {
  EXPECT_EQ(NewWithOptions("https://cp.example/", {})->graphqlURL(), "https://cp.example//graphql");
  EXPECT_EQ(NewWithOptions("https://cp.example/api", {})->graphqlURL(), "https://cp.example/api/graphql");

  Stage s;
  auto r = s.provider(s.fake.URL() + "api")->IsClusterPresent(Background(), "x");
  ASSERT_FALSE(r) << "nothing is served there";
  ASSERT_EQ(s.fake.Requests().size(), 1u);
  EXPECT_EQ(s.fake.Requests()[0].target, "/api/graphql");
}

TEST(OrvikGraphQL, AnEmptyServerSendsNothing) {
  Stage s;
  auto provider = s.provider("");
  for (const Call& call : {kCreate, kPresent, kActive}) {
    auto r = call(*provider, Background());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().Text(), "no api server url value was present when creating service account client");
  }
  EXPECT_TRUE(s.fake.Requests().empty());
}

TEST(OrvikGraphQL, WithoutAnAuthenticatorRequestsCarryNoCredential) {
  Stage s;
  auto r = NewWithOptions(s.fake.URL(), {})->IsClusterPresent(Background(), "prod");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Text(),
            R"(returned error 401 Unauthorized: {"errors":[{"code":401,"message":"unauthorized"}]})");
  auto seen = s.fake.Requests(kGraphQL);
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_THAT(seen[0].Header("User-Agent"), ElementsAre(version::UserAgent()));
  EXPECT_TRUE(seen[0].Header("qorl-api-key").empty());
  EXPECT_TRUE(seen[0].Header("Authorization").empty());
}

TEST(OrvikGraphQL, FailuresOfTheAuthenticatorComeBackUnchanged) {
  Stage s;
  auto emptyKey = std::make_shared<auth::providers::apitoken::Client>(auth::providers::apitoken::Options{""});
  auto r = NewWithOptions(s.fake.URL(), {WithAuthProvider(emptyKey)})->IsClusterActive(Background(), "c-1");
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().Is(auth::providers::apitoken::ErrEmptyToken()));
  EXPECT_TRUE(s.fake.Requests().empty());

  auto [ctx, cancel] = platform::context::WithCancel(Background());
  cancel();
  auto cancelled = s.provider()->IsClusterActive(ctx, "c-1");
  ASSERT_FALSE(cancelled);
  EXPECT_TRUE(cancelled.error().Is(platform::context::Canceled()));
}

// The inventory's answers are held to the control plane's limit, and an
// error answer is quoted in part.
TEST(OrvikGraphQL, AnswersPastTheLimitAreRefused) {
  Stage s;
  s.fake.SetOverride(kGraphQL, testutil::JSON200(R"({"data":{}})" + std::string(client::kMaxAnswerBytes, ' ')));
  auto past = s.provider()->IsClusterPresent(Background(), "prod");
  ASSERT_FALSE(past);
  EXPECT_TRUE(past.error().Is(platform::http::ErrBodyTooLarge()));
  EXPECT_EQ(past.error().Text(),
            "Post \"" + s.fake.URL() + "/graphql\": answer body larger than the limit of 16 MiB");

  s.fake.SetOverride(kGraphQL, Override{500, "text/plain", std::string(1 << 20, 'x'), {}, {}});
  auto failed = s.provider()->IsClusterPresent(Background(), "prod");
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().Text(), "returned error 500 Internal Server Error: " + std::string(4096, 'x') + " [... " +
                                       std::to_string((1 << 20) - 4096) + " more bytes]");
}

TEST(OrvikGraphQL, OptionsAreAppliedInOrderTwice) {
  std::vector<std::string> seen;
  auto note = [&](std::string name) { return [&seen, name](Options& o) { seen.push_back(name + "@" + o.Server); }; };
  auto provider = NewWithOptions("s", {note("a"), note("b")});
  EXPECT_THAT(seen, ElementsAre("a@s", "b@s", "a@s", "b@s"));
  EXPECT_EQ(provider->options().Auth, 0);
}

}  // namespace
}  // namespace zelctl::controlplane::orvik::providers::graphql

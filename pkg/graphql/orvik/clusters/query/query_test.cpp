/*
 * Checks the inventory queries without a server: a fake client returns fixed data and keeps the
 * request, so each test can look at both what was sent and what was read. The first test covers
 * the hand-written conversion of a created cluster, the second the outgoing requests, the third
 * null data and data of the wrong shape. Expected JSON is compared as text, so key order counts.
 */
#include "pkg/graphql/orvik/clusters/query/query.hpp"

#include <gtest/gtest.h>

namespace zelctl::graphql::orvik::clusters::query {
namespace {

namespace jsonfields = platform::jsonfields;
using platform::context::Background;

// Answers with a canned "data" and keeps the request.
class CannedClient : public platform::graphql::Client {
 public:
  explicit CannedClient(std::string data) : data_(std::move(data)) {}
  platform::errors::Result<platform::graphql::Response> MakeRequest(const platform::context::Context&,
                                                                    const platform::graphql::Request& req) override {
    // Holds the latest request alone; another call replaces it.
    sent = req;
    platform::graphql::Response rsp;
    // The parse result is used directly, so the canned text has to be valid JSON.
    rsp.Data = *jsonfields::Parse(data_);
    return rsp;
  }
  platform::graphql::Request sent;

 private:
  std::string data_;
};

TEST(CreateClusterCreateCluster, ReadsOneObjectIntoBothPartsAndWritesItsOwnTypenameFirst) {
  // "__typename" comes last here and first in the expected output, which shows that the order
  // comes from the encoder and not from the input.
  const std::string answer =
      R"({"id":"c1","name":"prod","description":null,"uploaderID":"u","lastCheckInTime":null,)"
      R"("registeredOnTime":"2024-01-01T00:00:00Z","status":"PENDING","agentVersion":"","__typename":"Cluster"})";
  auto created = jsonfields::Unmarshal<CreateClusterCreateCluster>(answer);
  ASSERT_TRUE(created) << created.error().Text();
  EXPECT_EQ(created->Typename, "Cluster");
  EXPECT_EQ(created->Fields.Typename, "Cluster");
  EXPECT_EQ(created->GetClustersList_GridFields().GetId(), "c1");
  EXPECT_FALSE(created->Fields.Description);
  // One "__typename" is expected although both parts hold one.
  EXPECT_EQ(jsonfields::Marshal(*created),
            R"({"__typename":"Cluster","id":"c1","name":"prod","description":null,"uploaderID":"u",)"
            R"("lastCheckInTime":null,"registeredOnTime":"2024-01-01T00:00:00Z","status":"PENDING","agentVersion":""})");

  // Most keys are left out as well, so this also shows that reading does not demand them.
  auto nulled = jsonfields::Unmarshal<CreateClusterCreateCluster>(R"({"id":"c1","__typename":null})");
  ASSERT_TRUE(nulled) << nulled.error().Text();
  EXPECT_FALSE(nulled->Typename);

  auto wrong = jsonfields::Unmarshal<CreateClusterCreateCluster>(R"({"id":"c1","__typename":1})");
  ASSERT_FALSE(wrong);
  EXPECT_EQ(wrong.error().Text(),
            "json: cannot unmarshal number 1 into CreateClusterCreateCluster.__typename of type string");
}

TEST(Queries, SendTheirDocumentVariablesAndOperation) {
  CannedClient client(R"({"searchClusters":{"nodes":[{"id":"c1","status":"ACTIVE"}]}})");
  ClusterFilterInput filter;
  // The other five members stay unset and are expected as null below.
  filter.Name = ConditionInputForString{"EQUALS", "prod"};
  auto found = Cluster(Background(), client, filter);
  ASSERT_TRUE(found) << found.error().Text();
  ASSERT_TRUE(*found);
  ASSERT_EQ((*found)->GetSearchClusters().GetNodes().size(), 1u);
  EXPECT_EQ((*found)->GetSearchClusters().GetNodes()[0].GetStatus(), "ACTIVE");
  EXPECT_EQ(client.sent.Query, Cluster_Operation);
  EXPECT_EQ(client.sent.OpName, "Cluster");
  EXPECT_EQ(jsonfields::Write(client.sent.Variables),
            R"({"filter":{"filter":null,"filterOperator":null,"id":null,"name":{"operator":"EQUALS","value":"prod"},)"
            R"("status":null,"attributesOperator":null}})");

  // An empty list is still data: the optional holds a record whose list is empty, unlike the null
  // answer in the next test.
  CannedClient creator(R"({"createCluster":[]})");
  // The unset id is expected as null and the empty description as "", so the two stay distinct.
  auto created = CreateCluster(Background(), creator, {ClusterInput{std::nullopt, "prod", "", "sa"}});
  ASSERT_TRUE(created) << created.error().Text();
  ASSERT_TRUE(*created);
  EXPECT_TRUE((*created)->GetCreateCluster().empty());
  EXPECT_EQ(creator.sent.Query, CreateCluster_Operation);
  EXPECT_EQ(creator.sent.OpName, "CreateCluster");
  EXPECT_EQ(jsonfields::Write(creator.sent.Variables),
            R"({"input":[{"id":null,"name":"prod","description":"","serviceAccountID":"sa"}]})");
}

TEST(Queries, AnswersWithoutDataGiveNoRecordAndBadShapesFail) {
  CannedClient none("null");
  auto nothing = Cluster(Background(), none, {});
  ASSERT_TRUE(nothing) << nothing.error().Text();
  // The call itself succeeded; it is the optional inside that is empty.
  EXPECT_FALSE(*nothing);

  // The errors arise at three depths: at a named field, inside a list, where the path carries the
  // index as in nodes[0].id, and at the top, where there is no field to name and the message gives
  // just the type.
  const std::pair<const char*, const char*> cases[] = {
      {R"({"searchClusters":[]})",
       "json: cannot unmarshal array into ClusterResponse.searchClusters of type ClusterSearchClustersClusterConnection"},
      {R"({"searchClusters":{"nodes":[{"id":1}]}})",
       "json: cannot unmarshal number 1 into ClusterResponse.searchClusters.nodes[0].id of type string"},
      {R"([])", "json: cannot unmarshal array into a value of type ClusterResponse"},
  };
  for (const auto& [data, want] : cases) {
    CannedClient client(data);
    auto r = Cluster(Background(), client, {});
    // Prints the canned data on failure, to show which case it was.
    ASSERT_FALSE(r) << data;
    EXPECT_EQ(r.error().Text(), want);
  }
}

}  // namespace
}  // namespace zelctl::graphql::orvik::clusters::query

#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/context/context.hpp"
#include "platform/errors/errors.hpp"
#include "platform/graphql/graphql.hpp"
#include "platform/jsonfields/fields.hpp"

// The two documents the program sends to the Orvik cluster inventory, with
// their variables and answers. Optional members are written as null. The
// getters are those the provider reads.
namespace zelctl::graphql::orvik::clusters::query {

using AttributeEnumOperator = std::string;
using AttributeStringOperator = std::string;
using LogicOperator = std::string;
using ClusterStatus = std::string;

// The documents, byte for byte as the inventory knows them.
inline constexpr std::string_view Cluster_Operation =
    "\nquery Cluster ($filter: ClusterFilterInput) {\n\tsearchClusters(filter: $filter) {\n\t\tnodes {\n\t\t\tid\n"
    "\t\t\tstatus\n\t\t}\n\t}\n}\n";
inline constexpr std::string_view CreateCluster_Operation =
    "\nmutation CreateCluster ($input: [ClusterInput!]!) {\n\tcreateCluster(input: $input) {\n\t\t... "
    "ClustersList_GridFields\n\t\t__typename\n\t}\n}\nfragment ClustersList_GridFields on Cluster {\n\tid\n\tname\n"
    "\tdescription\n\tuploaderID\n\tlastCheckInTime\n\tregisteredOnTime\n\tstatus\n\tagentVersion\n\t__typename\n}\n";

struct ConditionInputForEnum {
  std::optional<AttributeEnumOperator> Operator;
  std::optional<std::string> Value;
};
ZEL_JSON_RECORD(ConditionInputForEnum);

struct ConditionInputForString {
  std::optional<AttributeStringOperator> Operator;
  std::optional<std::string> Value;
};
ZEL_JSON_RECORD(ConditionInputForString);

struct ClusterFilterInput {
  std::optional<std::string> Filter;
  std::optional<LogicOperator> FilterOperator;
  std::optional<ConditionInputForEnum> Id;
  std::optional<ConditionInputForString> Name;
  std::optional<ConditionInputForEnum> Status;
  std::optional<LogicOperator> AttributesOperator;
};
ZEL_JSON_RECORD(ClusterFilterInput);

struct ClusterInput {
  std::optional<std::string> Id;
  std::optional<std::string> Name;
  std::optional<std::string> Description;
  std::optional<std::string> ServiceAccountID;
};
ZEL_JSON_RECORD(ClusterInput);

// The variables of each document.
struct ClusterVariables {
  ClusterFilterInput Filter;
};
ZEL_JSON_RECORD(ClusterVariables);

struct CreateClusterVariables {
  std::vector<ClusterInput> Input;
};
ZEL_JSON_RECORD(CreateClusterVariables);

// ---- answers ----

struct ClusterSearchClustersClusterConnectionNodesCluster {
  std::string Id;
  ClusterStatus Status;

  const ClusterStatus& GetStatus() const { return Status; }
};
ZEL_JSON_RECORD(ClusterSearchClustersClusterConnectionNodesCluster);

struct ClusterSearchClustersClusterConnection {
  std::vector<ClusterSearchClustersClusterConnectionNodesCluster> Nodes;

  const std::vector<ClusterSearchClustersClusterConnectionNodesCluster>& GetNodes() const { return Nodes; }
};
ZEL_JSON_RECORD(ClusterSearchClustersClusterConnection);

struct ClusterResponse {
  ClusterSearchClustersClusterConnection SearchClusters;

  const ClusterSearchClustersClusterConnection& GetSearchClusters() const { return SearchClusters; }
};
ZEL_JSON_RECORD(ClusterResponse);

// The fields the cluster list shows.
struct ClustersList_GridFields {
  std::string Id;
  std::string Name;
  std::optional<std::string> Description;
  std::string UploaderID;
  std::optional<std::string> LastCheckInTime;
  std::optional<std::string> RegisteredOnTime;
  ClusterStatus Status;
  std::string AgentVersion;
  std::optional<std::string> Typename;

  const std::string& GetId() const { return Id; }
};
ZEL_JSON_RECORD(ClustersList_GridFields);

// One created cluster: its own "__typename" and the fragment's fields, read
// from one object (both take "__typename") and written as one object, its
// own "__typename" first and then the fragment's fields from "id" to
// "agentVersion".
struct CreateClusterCreateCluster {
  std::optional<std::string> Typename;
  ClustersList_GridFields Fields;

  const ClustersList_GridFields& GetClustersList_GridFields() const { return Fields; }
};
ZEL_JSON_RECORD(CreateClusterCreateCluster);

struct CreateClusterResponse {
  std::vector<CreateClusterCreateCluster> CreateCluster;

  const std::vector<CreateClusterCreateCluster>& GetCreateCluster() const { return CreateCluster; }
};
ZEL_JSON_RECORD(CreateClusterResponse);

// Each sends its document and reads "data" into the answer record; an
// answer without data (null or missing) gives no record. Failures of the
// client, and data of the wrong shape, are returned.
platform::errors::Result<std::optional<ClusterResponse>> Cluster(const platform::context::Context& ctx,
                                                                 platform::graphql::Client& client,
                                                                 const ClusterFilterInput& filter);
platform::errors::Result<std::optional<CreateClusterResponse>> CreateCluster(const platform::context::Context& ctx,
                                                                             platform::graphql::Client& client,
                                                                             const std::vector<ClusterInput>& input);

}  // namespace zelctl::graphql::orvik::clusters::query

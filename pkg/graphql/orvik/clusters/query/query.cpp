/*
 * Turns the inventory's two operations into typed calls. Cluster and CreateCluster wrap their
 * argument in a variables record and pass it to send, which encodes it, has the GraphQL client
 * carry it and decodes the returned data. The field lists tie each JSON key to a member. A created
 * cluster is converted by hand instead, because two C++ parts share one JSON object and both use
 * the key "__typename".
 */
#include "pkg/graphql/orvik/clusters/query/query.hpp"

namespace zelctl::graphql::orvik::clusters::query {

namespace jsonfields = platform::jsonfields;
using jsonfields::Required;

// In these lists a key's place is its place in the written object, so reordering them changes the
// output. Required concerns writing: an unset optional still appears, as null. Reading accepts an
// object that lacks some of the keys.
ZEL_JSON_RECORD_FIELDS(ConditionInputForEnum, Required("operator", &ConditionInputForEnum::Operator),
                       Required("value", &ConditionInputForEnum::Value))

ZEL_JSON_RECORD_FIELDS(ConditionInputForString, Required("operator", &ConditionInputForString::Operator),
                       Required("value", &ConditionInputForString::Value))

ZEL_JSON_RECORD_FIELDS(ClusterFilterInput, Required("filter", &ClusterFilterInput::Filter),
                       Required("filterOperator", &ClusterFilterInput::FilterOperator),
                       Required("id", &ClusterFilterInput::Id), Required("name", &ClusterFilterInput::Name),
                       Required("status", &ClusterFilterInput::Status),
                       Required("attributesOperator", &ClusterFilterInput::AttributesOperator))

ZEL_JSON_RECORD_FIELDS(ClusterInput, Required("id", &ClusterInput::Id), Required("name", &ClusterInput::Name),
                       Required("description", &ClusterInput::Description),
                       Required("serviceAccountID", &ClusterInput::ServiceAccountID))

ZEL_JSON_RECORD_FIELDS(ClusterVariables, Required("filter", &ClusterVariables::Filter))

ZEL_JSON_RECORD_FIELDS(CreateClusterVariables, Required("input", &CreateClusterVariables::Input))

ZEL_JSON_RECORD_FIELDS(ClusterSearchClustersClusterConnectionNodesCluster,
                       Required("id", &ClusterSearchClustersClusterConnectionNodesCluster::Id),
                       Required("status", &ClusterSearchClustersClusterConnectionNodesCluster::Status))

ZEL_JSON_RECORD_FIELDS(ClusterSearchClustersClusterConnection,
                       Required("nodes", &ClusterSearchClustersClusterConnection::Nodes))

ZEL_JSON_RECORD_FIELDS(ClusterResponse, Required("searchClusters", &ClusterResponse::SearchClusters))

ZEL_JSON_RECORD_FIELDS(ClustersList_GridFields, Required("id", &ClustersList_GridFields::Id),
                       Required("name", &ClustersList_GridFields::Name),
                       Required("description", &ClustersList_GridFields::Description),
                       Required("uploaderID", &ClustersList_GridFields::UploaderID),
                       Required("lastCheckInTime", &ClustersList_GridFields::LastCheckInTime),
                       Required("registeredOnTime", &ClustersList_GridFields::RegisteredOnTime),
                       Required("status", &ClustersList_GridFields::Status),
                       Required("agentVersion", &ClustersList_GridFields::AgentVersion),
                       Required("__typename", &ClustersList_GridFields::Typename))

ZEL_JSON_RECORD_FIELDS(CreateClusterResponse, Required("createCluster", &CreateClusterResponse::CreateCluster))

// The embedded fragment is read from and written into the same object.
jsonfields::Value EncodeJSON(const CreateClusterCreateCluster& value) {
  // The outer "__typename" goes in before the fragment's fields, which puts it first in the
  // output.
  jsonfields::Value out = jsonfields::Value::object();
  out["__typename"] = jsonfields::Codec<std::optional<std::string>>::Encode(value.Typename);
  const jsonfields::Value fields = EncodeJSON(value.Fields);
  for (const auto& [key, item] : fields.items()) {
    // The fragment encodes a "__typename" too. Without this test it would overwrite the outer
    // value: with "Cluster" outside and an unset one in the fragment, the result would be null.
    if (key != "__typename") out[key] = item;
  }
  return out;
}

platform::errors::Result<> DecodeJSON(const jsonfields::Value& json, CreateClusterCreateCluster& value,
                                      jsonfields::Path& path) {
  // Null is accepted and leaves the record as it was.
  if (json.is_null()) return {};
  // The fragment reads from the whole object, not from a nested one, and gets the same path, so
  // its errors name a place in the outer object.
  if (auto r = DecodeJSON(json, value.Fields, path); !r) return r;
  const jsonfields::Value* typename_ = jsonfields::member(json, "__typename");
  // No such key is no error; Typename keeps the value it had.
  if (typename_ == nullptr) return {};
  // The key is on the path while the value is decoded so that an error can name it. Pop comes
  // before the return on success and failure alike, or later errors would carry a stale key.
  path.PushKey("__typename");
  auto r = jsonfields::Codec<std::optional<std::string>>::Decode(*typename_, value.Typename, path);
  path.Pop();
  return r;
}

// The pointer only picks the overload by its type. The text shows up in decoding errors, as in
// "CreateClusterCreateCluster.__typename", so changing it changes those messages.
std::string_view JSONTypeName(const CreateClusterCreateCluster*) { return "CreateClusterCreateCluster"; }

ZEL_JSON_RECORD_THROUGH_TREE(CreateClusterCreateCluster)

namespace {

// Has three outcomes for the caller to tell apart: an error, success with an empty optional, and
// success with a record. Answer is named at the call, while Variables is deduced from the
// argument.
template <typename Answer, typename Variables>
platform::errors::Result<std::optional<Answer>> send(const platform::context::Context& ctx,
                                                     platform::graphql::Client& client, std::string_view document,
                                                     std::string_view operation, const Variables& variables) {
  platform::graphql::Request req{std::string(document), jsonfields::Codec<Variables>::Encode(variables),
                                 std::string(operation)};
  auto rsp = client.MakeRequest(ctx, req);
  if (!rsp) return std::unexpected(rsp.error());
  // Tested before decoding, so that null data gives an empty optional and not a record with
  // nothing in it.
  if (rsp->Data.is_null()) return std::optional<Answer>();
  auto data = jsonfields::Decode<Answer>(rsp->Data);
  if (!data) return std::unexpected(data.error());
  return std::optional<Answer>(std::move(*data));
}

}  // namespace

platform::errors::Result<std::optional<ClusterResponse>> Cluster(const platform::context::Context& ctx,
                                                                 platform::graphql::Client& client,
                                                                 const ClusterFilterInput& filter) {
  // The name has to match the operation in the document, "query Cluster". The wrapper puts the
  // filter under the key "filter", which supplies the document's $filter.
  return send<ClusterResponse>(ctx, client, Cluster_Operation, "Cluster", ClusterVariables{filter});
}

platform::errors::Result<std::optional<CreateClusterResponse>> CreateCluster(const platform::context::Context& ctx,
                                                                             platform::graphql::Client& client,
                                                                             const std::vector<ClusterInput>& input) {
  // The document asks for a non-null list, [ClusterInput!]!, which a plain vector fits since it
  // has no unset state.
  return send<CreateClusterResponse>(ctx, client, CreateCluster_Operation, "CreateCluster",
                                     CreateClusterVariables{input});
}

}  // namespace zelctl::graphql::orvik::clusters::query

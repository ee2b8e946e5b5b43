#include "internal/controlplane/orvik/providers/graphql/graphql.hpp"

#include <algorithm>

#include "pkg/graphql/orvik/clusters/query/query.hpp"
#include "platform/graphql/graphql.hpp"

namespace zelctl::controlplane::orvik::providers::graphql {

namespace errors = platform::errors;
namespace query = ::zelctl::graphql::orvik::clusters::query;
using errors::Result;
using platform::context::Context;

namespace {

errors::Error emptyResponse() { return errors::New("empty response from clusters graphql resolver"); }

}  // namespace

std::shared_ptr<Client> NewWithOptions(std::string server, const std::vector<Option>& options) {
  Options o;
  o.Server = std::move(server);
  // Twice, so that an option listed before the one it depends on still
  // sees what that one set.
  for (int pass = 0; pass < 2; ++pass) {
    for (const Option& option : options) option(o);
  }
  std::string url = o.Server + "/graphql";
  return std::make_shared<Client>(std::move(o), std::move(url));
}

Result<std::shared_ptr<client::Client>> Client::getClient() const {
  if (options_.Server.empty()) {
    return errors::Unexpected("no api server url value was present when creating service account client");
  }
  auto sender = std::make_shared<client::Client>();
  sender->BaseURL = options_.Server;
  if (options_.AuthClient) sender->Client = options_.AuthClient;
  return sender;
}

Result<std::string> Client::CreateCluster(const Context& ctx, const std::string& name, const std::string& description,
                                          const std::string& serviceAccountID) {
  if (name.empty()) return errors::Unexpected("selected cluster name is empty");
  auto sender = getClient();
  if (!sender) return std::unexpected(sender.error());
  auto gql = platform::graphql::NewClient(graphqlURL_, *sender);
  auto created =
      query::CreateCluster(ctx, *gql, {query::ClusterInput{std::nullopt, name, description, serviceAccountID}});
  if (!created) return std::unexpected(created.error());
  if (!*created) return std::unexpected(emptyResponse());
  const auto& clusters = (*created)->GetCreateCluster();
  if (clusters.size() != 1) return std::string();
  return clusters[0].GetClustersList_GridFields().GetId();
}

Result<bool> Client::IsClusterPresent(const Context& ctx, const std::string& name) {
  auto sender = getClient();
  if (!sender) return std::unexpected(sender.error());
  auto gql = platform::graphql::NewClient(graphqlURL_, *sender);
  query::ClusterFilterInput filter;
  filter.Name = query::ConditionInputForString{"EQUALS", name};
  auto found = query::Cluster(ctx, *gql, filter);
  if (!found) return std::unexpected(found.error());
  if (!*found) return std::unexpected(emptyResponse());
  return !(*found)->GetSearchClusters().GetNodes().empty();
}

Result<bool> Client::IsClusterActive(const Context& ctx, const std::string& clusterID) {
  auto sender = getClient();
  if (!sender) return std::unexpected(sender.error());
  auto gql = platform::graphql::NewClient(graphqlURL_, *sender);
  query::ClusterFilterInput filter;
  filter.Id = query::ConditionInputForEnum{"EQUALS", clusterID};
  auto found = query::Cluster(ctx, *gql, filter);
  if (!found) return std::unexpected(found.error());
  if (!*found) return std::unexpected(emptyResponse());
  const auto& nodes = (*found)->GetSearchClusters().GetNodes();
  return std::any_of(nodes.begin(), nodes.end(), [](const auto& node) { return node.GetStatus() == "ACTIVE"; });
}

}  // namespace zelctl::controlplane::orvik::providers::graphql

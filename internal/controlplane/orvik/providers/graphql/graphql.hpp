#pragma once

#include <memory>
#include <string>
#include <vector>

#include "internal/controlplane/orvik/providers/providers.hpp"
#include "pkg/client/client.hpp"

// The cluster-inventory provider over GraphQL at the control plane's
// address followed by "/graphql".
namespace zelctl::controlplane::orvik::providers::graphql {

// Every call sends one document through a new GraphQL client; failures of
// the authenticator, the transport and the GraphQL client come back
// unchanged, an answer without data fails with
//   empty response from clusters graphql resolver
class Client : public Provider {
 public:
  Client(Options options, std::string graphqlURL)
      : options_(std::move(options)), graphqlURL_(std::move(graphqlURL)) {}

  // An empty name fails with "selected cluster name is empty" and sends
  // nothing. The identifier of the one cluster created; an answer with any
  // other number of clusters gives an empty identifier.
  platform::errors::Result<std::string> CreateCluster(const platform::context::Context& ctx, const std::string& name,
                                                      const std::string& description,
                                                      const std::string& serviceAccountID) override;
  // True when some cluster with the identifier has the status exactly
  // "ACTIVE".
  platform::errors::Result<bool> IsClusterActive(const platform::context::Context& ctx,
                                                 const std::string& clusterID) override;
  // True when at least one cluster bears the name.
  platform::errors::Result<bool> IsClusterPresent(const platform::context::Context& ctx,
                                                  const std::string& name) override;

  const Options& options() const { return options_; }
  const std::string& graphqlURL() const { return graphqlURL_; }

 private:
  platform::errors::Result<std::shared_ptr<client::Client>> getClient() const;

  Options options_;
  std::string graphqlURL_;
};

// A client for server with the options applied in order, then in order a
// second time. The endpoint is server followed by "/graphql", so a server
// ending in "/" gives two slashes before "graphql".
std::shared_ptr<Client> NewWithOptions(std::string server, const std::vector<Option>& options);

}  // namespace zelctl::controlplane::orvik::providers::graphql

#pragma once

#include <functional>
#include <memory>
#include <string>

#include "internal/controlplane/auth/providers/provider.hpp"
#include "platform/context/context.hpp"
#include "platform/errors/errors.hpp"

// The cluster-inventory facility of the control plane as the manager
// reaches it.
namespace zelctl::controlplane::orvik::providers {

class Provider {
 public:
  virtual ~Provider() = default;

  // Registers a cluster; its identifier, opaque text.
  virtual platform::errors::Result<std::string> CreateCluster(const platform::context::Context& ctx,
                                                              const std::string& name, const std::string& description,
                                                              const std::string& serviceAccountID) = 0;
  // Whether the cluster's agent reports it active.
  virtual platform::errors::Result<bool> IsClusterActive(const platform::context::Context& ctx,
                                                         const std::string& clusterID) = 0;
  // Whether a cluster of the name is registered.
  virtual platform::errors::Result<bool> IsClusterPresent(const platform::context::Context& ctx,
                                                          const std::string& name) = 0;
};

struct Options {
  // Adds the credential and sends; none: the plain HTTP client.
  std::shared_ptr<auth::providers::Provider> AuthClient;
  int Auth = 0;  // read by nothing
  std::string Server;
};

using Option = std::function<void(Options&)>;

Option WithAuthProvider(std::shared_ptr<auth::providers::Provider> authenticator);

}  // namespace zelctl::controlplane::orvik::providers

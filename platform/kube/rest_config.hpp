#pragma once

#include <optional>
#include <string>

#include "platform/context/context.hpp"
#include "platform/errors/errors.hpp"
#include "platform/kube/kubeconfig.hpp"

namespace zelctl::platform::kube {

// What a client needs to reach one API server, out of a kubeconfig.
// Certificates, keys and tokens are held in memory; it is never logged.

struct TLSClientConfig {
  bool insecure = false;    // no check of the server's certificate at all
  std::string server_name;  // the name checked instead of the server's host
  std::string ca_data;      // PEM; when set it is trusted alone
  std::string cert_data;    // PEM client certificate
  std::string key_data;     // PEM private key
};

struct RestConfig {
  std::string host;  // the server address as the kubeconfig gives it
  std::string bearer_token;
  std::string username;  // basic authentication
  std::string password;
  TLSClientConfig tls;
  std::string proxy_url;
  bool disable_compression = false;
  // A credential plugin run before the first request, and the cluster
  // information it is handed when its configuration asks for it.
  std::optional<ExecConfig> exec_provider;
  std::optional<Cluster> exec_cluster;
  // Settings this client does not support; building a client refuses them
  // instead of silently sending requests under other credentials.
  std::string auth_provider;
  bool impersonates = false;
};

struct ConfigOverrides {
  std::string current_context;  // empty: the configuration's own
};

// The name of the context in use: the override, else the current context.
std::string ContextName(const Config& config, const ConfigOverrides& overrides);

// The namespace of the context in use, "default" when it names none.
std::string ContextNamespace(const Config& config, const ConfigOverrides& overrides);

// Checks the context in use, its cluster and its user, and builds the REST
// configuration, reading the files they name. Problems are reported
// together: "invalid configuration: <problem>" or
// "invalid configuration: [<problem>, <problem>]", e.g.
//   context was not found for specified context: NAME
//   no server found for cluster "NAME"
// A configuration without clusters, users and contexts reads "invalid
// configuration: no configuration has been provided". File errors keep the
// operating system's cause (ENOENT for a missing file) through the wrapping.
//
// As kubectl has it, the user's identification (token, token file, user
// name and password, exec plugin, auth provider, client certificate) is
// used only when the server is reached over TLS: over plain http it is
// left out (a token file is not even read), which is logged at debug
// level on ctx's logger.
errors::Result<RestConfig> BuildRestConfig(const Config& config, const ConfigOverrides& overrides,
                                           const context::Context& ctx = context::Background());

}  // namespace zelctl::platform::kube

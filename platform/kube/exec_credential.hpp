#pragma once

#include <chrono>
#include <optional>
#include <string>

#include "platform/context/context.hpp"
#include "platform/errors/errors.hpp"
#include "platform/kube/kubeconfig.hpp"

namespace zelctl::platform::kube {

// The credentials a plugin printed: a bearer token, or a client
// certificate and key (PEM), valid until expiration when it says so.
struct ExecCredential {
  std::string token;
  std::string client_certificate_data;
  std::string client_key_data;
  std::optional<std::chrono::system_clock::time_point> expiration;
};

// The KUBERNETES_EXEC_INFO document handed to the plugin: an ExecCredential
// of the plugin's version whose spec says the run is not interactive and,
// when the plugin asks for it, describes the cluster.
std::string ExecInfo(const ExecConfig& exec, const std::optional<Cluster>& cluster);

// Runs the plugin with its arguments and environment (plus
// KUBERNETES_EXEC_INFO) on top of ours, standard input closed and its
// standard error passed through, and reads the ExecCredential it prints.
// Only the client.authentication.k8s.io versions v1 and v1beta1 are
// spoken. Failures, which never show what the plugin printed:
//   exec plugin: invalid apiVersion "X"
//   exec plugin cannot support interactive mode: standard input is unavailable
//   exec: executable NAME not found[\n\n<install hint>]
//   exec: executable NAME failed with exit code N
//   exec: "PATH": <why it could not be started>
//   exec: executable NAME: output larger than the limit of 4 MiB
//     (the plugin is killed once its standard output passes the limit)
//   decoding stdout: <reason>
//   exec plugin is configured to use API version A, plugin returned version B
//   exec plugin didn't return a status field
//   exec plugin didn't return a token or cert/key pair
//   exec plugin returned only certificate or key, not both
// The run is killed when ctx is cancelled.
errors::Result<ExecCredential> RunExecPlugin(const context::Context& ctx, const ExecConfig& exec,
                                             const std::optional<Cluster>& cluster);

}  // namespace zelctl::platform::kube

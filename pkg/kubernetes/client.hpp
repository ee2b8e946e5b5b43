#pragma once

#include <functional>
#include <istream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/context/context.hpp"
#include "platform/errors/errors.hpp"
#include "platform/kube/discovery.hpp"
#include "platform/kube/dynamic.hpp"
#include "platform/kube/kubeconfig.hpp"

namespace zelctl::kubernetes {

namespace errors = platform::errors;
namespace context = platform::context;

// Which kubeconfig and context to use.
struct Config {
  std::string Kubeconfig;   // the kubeconfig file; empty: KUBECONFIG, else ~/.kube/config
  std::string Kubecontext;  // the context; empty: the kubeconfig's current context
};

using Option = std::function<void(Config&)>;
Option WithKubeConfigPath(std::string path);
Option WithKubeContext(std::string name);

// What the rest of the program needs of a cluster.
class KubernetesClient {
 public:
  virtual ~KubernetesClient() = default;
  // Applies every document of the stream in order (see Client::Apply).
  virtual errors::Result<void> Apply(const context::Context& ctx, std::istream& reader) = 0;
  virtual std::string CurrentContext() const = 0;
  virtual std::vector<std::string> ListAvailableContexts() const = 0;
};

// The field manager of the force-apply that follows a failed create.
inline constexpr std::string_view kFieldManager = "kubectl-client-side-apply";

// A client of one cluster.
class Client : public KubernetesClient {
 public:
  // Each document is created; one that exists already is force-applied
  // server-side in full. Stops at the first failure, which reads
  //   error applying object KIND NAME: error creating KIND NAME: <answer>
  // (or error creating REST mapping / error encoding / error applying
  // patch update to, in the same form); objects applied before it stay.
  errors::Result<void> Apply(const context::Context& ctx, std::istream& reader) override;
  // The context in use: the one asked for, else the kubeconfig's current one.
  std::string CurrentContext() const override { return currentClusterContext_; }
  // Every context of the kubeconfig, the one in use or not.
  std::vector<std::string> ListAvailableContexts() const override;

 private:
  friend errors::Result<std::shared_ptr<Client>> New(const context::Context& ctx, const std::vector<Option>& options);
  Client() = default;

  errors::Result<void> applyObject(const context::Context& ctx, const platform::kube::Object& object);

  std::shared_ptr<platform::kube::DynamicClient> dynamic_;
  std::shared_ptr<platform::kube::RESTMapper> mapper_;
  std::string currentClusterContext_;
  std::map<std::string, platform::kube::Context, std::less<>> clusterContexts_;
};

// Loads the kubeconfig and reads the cluster's API once, so it contacts the
// cluster; ctx stops that. Fails with "kubeconfig does not exist" when a
// file the configuration needs is missing, "failed to load kubeconfig" for
// any other problem of the configuration, and otherwise with the error of
// the connection or of discovery as it is.
errors::Result<std::shared_ptr<Client>> New(const context::Context& ctx, const std::vector<Option>& options = {});

}  // namespace zelctl::kubernetes

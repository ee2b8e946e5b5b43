#include "internal/k8s/components/agent/agent.hpp"

#include <fmt/format.h>

#include "internal/logging/logging.hpp"
#include "pkg/settings/settings.hpp"
#include "pkg/manifestgen/options.hpp"
#include "pkg/manifestgen/state.hpp"
#include "pkg/manifestgen/versions.hpp"
#include "platform/crypto/base64.hpp"

namespace zelctl::agent {

namespace errors = platform::errors;
namespace names = manifestgen::names;

std::string createAgentSecretManifest(std::string_view namespace_, std::string_view name,
                                      std::string_view privateKeyPEM) {
  return fmt::format(
      "apiVersion: v1\n"
      "data:\n"
      "  privatekey.pem: \"{}\"\n"
      "kind: Secret\n"
      "metadata:\n"
      "  name: {}\n"
      "  namespace: {}\n"
      "type: Opaque\n",
      platform::crypto::Base64Encode(privateKeyPEM), name, namespace_);
}

std::string NamespaceManifest(std::string_view namespace_) {
  return fmt::format("kind: Namespace\napiVersion: v1\nmetadata:\n name: {0}\n labels:\n   name: {0}", namespace_);
}

std::string ManifestStream(std::string_view namespace_, std::string_view secretManifest) {
  std::string stream = NamespaceManifest(namespace_);
  stream.append("\n---\n").append(secretManifest);
  return stream;
}

errors::Result<Release> GetRelease(const platform::context::Context& ctx, std::string_view server,
                                   std::string_view region, std::string_view privateKeyPEM,
                                   std::string_view imagePullSecret, std::string_view namespace_,
                                   std::string_view imageRegistry, std::string_view chartRepository,
                                   std::string_view valuesFile) {
  Release release;
  release.SecretManifest = createAgentSecretManifest(namespace_, kCredentialsSecretName, privateKeyPEM);

  manifestgen::Options options;
  options.Namespace = namespace_;
  options.RegionRaw = region;
  options.ZCPRegion = region;
  options.ZCPServerURL = server;
  if (!imagePullSecret.empty()) options.ImagePullSecretNames = {std::string(imagePullSecret)};

  manifestgen::ComponentOptions& agentOptions = *options.ComponentGroup(names::ZelkorKubernetesAgent);
  agentOptions.Install = true;
  if (!valuesFile.empty()) agentOptions.ValuesFiles = {std::string(valuesFile)};
  agentOptions.Custom.RegistryRaw =
      imageRegistry.empty() ? std::string(settings::AgentImageRegistry()) : std::string(imageRegistry);
  agentOptions.Custom.RepositoryRaw =
      chartRepository.empty() ? std::string(settings::AgentChartRepository()) : std::string(chartRepository);
  const auto& defaults = manifestgen::DefaultVersions();
  agentOptions.Version = defaults.at(names::ZelkorKubernetesAgent);
  options.ComponentGroup(names::ZelkorConnection)->Version = defaults.at(names::ZelkorConnection);
  options.ConfigureLogger(logging::LoggerFromContext(ctx));

  options.Postprocess();
  auto state = manifestgen::StateFromOptions(options);
  if (!state) return errors::Unexpected(state.error());
  auto releases = state->MakeReleaseSpec();
  if (!releases) return errors::Unexpected(releases.error());
  release.Releases = std::move(*releases);
  return release;
}

}  // namespace zelctl::agent

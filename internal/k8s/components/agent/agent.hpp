#pragma once

#include <string>
#include <string_view>

#include "platform/context/context.hpp"
#include "platform/errors/errors.hpp"
#include "platform/helmfile/document.hpp"

// What connecting a cluster installs for the Zelkor Kubernetes Agent: its
// Helm release set, and the manifests of its namespace and of the Secret
// that holds its private key.
namespace zelctl::agent {

// The name of the Secret, the same that the agent kind of service account
// writes, with the PEM key under "privatekey.pem".
inline constexpr std::string_view kCredentialsSecretName = "agent-credentials";

struct Release {
  // The agent's release set (with the connection component it needs).
  platform::helmfile::Document Releases;
  // The Secret manifest (see createAgentSecretManifest).
  std::string SecretManifest;
};

// Builds the agent's release set through the component generator, from
// options filled here rather than from flags: the image region follows
// region (the control-plane region), server is the address the agent talks
// to, and an empty imageRegistry or chartRepository takes the maker's public
// default. An empty imagePullSecret or valuesFile gives none. The
// generator's warnings go to the logger of ctx.
platform::errors::Result<Release> GetRelease(const platform::context::Context& ctx, std::string_view server,
                                             std::string_view region, std::string_view privateKeyPEM,
                                             std::string_view imagePullSecret, std::string_view namespace_,
                                             std::string_view imageRegistry, std::string_view chartRepository,
                                             std::string_view valuesFile);

// The Secret manifest: eight lines, the key the standard Base64 of the whole
// PEM text on one line between double quotes. The values go in as they are.
std::string createAgentSecretManifest(std::string_view namespace_, std::string_view name,
                                      std::string_view privateKeyPEM);

// The namespace manifest: six lines, the last without a line feed.
std::string NamespaceManifest(std::string_view namespace_);

// The stream the Kubernetes client applies: the namespace manifest, a
// "---" line and the Secret manifest.
std::string ManifestStream(std::string_view namespace_, std::string_view secretManifest);

}  // namespace zelctl::agent

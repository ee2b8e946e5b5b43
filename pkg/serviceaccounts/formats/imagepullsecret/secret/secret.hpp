#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/errors/errors.hpp"

// The Kubernetes Secret of type kubernetes.io/dockerconfigjson that lets a
// cluster pull images with a registry service account.
namespace zelctl::imagepullsecret::secret {

// The Secret's name, which the generated manifests also name as their
// default image pull secret.
inline constexpr std::string_view kSecretName = "zelkor-image-pull-secret";

// The Secret manifest whose ".dockerconfigjson" holds the Base64 form of the
// compact Docker configuration for the registry hosts. It has no namespace
// and no line feed at its end.
platform::errors::Result<std::string> Generate(std::string_view username, std::string_view token,
                                               const std::vector<std::string>& registries);

}  // namespace zelctl::imagepullsecret::secret

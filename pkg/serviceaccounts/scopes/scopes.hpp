#pragma once

#include <string>
#include <vector>

#include "platform/errors/errors.hpp"

// Scopes are the rights the control plane grants a service account. Users
// name the registry scopes by display names after the products whose images
// they pull; the control plane knows them by identifiers. The scopes of the
// agent and Quillet kinds read the same on both sides.
namespace zelctl::scopes {

// The identifiers of the display names, one for each and in their order
// ("plus-cert-manager" and "cert-manager-components" both give
// "oci-registry-cm"). Names are matched exactly; the first unknown one fails
// with "%q is not a valid scope".
platform::errors::Result<std::vector<std::string>> GetRegisteredScopes(const std::vector<std::string>& displayNames);

// The display names of the identifiers, by the same rules;
// "oci-registry-cm" reads "cert-manager-components".
platform::errors::Result<std::vector<std::string>> GetScopesDisplayName(const std::vector<std::string>& scopes);

}  // namespace zelctl::scopes

#pragma once

#include <string>
#include <string_view>

// The Kubernetes Secret that holds a service account's private key.
namespace zelctl::zelkorauthsecret::secret {

// The Secret manifest named name whose one data key, privateKeyFile, holds
// privateKey (already in Base64). The values go in as they are, unquoted;
// the manifest has no namespace and no line feed at its end.
std::string Generate(std::string_view name, std::string_view privateKey, std::string_view privateKeyFile);

}  // namespace zelctl::zelkorauthsecret::secret

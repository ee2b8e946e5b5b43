#include "pkg/serviceaccounts/formats/imagepullsecret/secret/secret.hpp"

#include <fmt/format.h>

#include "pkg/serviceaccounts/formats/imagepullsecret/dockerconfig/dockerconfig.hpp"
#include "platform/crypto/base64.hpp"
#include "platform/text/text.hpp"

namespace zelctl::imagepullsecret::secret {

platform::errors::Result<std::string> Generate(std::string_view username, std::string_view token,
                                               const std::vector<std::string>& registries) {
  auto config = dockerconfig::Encode({dockerconfig::Generate(username, token, registries)});
  if (!config) return platform::errors::Unexpected(config.error());
  const std::string encoded = platform::crypto::Base64Encode(platform::text::TrimSpace(*config));
  return fmt::format(
      "apiVersion: v1\n"
      "kind: Secret\n"
      "metadata:\n"
      "  name: {}\n"
      "data:\n"
      "  .dockerconfigjson: {}\n"
      "type: kubernetes.io/dockerconfigjson",
      kSecretName, encoded);
}

}  // namespace zelctl::imagepullsecret::secret

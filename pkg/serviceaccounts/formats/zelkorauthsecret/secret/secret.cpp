#include "pkg/serviceaccounts/formats/zelkorauthsecret/secret/secret.hpp"

#include <fmt/format.h>

namespace zelctl::zelkorauthsecret::secret {

std::string Generate(std::string_view name, std::string_view privateKey, std::string_view privateKeyFile) {
  return fmt::format(
      "apiVersion: v1\n"
      "kind: Secret\n"
      "metadata:\n"
      "  name: {}\n"
      "data:\n"
      "  {}: {}\n"
      "type: Opaque",
      name, privateKeyFile, privateKey);
}

}  // namespace zelctl::zelkorauthsecret::secret

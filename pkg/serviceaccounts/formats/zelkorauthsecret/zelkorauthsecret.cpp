#include "pkg/serviceaccounts/formats/zelkorauthsecret/zelkorauthsecret.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "pkg/serviceaccounts/formats/zelkorauthsecret/secret/secret.hpp"
#include "platform/crypto/base64.hpp"
#include "platform/json/json.hpp"
#include "platform/text/text.hpp"

namespace zelctl::zelkorauthsecret {

namespace crypto = platform::crypto;
namespace errors = platform::errors;

nlohmann::ordered_json ToJSON(const Credentials& credentials) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["client_id"] = credentials.ClientID;
  out["private_key"] = credentials.PrivateKey;
  return out;
}

errors::Result<std::string> FormatCredentials(const std::optional<crypto::UUID>& id, std::string_view secretName,
                                              std::string_view keyFileName, std::string_view privateKey,
                                              std::string_view format) {
  if (privateKey.empty()) return errors::Unexpected("service account private key is missing");
  if (!id) return errors::Unexpected("service account id is missing");
  const std::string clientID = id->String();

  if (format == "json") {
    return platform::json::MarshalIndent(ToJSON({clientID, std::string(privateKey)}), "", "\t");
  }
  if (format == "text") return fmt::format("Client ID: {}\nPrivate Key: {}", clientID, privateKey);
  if (format == "secret") {
    const std::string manifest = secret::Generate(secretName, crypto::Base64Encode(privateKey), keyFileName);
    return platform::json::MarshalIndent(ToJSON({clientID, manifest}), "", "\t");
  }
  return errors::Unexpected(platform::text::Quote(format) + " format is invalid");
}

}  // namespace zelctl::zelkorauthsecret

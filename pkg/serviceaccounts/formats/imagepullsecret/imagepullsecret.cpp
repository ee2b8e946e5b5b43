#include "pkg/serviceaccounts/formats/imagepullsecret/imagepullsecret.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "pkg/serviceaccounts/formats/imagepullsecret/dockerconfig/dockerconfig.hpp"
#include "pkg/serviceaccounts/formats/imagepullsecret/secret/secret.hpp"
#include "platform/json/json.hpp"
#include "platform/text/text.hpp"

namespace zelctl::imagepullsecret {

namespace crypto = platform::crypto;
namespace errors = platform::errors;
namespace json = platform::json;

nlohmann::ordered_json ToJSON(const Credentials& credentials) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["client_id"] = credentials.ClientID;
  const std::pair<const char*, const std::optional<std::string>*> members[] = {
      {"image_pull_secret", &credentials.ImagePullSecret},
      {"oci_registry", &credentials.OciRegistry},
      {"username", &credentials.Username},
      {"password", &credentials.Password},
  };
  for (const auto& [key, value] : members) {
    if (value->has_value()) out[key] = **value;
  }
  return out;
}

bool IsValidFormat(std::string_view format) {
  const std::string lower = platform::text::ToLower(format);
  return lower == "json" || lower == "text" || lower == "secret" || lower == "dockerconfig";
}

errors::Result<std::string> FormatCredentials(const std::optional<crypto::UUID>& id, std::string_view username,
                                              std::string_view token, std::string_view format,
                                              std::string_view registry) {
  if (token.empty()) return errors::Unexpected("service account token is missing");
  if (username.empty()) return errors::Unexpected("service account name is missing");
  if (!id) return errors::Unexpected("service account client_id is missing");
  const std::string clientID = id->String();

  if (format == "json") {
    Credentials credentials{clientID, std::nullopt, std::string(registry), std::string(username), std::string(token)};
    return json::MarshalIndent(ToJSON(credentials), "", "\t");
  }
  if (format == "text") {
    return fmt::format("Client ID: {}\nOci Registry: {}\nUsername: {}\nPassword: {}", clientID, registry, username,
                       token);
  }
  if (format == "dockerconfig") {
    // The encoder's line feed stays after the closing brace.
    auto encoded = dockerconfig::Encode({dockerconfig::Generate(username, token, {std::string(registry)})});
    if (!encoded) return encoded;
    return json::Indent(*encoded, "", "\t");
  }
  if (format == "secret") {
    auto manifest = secret::Generate(username, token, {std::string(registry)});
    if (!manifest) return manifest;
    Credentials credentials{clientID, *manifest, std::nullopt, std::nullopt, std::nullopt};
    return json::MarshalIndent(ToJSON(credentials), "", "\t");
  }
  return errors::Unexpected(platform::text::Quote(format) + " format is invalid");
}

}  // namespace zelctl::imagepullsecret

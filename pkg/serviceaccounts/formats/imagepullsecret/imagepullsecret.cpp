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

namespace jsonfields = platform::jsonfields;

ZEL_JSON_RECORD_FIELDS(Credentials, jsonfields::Required("client_id", &Credentials::ClientID),
                       jsonfields::Optional("image_pull_secret", &Credentials::ImagePullSecret),
                       jsonfields::Optional("oci_registry", &Credentials::OciRegistry),
                       jsonfields::Optional("username", &Credentials::Username),
                       jsonfields::Optional("password", &Credentials::Password))

namespace {

// The credential as the "json" and "secret" forms write it.
errors::Result<std::string> indented(const Credentials& credentials) {
  return json::Indent(jsonfields::Marshal(credentials), "", "\t");
}

}  // namespace

bool IsValidFormat(std::string_view format) {
  const std::string lower = platform::text::ToLower(format);
  for (const formats::Form& form : kFormats) {
    if (form.Name == lower) return true;
  }
  return false;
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
    return indented(credentials);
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
    return indented(credentials);
  }
  return errors::Unexpected(platform::text::Quote(format) + " format is invalid");
}

}  // namespace zelctl::imagepullsecret

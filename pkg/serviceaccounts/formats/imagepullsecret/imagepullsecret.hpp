#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "platform/crypto/uuid.hpp"
#include "platform/errors/errors.hpp"

// The credentials of registry service accounts (a user name and a token for
// the OCI registry), in the forms users ask for.
namespace zelctl::imagepullsecret {

struct Credentials {
  std::string ClientID;                          // "client_id", always written
  std::optional<std::string> ImagePullSecret;    // "image_pull_secret"
  std::optional<std::string> OciRegistry;        // "oci_registry"
  std::optional<std::string> Username;           // "username"
  std::optional<std::string> Password;           // "password"
};

// The record as a JSON object; members without a value are left out, an
// empty text is written.
nlohmann::ordered_json ToJSON(const Credentials& credentials);

// Whether format, in lower case, is one FormatCredentials knows. Callers
// pass the lower-cased format on, since FormatCredentials compares exactly.
bool IsValidFormat(std::string_view format);

// The credentials of account id in format:
//   "json"          {"client_id", "oci_registry", "username", "password"}
//                   indented by tabs;
//   "text"          four labelled lines;
//   "dockerconfig"  the Docker configuration for registry, indented by tabs
//                   and, alone among the forms, ending with a line feed;
//   "secret"        {"client_id", "image_pull_secret"} with the Secret
//                   manifest, indented by tabs.
// An empty token fails first ("service account token is missing"), then an
// empty user name ("service account name is missing"), then an absent id
// ("service account client_id is missing"), then another format
// ("\"<format>\" format is invalid").
platform::errors::Result<std::string> FormatCredentials(const std::optional<platform::crypto::UUID>& id,
                                                        std::string_view username, std::string_view token,
                                                        std::string_view format, std::string_view registry);

}  // namespace zelctl::imagepullsecret

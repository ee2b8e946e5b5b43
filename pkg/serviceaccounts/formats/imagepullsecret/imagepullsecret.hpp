#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "pkg/serviceaccounts/formats/formats.hpp"
#include "platform/crypto/uuid.hpp"
#include "platform/errors/errors.hpp"
#include "platform/jsonfields/fields.hpp"

// The credentials of registry service accounts (a user name and a token for
// the OCI registry), in the forms users ask for.
namespace zelctl::imagepullsecret {

// "client_id" always written; "image_pull_secret", "oci_registry",
// "username" and "password" left out without a value (an empty text is
// written).
struct Credentials {
  std::string ClientID;
  std::optional<std::string> ImagePullSecret;
  std::optional<std::string> OciRegistry;
  std::optional<std::string> Username;
  std::optional<std::string> Password;
};
ZEL_JSON_RECORD(Credentials);

// The forms FormatCredentials writes, in the order the --output help names
// them; the help leaves "text" out.
inline constexpr std::array<formats::Form, 4> kFormats{
    {{"secret"}, {"json"}, {"dockerconfig"}, {"text", false}}};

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

#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "platform/crypto/uuid.hpp"
#include "platform/errors/errors.hpp"

// The credentials of service accounts that authenticate with a key pair
// (agent, custom integration, Quillet), in the forms users ask for. The
// "json" form is also the credential file that authenticates a service
// account later, so its keys are fixed.
namespace zelctl::zelkorauthsecret {

struct Credentials {
  std::string ClientID;    // "client_id"
  std::string PrivateKey;  // "private_key": PEM, or the Secret manifest
};

// The record as a JSON object, both members always written.
nlohmann::ordered_json ToJSON(const Credentials& credentials);

// The credentials of account id in format, compared exactly:
//   "json"    {"client_id", "private_key"} indented by tabs;
//   "text"    "Client ID: <id>\nPrivate Key: <key>";
//   "secret"  as "json", with the Secret manifest named secretName that
//             holds the key under keyFileName in place of the key.
// No form ends with a line feed. An empty key fails first ("service account
// private key is missing"), then an absent id ("service account id is
// missing"), then another format ("\"<format>\" format is invalid").
platform::errors::Result<std::string> FormatCredentials(const std::optional<platform::crypto::UUID>& id,
                                                        std::string_view secretName, std::string_view keyFileName,
                                                        std::string_view privateKey, std::string_view format);

}  // namespace zelctl::zelkorauthsecret

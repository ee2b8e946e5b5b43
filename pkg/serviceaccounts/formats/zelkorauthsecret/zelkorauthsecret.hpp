#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "pkg/serviceaccounts/formats/formats.hpp"
#include "platform/crypto/uuid.hpp"
#include "platform/errors/errors.hpp"
#include "platform/jsonfields/fields.hpp"

// The credentials of service accounts that authenticate with a key pair
// (agent, custom integration, Quillet), in the forms users ask for. The
// "json" form is also the credential file that authenticates a service
// account later, so its keys are fixed.
namespace zelctl::zelkorauthsecret {

// "client_id" and "private_key" (PEM, or the Secret manifest), both
// always written.
struct Credentials {
  std::string ClientID;
  std::string PrivateKey;
};
ZEL_JSON_RECORD(Credentials);

// The forms FormatCredentials writes, in the order the --output help names
// them.
inline constexpr std::array<formats::Form, 3> kFormats{{{"secret"}, {"json"}, {"text"}}};

// The credential file's record: the first JSON value of text (what follows
// it is ignored), nothing for null, members that are absent or null left
// empty. Fails when the text is no such record (a PEM key, for instance).
platform::errors::Result<std::optional<Credentials>> ParseCredentials(std::string_view text);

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

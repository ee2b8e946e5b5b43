#include "pkg/serviceaccounts/formats/zelkorauthsecret/zelkorauthsecret.hpp"

#include <sstream>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "pkg/serviceaccounts/formats/zelkorauthsecret/secret/secret.hpp"
#include "platform/crypto/base64.hpp"
#include "platform/json/json.hpp"
#include "platform/text/text.hpp"

namespace zelctl::zelkorauthsecret {

namespace crypto = platform::crypto;
namespace errors = platform::errors;

namespace jsonfields = platform::jsonfields;

ZEL_JSON_RECORD_FIELDS(Credentials, jsonfields::Required("client_id", &Credentials::ClientID),
                       jsonfields::Required("private_key", &Credentials::PrivateKey))

namespace {

// The credential as the "json" and "secret" forms write it.
errors::Result<std::string> indented(const Credentials& credentials) {
  return platform::json::Indent(jsonfields::Marshal(credentials), "", "\t");
}

}  // namespace

errors::Result<std::optional<Credentials>> ParseCredentials(std::string_view text) {
  jsonfields::Value value;
  try {
    // The stream reads one value and leaves the rest.
    std::istringstream in{std::string(text)};
    in >> value;
  } catch (const nlohmann::json::exception&) {
    // The parser's own message quotes what it last read: part of the key.
    return errors::Unexpected("json: the text is not a JSON value");
  }
  return jsonfields::Decode<std::optional<Credentials>>(value);
}

errors::Result<std::string> FormatCredentials(const std::optional<crypto::UUID>& id, std::string_view secretName,
                                              std::string_view keyFileName, std::string_view privateKey,
                                              std::string_view format) {
  if (privateKey.empty()) return errors::Unexpected("service account private key is missing");
  if (!id) return errors::Unexpected("service account id is missing");
  const std::string clientID = id->String();

  if (format == "json") {
    return indented({clientID, std::string(privateKey)});
  }
  if (format == "text") return fmt::format("Client ID: {}\nPrivate Key: {}", clientID, privateKey);
  if (format == "secret") {
    const std::string manifest = secret::Generate(secretName, crypto::Base64Encode(privateKey), keyFileName);
    return indented({clientID, manifest});
  }
  return errors::Unexpected(platform::text::Quote(format) + " format is invalid");
}

}  // namespace zelctl::zelkorauthsecret

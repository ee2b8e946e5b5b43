#include "pkg/serviceaccounts/formats/imagepullsecret/dockerconfig/dockerconfig.hpp"

#include <nlohmann/json.hpp>

#include "platform/crypto/base64.hpp"
#include "platform/json/json.hpp"

namespace zelctl::imagepullsecret::dockerconfig {

namespace {

nlohmann::ordered_json entryJSON(const ConfigEntry& entry) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  const std::pair<const char*, const std::string*> members[] = {
      {"username", &entry.Username}, {"password", &entry.Password}, {"email", &entry.Email}, {"auth", &entry.Auth}};
  for (const auto& [key, value] : members) {
    if (!value->empty()) out[key] = *value;
  }
  return out;
}

}  // namespace

Config Generate(std::string_view username, std::string_view token, const std::vector<std::string>& registries) {
  std::string userToken(username);
  userToken += ':';
  userToken += token;
  const std::string auth = platform::crypto::Base64Encode(userToken);
  Config config;
  for (const auto& registry : registries) config[registry] = ConfigEntry{std::string(username), "", "", auth};
  return config;
}

nlohmann::ordered_json ToJSON(const DockerConfig& config) {
  nlohmann::ordered_json auths = nlohmann::ordered_json::object();
  for (const auto& [host, entry] : config.Auths) auths[host] = entryJSON(entry);
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["auths"] = std::move(auths);
  return out;
}

platform::errors::Result<std::string> Encode(const DockerConfig& config) {
  return platform::json::Encode(ToJSON(config));
}

}  // namespace zelctl::imagepullsecret::dockerconfig

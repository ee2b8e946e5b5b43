#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "platform/errors/errors.hpp"

// The Docker client's configuration file (config.json) with the credentials
// of registry service accounts, which Docker, Helm and Kubernetes read.
namespace zelctl::imagepullsecret::dockerconfig {

// One registry's credentials; empty members are left out of the JSON.
struct ConfigEntry {
  std::string Username;  // "username"
  std::string Password;  // "password"
  std::string Email;     // "email"
  std::string Auth;      // "auth": Base64 of "username:password"
};

// Registry host to its credentials, written in ascending order of hosts.
using Config = std::map<std::string, ConfigEntry>;

struct DockerConfig {
  Config Auths;  // "auths"
};

// An entry for each registry host with the user name and, as "auth", the
// Base64 form of "username:token"; the token is not written on its own.
Config Generate(std::string_view username, std::string_view token, const std::vector<std::string>& registries);

nlohmann::ordered_json ToJSON(const DockerConfig& config);

// The configuration as a JSON stream encoder writes it: compact, with a
// line feed at the end.
platform::errors::Result<std::string> Encode(const DockerConfig& config);

}  // namespace zelctl::imagepullsecret::dockerconfig

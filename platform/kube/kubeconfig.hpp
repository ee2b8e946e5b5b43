#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/errors/errors.hpp"
#include "platform/yaml/value.hpp"

namespace zelctl::platform::kube {

// A kubeconfig file and the merge of several, as kubectl reads them.
//
// Entries are keyed by name. Paths inside an entry are made absolute against
// the directory of the file the entry came from; the *-data fields hold the
// decoded bytes (PEM text), not their Base64 form.

struct Cluster {
  std::string location_of_origin;  // the file the entry came from
  std::string server;
  std::string tls_server_name;
  bool insecure_skip_tls_verify = false;
  std::string certificate_authority;       // a file
  std::string certificate_authority_data;  // PEM
  std::string proxy_url;
  bool disable_compression = false;
  // The extension named "client.authentication.k8s.io/exec", handed to
  // credential plugins that ask for cluster information.
  std::optional<yaml::Value> exec_extension;
};

struct ExecEnvVar {
  std::string name;
  std::string value;
};

// A credential plugin: a program whose standard output is an ExecCredential.
struct ExecConfig {
  std::string command;
  std::vector<std::string> args;
  std::vector<ExecEnvVar> env;
  std::string api_version;
  std::string install_hint;
  bool provide_cluster_info = false;
  std::string interactive_mode;  // "Never", "IfAvailable" or "Always"
};

// A login helper built into other clients; kept only to refuse it clearly.
struct AuthProviderConfig {
  std::string name;
};

struct AuthInfo {
  std::string location_of_origin;
  std::string client_certificate;       // a file
  std::string client_certificate_data;  // PEM
  std::string client_key;               // a file
  std::string client_key_data;          // PEM
  std::string token;
  std::string token_file;
  std::string username;
  std::string password;
  // Whether any of the impersonation fields (as, as-uid, as-groups,
  // as-user-extra) is set.
  bool impersonates = false;
  std::optional<ExecConfig> exec;
  std::optional<AuthProviderConfig> auth_provider;
};

struct Context {
  std::string location_of_origin;
  std::string cluster;
  std::string user;
  std::string namespace_;
};

struct Config {
  std::string current_context;
  std::map<std::string, Cluster, std::less<>> clusters;
  std::map<std::string, AuthInfo, std::less<>> users;
  std::map<std::string, Context, std::less<>> contexts;
};

// Reads one kubeconfig document. Entries record path as their origin; their
// relative paths are left as written (ResolveLocalPaths makes them
// absolute). An empty text is an empty configuration. Failures never quote
// the document.
errors::Result<Config> ParseConfig(std::string_view text, std::string_view path);

// Reads and parses one file. A missing file fails with the operating
// system's "open PATH: no such file or directory", recognisable through
// text::ErrnoOf as ENOENT.
errors::Result<Config> LoadFromFile(std::string_view path);

// Makes the relative file references of every entry (certificate authority,
// client certificate and key, token file, and a plugin command holding a
// "/") absolute against the directory of the entry's file.
void ResolveLocalPaths(Config& config);

// Which files make up the configuration.
struct LoadingRules {
  // Loaded alone when set; a missing file is an error.
  std::string explicit_path;
  // Otherwise merged in this order; missing files are skipped.
  std::vector<std::string> precedence;
};

// The rules of an unconfigured client: the files that KUBECONFIG names
// (":"-separated, empty items and repeats dropped), else $HOME/.kube/config.
LoadingRules DefaultLoadingRules();

// Loads the files of the rules and merges them: for every cluster, user and
// context name the first file that defines it wins, and the current context
// is the first one a file sets. Relative paths are resolved per file. A file
// that cannot be read or parsed fails with
//   error loading config file "PATH": <cause>
errors::Result<Config> Load(const LoadingRules& rules);

}  // namespace zelctl::platform::kube

#include "platform/kube/rest_config.hpp"

#include <utility>
#include <vector>

#include <fmt/format.h>

#include "platform/fs/fs.hpp"
#include "platform/kube/rest_client.hpp"
#include "platform/log/log.hpp"
#include "platform/text/text.hpp"
#include "platform/url/url.hpp"

namespace zelctl::platform::kube {

std::string ContextName(const Config& config, const ConfigOverrides& overrides) {
  return overrides.current_context.empty() ? config.current_context : overrides.current_context;
}

std::string ContextNamespace(const Config& config, const ConfigOverrides& overrides) {
  auto it = config.contexts.find(ContextName(config, overrides));
  if (it == config.contexts.end() || it->second.namespace_.empty()) return "default";
  return it->second.namespace_;
}

namespace {

// A context that names no known cluster: alone, it means nothing usable
// was configured at all.
constexpr std::string_view kEmptyCluster = "cluster has no server defined";

// Collects the problems of one configuration; file errors keep their cause.
class Problems {
 public:
  void Add(std::string text) { errors_.push_back(errors::New(std::move(text))); }
  void Add(errors::Error err) { errors_.push_back(std::move(err)); }
  bool empty() const { return errors_.empty(); }
  bool OnlyText(std::string_view text) const { return errors_.size() == 1 && errors_.front().Text() == text; }

  errors::Error Error() const {
    std::vector<std::string> texts;
    for (const auto& e : errors_) texts.push_back(e.Text());
    std::string list = texts.size() == 1 ? texts.front() : "[" + text::Join(texts, ", ") + "]";
    return errors::Error::WithCauses("invalid configuration: " + list, errors_);
  }

 private:
  std::vector<errors::Error> errors_;
};

// Reads what a file field names into its data field; a data field given
// as well is a conflict the user must resolve.
void readFileField(Problems& problems, std::string_view what, const std::string& entry, const std::string& file,
                   std::string& data) {
  if (file.empty()) return;
  if (!data.empty()) {
    problems.Add(fmt::format("{}-data and {} are both specified for {}", what, what, entry));
    return;
  }
  auto content = fs::ReadFile(file);
  if (!content) {
    problems.Add(errors::Errorf(content.error(), "unable to read {} {} for {} due to {}", what, file, entry,
                                content.error().Text()));
    return;
  }
  data = std::move(*content);
}

void checkProxy(Problems& problems, const std::string& cluster, const std::string& proxy) {
  if (proxy.empty()) return;
  auto parsed = url::Parse(proxy);
  std::string reason;
  if (!parsed) {
    reason = parsed.error().Text();
  } else if (parsed->Scheme != "http" && parsed->Scheme != "https" && parsed->Scheme != "socks5") {
    reason = "proxy URL scheme not supported: " + parsed->Scheme;
  } else if (parsed->Host.empty()) {
    reason = "proxy URL has no host";
  }
  if (!reason.empty()) {
    problems.Add(fmt::format("invalid 'proxy-url' for cluster {}: {}", text::Quote(cluster), reason));
  }
}

void checkExec(Problems& problems, const std::string& user, const ExecConfig& exec, bool hasAuthProvider) {
  if (hasAuthProvider) {
    problems.Add(fmt::format("authProvider cannot be provided in combination with an exec plugin for {}", user));
  }
  if (exec.command.empty()) {
    problems.Add(fmt::format("command must be specified for {} to use exec authentication plugin", user));
  }
  if (exec.api_version.empty()) {
    problems.Add(fmt::format("apiVersion must be specified for {} to use exec authentication plugin", user));
  }
  for (const auto& var : exec.env) {
    if (var.name.empty()) {
      problems.Add(fmt::format("env variable name must be specified for {} to use exec authentication plugin", user));
    }
  }
  const std::string& mode = exec.interactive_mode;
  if (mode.empty()) {
    problems.Add(fmt::format("interactiveMode must be specified for {} to use exec authentication plugin", user));
  } else if (mode != "Never" && mode != "IfAvailable" && mode != "Always") {
    problems.Add(fmt::format("invalid interactiveMode for {}: {}", user, text::Quote(mode)));
  }
}

// Over plain http anyone on the path reads what a request carries, so the
// user's identification stays home; the server's answer tells the user.
void withholdIdentification(const context::Context& ctx, RestConfig& rest, const std::string& userName,
                            const AuthInfo& user) {
  std::vector<std::string> left;
  if (!user.token.empty() || !user.token_file.empty()) left.push_back("token");
  if (!user.username.empty() || !user.password.empty()) left.push_back("basicAuth");
  if (user.exec) left.push_back("exec");
  if (user.auth_provider) left.push_back("authProvider");
  if (!rest.tls.cert_data.empty() || !rest.tls.key_data.empty()) left.push_back("clientCert");
  if (left.empty()) return;
  rest.bearer_token.clear();
  rest.username.clear();
  rest.password.clear();
  rest.exec_provider.reset();
  rest.exec_cluster.reset();
  rest.auth_provider.clear();
  rest.tls.cert_data.clear();
  rest.tls.key_data.clear();
  log::LoggerFromContext(ctx)->Debug("the user's credentials are not sent: the server is not reached over TLS",
                                     log::String("server", url::Redacted(rest.host)), log::String("user", userName),
                                     log::String("credentials", text::Join(left, ",")));
}

}  // namespace

errors::Result<RestConfig> BuildRestConfig(const Config& config, const ConfigOverrides& overrides,
                                           const context::Context& ctx) {
  Problems problems;
  const std::string contextName = ContextName(config, overrides);
  const Context* context = nullptr;
  if (auto it = config.contexts.find(contextName); it != config.contexts.end()) {
    context = &it->second;
  } else if (!contextName.empty()) {
    problems.Add("context was not found for specified context: " + contextName);
  }
  const std::string clusterName = context != nullptr ? context->cluster : "";
  const std::string userName = context != nullptr ? context->user : "";

  RestConfig rest;
  Cluster cluster;
  bool clusterFound = false;
  if (auto it = config.clusters.find(clusterName); it != config.clusters.end()) {
    cluster = it->second;
    clusterFound = true;
  }
  AuthInfo user;
  if (auto it = config.users.find(userName); it != config.users.end()) user = it->second;

  // The cluster.
  if (!clusterFound) {
    problems.Add(std::string(kEmptyCluster));
  } else if (cluster.server.empty()) {
    problems.Add(clusterName.empty() ? "default cluster has no server defined"
                                     : fmt::format("no server found for cluster {}", text::Quote(clusterName)));
  }
  checkProxy(problems, clusterName, cluster.proxy_url);
  readFileField(problems, "certificate-authority", clusterName, cluster.certificate_authority,
                cluster.certificate_authority_data);
  rest.host = cluster.server;
  rest.tls.insecure = cluster.insecure_skip_tls_verify;
  rest.tls.server_name = cluster.tls_server_name;
  rest.tls.ca_data = cluster.certificate_authority_data;
  rest.proxy_url = cluster.proxy_url;
  rest.disable_compression = cluster.disable_compression;

  // The user.
  readFileField(problems, "client-cert", userName, user.client_certificate, user.client_certificate_data);
  readFileField(problems, "client-key", userName, user.client_key, user.client_key_data);
  if (!user.client_certificate_data.empty() && user.client_key_data.empty() && user.client_key.empty()) {
    problems.Add(fmt::format(
        "client-key-data or client-key must be specified for {} to use the clientCert authentication method",
        userName));
  }
  if (!user.client_key_data.empty() && user.client_certificate_data.empty() && user.client_certificate.empty()) {
    problems.Add(fmt::format(
        "client-cert-data or client-cert must be specified for {} to use the clientCert authentication method",
        userName));
  }
  rest.tls.cert_data = user.client_certificate_data;
  rest.tls.key_data = user.client_key_data;
  // The address as the client will use it: only an https one carries the
  // user's identification.
  bool overTLS = false;
  if (const auto base = ServerURL(rest)) {
    const auto parsed = url::Parse(*base);
    overTLS = parsed && parsed->Scheme == "https";
  }

  // The token file is read once, trimmed; when it can be read it wins over
  // an inline token, as kubectl has it.
  std::vector<std::string> methods;
  if (!user.token.empty() || !user.token_file.empty()) methods.push_back("token");
  if (!user.username.empty() || !user.password.empty()) methods.push_back("basicAuth");
  rest.bearer_token = user.token;
  if (!user.token_file.empty() && overTLS) {
    auto content = fs::ReadFile(user.token_file);
    if (content) {
      rest.bearer_token = std::string(text::TrimSpace(*content));
    } else if (user.token.empty()) {
      problems.Add(content.error());
    }
  }
  if (methods.size() > 1) {
    problems.Add(fmt::format("more than one authentication method found for {}; found [{}], only one is allowed",
                             userName, text::Join(methods, " ")));
  }
  rest.username = user.username;
  rest.password = user.password;

  if (user.exec) {
    checkExec(problems, userName, *user.exec, user.auth_provider.has_value());
    rest.exec_provider = user.exec;
    if (user.exec->provide_cluster_info) rest.exec_cluster = cluster;
  }
  if (user.auth_provider) rest.auth_provider = user.auth_provider->name.empty() ? "unnamed" : user.auth_provider->name;
  rest.impersonates = user.impersonates;

  if (problems.OnlyText(kEmptyCluster)) {
    return errors::Unexpected("invalid configuration: no configuration has been provided");
  }
  if (!problems.empty()) return errors::Unexpected(problems.Error());
  if (!overTLS) withholdIdentification(ctx, rest, userName, user);
  return rest;
}

}  // namespace zelctl::platform::kube

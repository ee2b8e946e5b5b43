#include "platform/kube/rest_client.hpp"

#include <chrono>

#include <fmt/format.h>

#include "platform/crypto/base64.hpp"
#include "platform/kube/status.hpp"
#include "platform/text/text.hpp"
#include "platform/url/url.hpp"

namespace zelctl::platform::kube {

namespace {

bool unreservedInSegment(unsigned char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  return std::string_view("-._~!$&'()*+=:@").find(static_cast<char>(c)) != std::string_view::npos;
}

std::shared_ptr<http::Client> httpClient(const RestConfig& config, const std::string& cert, const std::string& key) {
  http::ClientOptions options;
  options.TLS.CAData = config.tls.ca_data;
  options.TLS.CertData = cert;
  options.TLS.KeyData = key;
  options.TLS.InsecureSkipVerify = config.tls.insecure;
  options.TLS.ServerName = config.tls.server_name;
  options.Proxy = config.proxy_url;
  return std::make_shared<http::Client>(std::move(options));
}

std::string bearer(const std::string& token) { return token.empty() ? "" : "Bearer " + token; }

// "Get", "Post": how failures name a request.
std::string operation(std::string_view method) {
  std::string op = text::ToLower(method);
  if (!op.empty()) op[0] = static_cast<char>(op[0] - 'a' + 'A');
  return op;
}

}  // namespace

std::string PathEscape(std::string_view segment) {
  std::string out;
  for (unsigned char c : segment) {
    if (unreservedInSegment(c)) {
      out += static_cast<char>(c);
    } else {
      out += fmt::format("%{:02X}", c);
    }
  }
  return out;
}

errors::Result<std::string> ServerURL(const RestConfig& config) {
  if (config.host.empty()) return errors::Unexpected("host must be a URL or a host:port pair");
  std::string address = config.host;
  auto parsed = url::Parse(address);
  if (!parsed || parsed->Scheme.empty() || parsed->Host.empty()) {
    bool tls = !config.tls.ca_data.empty() || !config.tls.cert_data.empty() || config.tls.insecure;
    address = (tls ? "https://" : "http://") + config.host;
    parsed = url::Parse(address);
    if (!parsed) return errors::Unexpected(parsed.error());
  }
  if ((parsed->Scheme != "http" && parsed->Scheme != "https") || parsed->Host.empty() || !parsed->RawQuery.empty() ||
      !parsed->Fragment.empty() || parsed->User) {
    return errors::Unexpected(
        fmt::format("host must be a URL or a host:port pair: {}", text::Quote(url::Redacted(config.host))));
  }
  while (!address.empty() && address.back() == '/') address.pop_back();
  return address;
}

errors::Result<std::shared_ptr<RestClient>> RestClient::New(const RestConfig& config) {
  if (!config.auth_provider.empty()) {
    return errors::Unexpected(fmt::format("auth provider {} is not supported: use an exec credential plugin",
                                          text::Quote(config.auth_provider)));
  }
  if (config.impersonates) return errors::Unexpected("impersonation in the kubeconfig is not supported");
  if (config.tls.insecure && !config.tls.ca_data.empty()) {
    return errors::Unexpected("specifying a root certificates file with the insecure flag is not allowed");
  }
  if (config.exec_provider && !config.tls.cert_data.empty()) {
    return errors::Unexpected("a client certificate and an exec credential plugin cannot both be set");
  }
  auto base = ServerURL(config);
  if (!base) return errors::Unexpected(base.error());

  std::shared_ptr<RestClient> client(new RestClient());
  client->config_ = config;
  client->base_ = std::move(*base);
  client->static_.http = httpClient(config, config.tls.cert_data, config.tls.key_data);
  if (!config.bearer_token.empty()) {
    client->static_.authorization = bearer(config.bearer_token);
  } else if (!config.username.empty() || !config.password.empty()) {
    client->static_.authorization = "Basic " + crypto::Base64Encode(config.username + ":" + config.password);
  }
  return client;
}

errors::Result<RestClient::Credentials> RestClient::credentials(const context::Context& ctx) {
  if (!config_.exec_provider) return static_;
  std::lock_guard<std::mutex> lock(mu_);
  bool fresh = plugin_ && (!plugin_->expiration || std::chrono::system_clock::now() < *plugin_->expiration);
  if (!fresh) {
    auto cred = RunExecPlugin(ctx, *config_.exec_provider, config_.exec_cluster);
    if (!cred) return errors::Unexpected(cred.error());
    plugin_ = std::move(*cred);
    pluginCredentials_.authorization = bearer(plugin_->token);
    pluginCredentials_.http = httpClient(config_, plugin_->client_certificate_data, plugin_->client_key_data);
  }
  return pluginCredentials_;
}

errors::Result<RestResponse> RestClient::Do(const context::Context& ctx, const RestRequest& request) {
  std::string address = base_ + request.path + (request.query.empty() ? "" : "?" + request.query);
  auto creds = credentials(ctx);
  if (!creds) {
    return errors::Unexpected(errors::Errorf(creds.error(), "{} {}: getting credentials: {}", operation(request.method),
                                             text::Quote(address), creds.error().Text()));
  }

  http::Request req;
  req.Method = request.method;
  req.URL = address;
  req.Body = request.body;
  req.Ctx = ctx;
  req.MaxBodyBytes = kMaxAnswerBytes;
  if (!request.accept.empty()) req.Header.Add("Accept", request.accept);
  if (!request.content_type.empty()) req.Header.Add("Content-Type", request.content_type);
  if (!creds->authorization.empty()) req.Header.Add("Authorization", creds->authorization);

  auto response = creds->http->Do(req);
  if (!response) return errors::Unexpected(response.error());
  if (response->StatusCode == 401 && config_.exec_provider) {
    // The plugin's credentials were refused: ask it again next time.
    std::lock_guard<std::mutex> lock(mu_);
    plugin_.reset();
  }
  std::string contentType = response->Header.Get("Content-Type");
  if (response->StatusCode < 200 || response->StatusCode > 299) {
    return errors::Unexpected(ResponseError(response->StatusCode, request.method, request.resource, request.name,
                                            contentType, response->Body));
  }
  return RestResponse{response->StatusCode, std::move(contentType), std::move(response->Body)};
}

}  // namespace zelctl::platform::kube

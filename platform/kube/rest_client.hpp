#pragma once

#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "platform/context/context.hpp"
#include "platform/errors/errors.hpp"
#include "platform/http/http.hpp"
#include "platform/kube/exec_credential.hpp"
#include "platform/kube/rest_config.hpp"

namespace zelctl::platform::kube {

// The most an API server's answer may hold. Its largest are discovery
// documents (a cluster with a thousand custom resource kinds describes them
// in a few MiB) and single objects, which the server keeps under 1.5 MiB.
inline constexpr std::size_t kMaxAnswerBytes = std::size_t{16} << 20;

// One request to the API server. path is absolute ("/api/v1/namespaces");
// the server address's own path, if any, goes in front of it.
struct RestRequest {
  std::string method = "GET";
  std::string path;
  std::string query;  // encoded, without "?"
  std::string content_type;
  std::string accept = "application/json";
  std::string body;
  // Named in the text of a failure that comes without a Status object.
  std::string resource;
  std::string name;
};

struct RestResponse {
  int status = 0;
  std::string content_type;
  std::string body;
};

// Requests to one API server with the credentials of a REST configuration:
// over TLS only the kubeconfig's certificate authority is trusted when it
// gives one (no system store then), a client certificate and key from
// memory, a bearer token or basic authentication, and the credentials of a
// plugin, run before the first request and again once they expire.
class RestClient {
 public:
  // Refuses what it cannot honour: an auth-provider, impersonation, a CA
  // together with insecure-skip-tls-verify, a server address it cannot read.
  static errors::Result<std::shared_ptr<RestClient>> New(const RestConfig& config);

  RestClient(const RestClient&) = delete;
  RestClient& operator=(const RestClient&) = delete;

  // Sends the request; stopped when ctx is cancelled. A status outside 2xx
  // becomes the error of ResponseError, whose reason IsAlreadyExists and
  // the others recognise. Failures to reach the server read
  //   METHOD "URL": <cause>
  errors::Result<RestResponse> Do(const context::Context& ctx, const RestRequest& request);

  // The server address with scheme, without a trailing "/".
  const std::string& BaseURL() const { return base_; }

  // A plugin's credentials are kept until they expire or the server
  // answers 401.
  struct Credentials {
    std::string authorization;  // the Authorization header, or ""
    std::shared_ptr<http::Client> http;
  };

 private:
  RestClient() = default;
  errors::Result<Credentials> credentials(const context::Context& ctx);

  RestConfig config_;
  std::string base_;
  Credentials static_;  // when there is no plugin
  std::mutex mu_;       // guards plugin_
  std::optional<ExecCredential> plugin_;
  Credentials pluginCredentials_;
};

// The server address as a base URL: a missing scheme is "https" when TLS
// settings are given and "http" otherwise; a trailing "/" is dropped.
errors::Result<std::string> ServerURL(const RestConfig& config);

// A path segment with everything but letters, digits and "-._~!$&'()*+=:@"
// percent-encoded.
std::string PathEscape(std::string_view segment);

}  // namespace zelctl::platform::kube

/*
 * Puts the api-token on requests before they are sent. Do copies the request, has
 * AuthenticateRequest add the header, and passes the copy to the sender given at construction or,
 * without one, to a default shared by the process.
 */
#include "internal/controlplane/auth/providers/apitoken/apitoken.hpp"

namespace zelctl::controlplane::auth::providers::apitoken {

namespace http = platform::http;
using platform::errors::Result;

const platform::errors::Error& ErrEmptyToken() {
  static const platform::errors::Error err =
      platform::errors::New("request cannot be authenticated as api-token is empty");
  return err;
}

std::shared_ptr<http::Doer> DefaultHTTPClient() {
  static const std::shared_ptr<http::Doer> client = [] {
    http::ClientOptions options;
    // Has to name the same header that AuthenticateRequest adds, so that the client knows it as a
    // credential.
    options.CredentialHeaders.push_back(kHeader);
    return std::make_shared<http::Client>(options);
  }();
  return client;
}

Client::Client(Options options, std::shared_ptr<http::Doer> cl)
    : options_(std::move(options)), cl_(cl ? std::move(cl) : DefaultHTTPClient()) {}

Result<> Client::AuthenticateRequest(http::Request& request) {
  if (options_.APIToken.empty()) return platform::errors::Unexpected(ErrEmptyToken());
  request.Header.Add(kHeader, options_.APIToken);
  return {};
}

Result<http::Response> Client::Do(const http::Request& request) {
  // The caller's request is const and stays without the key.
  http::Request authenticated = request;
  if (auto r = AuthenticateRequest(authenticated); !r) return platform::errors::Unexpected(r.error());
  return cl_->Do(authenticated);
}

}  // namespace zelctl::controlplane::auth::providers::apitoken

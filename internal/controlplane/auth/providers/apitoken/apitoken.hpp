#pragma once

#include <memory>
#include <string>

#include "internal/controlplane/auth/providers/provider.hpp"

// Authentication by the user's API key, sent in the "qorl-api-key" header.
namespace zelctl::controlplane::auth::providers::apitoken {

// "qorl-api-key"
inline constexpr const char* kHeader = "qorl-api-key";

// "request cannot be authenticated as api-token is empty"
const platform::errors::Error& ErrEmptyToken();

struct Options {
  std::string APIToken;
};

class Client : public Provider {
 public:
  // Sends with cl; by default with DefaultHTTPClient().
  explicit Client(Options options, std::shared_ptr<platform::http::Doer> cl = nullptr);

  // Adds the header "qorl-api-key" with the key (beside any value already
  // there); ErrEmptyToken for an empty key.
  platform::errors::Result<> AuthenticateRequest(platform::http::Request& request) override;
  // The same, then sends the request and returns the answer unchanged.
  platform::errors::Result<platform::http::Response> Do(const platform::http::Request& request) override;

  const Options& options() const { return options_; }

 private:
  Options options_;
  std::shared_ptr<platform::http::Doer> cl_;
};

// The process-wide HTTP client of API-key requests: no time-out, and the
// key header counts as a credential, so a redirect to another origin never
// carries it.
std::shared_ptr<platform::http::Doer> DefaultHTTPClient();

}  // namespace zelctl::controlplane::auth::providers::apitoken

#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "internal/controlplane/auth/providers/apitoken/apitoken.hpp"
#include "internal/controlplane/auth/providers/provider.hpp"
#include "internal/controlplane/auth/providers/serviceaccounts/serviceaccounts.hpp"

// The selecting authenticator: it picks the API-key or the service-account
// authenticator on first use and keeps it.
namespace zelctl::controlplane::auth::providers {

inline constexpr int kKindAPIToken = 1;
inline constexpr int kKindServiceAccount = 2;

// "no valid authentication mechanism was selected"
const platform::errors::Error& ErrNoMechanism();

struct Options {
  int Kind = 0;  // kKindAPIToken, kKindServiceAccount, anything else: none chosen
  std::string Server;
  std::optional<apitoken::Options> APIAuthOpts;
  std::optional<serviceaccounts::Options> ServiceAccountAuthOpts;
};

using Option = std::function<void(Options&)>;

class Client : public Provider {
 public:
  explicit Client(Options options) : options_(std::move(options)) {}

  // Chooses the target on the first call that can (a failed choice returns
  // its error and is tried again at the next call), then delegates.
  platform::errors::Result<> AuthenticateRequest(platform::http::Request& request) override;
  platform::errors::Result<platform::http::Response> Do(const platform::http::Request& request) override;

  const Options& options() const { return options_; }
  // The chosen authenticator; none before the first successful choice.
  const std::shared_ptr<Provider>& Target() const { return target_; }

 private:
  platform::errors::Result<> getProvider();

  Options options_;
  std::shared_ptr<Provider> target_;
};

// A client of the given kind. When server is not empty and service-account
// options are given, their Server becomes server.
std::shared_ptr<Client> New(int kind, std::string server, std::optional<apitoken::Options> apiAuthOpts,
                            std::optional<serviceaccounts::Options> serviceAccountAuthOpts);

// A client from empty options with opts applied in order, then in order a
// second time.
std::shared_ptr<Client> NewWithOptions(const std::vector<Option>& opts);

// API-key options with this key (created when absent), and the kind API key.
Option WithAPIToken(std::string key);
// The server of the record and of the service-account options (created
// when absent).
Option WithServer(std::string server);

}  // namespace zelctl::controlplane::auth::providers

#pragma once

#include <chrono>
#include <functional>
#include <istream>
#include <memory>
#include <shared_mutex>
#include <string>

#include "internal/controlplane/auth/providers/provider.hpp"
#include "platform/context/context.hpp"
#include "platform/crypto/jwt.hpp"
#include "platform/crypto/keys.hpp"
#include "platform/crypto/uuid.hpp"

// Authentication as a service account: a JWT signed with the account's
// private key is exchanged at the control plane's token endpoint for a
// short-lived access token, sent as "Authorization: Bearer <token>" and
// reused until 60 seconds before it expires.
namespace zelctl::controlplane::auth::providers::serviceaccounts {

using Clock = std::chrono::system_clock;

// "request cannot be authenticated as service account credential are invalid"
const platform::errors::Error& ErrInvalidCredentials();

// The path of the token endpoint below the control plane's address.
inline constexpr const char* kTokenPath = "/v1/oauth/token/serviceaccount";

// A private key larger than this is refused before it is parsed: real keys
// are a few kilobytes, and the key may come from standard input.
inline constexpr std::size_t kMaxPrivateKeyBytes = 1 << 20;

struct Options {
  std::string ClientID;
  // Yields the PEM private key; read once, when the client is made.
  std::shared_ptr<std::istream> PrivateKey;
  std::string Server;
};

// An access token and the moment it expires. The zero time means "never
// obtained": such a token is always renewed.
struct Token {
  std::string AccessToken;
  Clock::time_point expirationTime{};
};

// The audience of every assertion: the token-audience host (a setting)
// followed by kTokenPath, whatever the server or region.
std::string TokenAudience();

class Client : public Provider {
 public:
  // Reads the private key (to its end, at most kMaxPrivateKeyBytes), parses
  // it and picks the signing method for it. Without a key reader nothing is
  // read, and every request fails with ErrInvalidCredentials. Failures:
  //   error parsing private key file: error decoding private key from pem file
  //   error parsing private key file: failed to parse private key
  //   error parsing private key file: found unknown private key type in PKCS#8 wrapping
  //   error parsing private key file: unsupported elliptic curve <curve>: ...
  static platform::errors::Result<std::shared_ptr<Client>> New(std::string clientID,
                                                               std::shared_ptr<std::istream> privateKey,
                                                               std::string server);

  // Adds "Authorization: Bearer <access token>", exchanging the
  // credentials first when there is no token or it expires within 60
  // seconds. Failures: ErrInvalidCredentials; the exchange's error after
  // "unable to exchange service account credentials for a valid access token: ".
  platform::errors::Result<> AuthenticateRequest(platform::http::Request& request) override;
  // The same, then sends the request and returns the answer unchanged.
  platform::errors::Result<platform::http::Response> Do(const platform::http::Request& request) override;

  const Options& options() const { return options_; }
  platform::crypto::SigningMethod SigningMethod() const { return jwtSigningAlg_; }
  // The cached token (read under the lock).
  Token CachedToken() const;

  // Seams, set before the first request. The exchange runs under the
  // process context (an interrupt stops it, a caller's narrower context
  // does not), with the default HTTP client, the system clock and the
  // system's random source.
  void SetClock(std::function<Clock::time_point()> now) { now_ = std::move(now); }
  void SetHTTPClient(std::shared_ptr<platform::http::Doer> client) { client_ = std::move(client); }
  void SetExchangeContext(platform::context::Context ctx) { exchangeCtx_ = std::move(ctx); }
  void SetRandomSource(platform::crypto::RandomSource source) { random_ = std::move(source); }

 private:
  Client() = default;

  platform::errors::Result<> checkCredentials() const;
  platform::errors::Result<Token> getValidAccessToken(const platform::context::Context& callerCtx);
  platform::errors::Result<> updateAccessToken(const platform::context::Context& callerCtx);
  platform::errors::Result<std::string> generateAndSignJwtToken();
  std::string fullURL() const;

  Options options_;
  std::optional<platform::crypto::PrivateKey> privateKey_;
  platform::crypto::SigningMethod jwtSigningAlg_ = platform::crypto::SigningMethod::RS256;
  std::shared_ptr<platform::http::Doer> client_;
  std::function<Clock::time_point()> now_;
  std::optional<platform::context::Context> exchangeCtx_;
  platform::crypto::RandomSource random_;

  mutable std::shared_mutex lock_;
  Token accessToken_;
};

}  // namespace zelctl::controlplane::auth::providers::serviceaccounts

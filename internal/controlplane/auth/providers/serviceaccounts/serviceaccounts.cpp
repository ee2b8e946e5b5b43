/*
 * Turns a service account's private key into bearer tokens for outgoing requests. Client::New
 * reads and parses the key once and fixes the signing method. For each request AuthenticateRequest
 * checks the credentials and asks getValidAccessToken for a token, which calls updateAccessToken
 * when the cached one is missing or close to expiry. That step signs an assertion, posts it to the
 * token endpoint, decodes the answer and stores the result in accessToken_, which is read and
 * written under lock_.
 */
#include "internal/controlplane/auth/providers/serviceaccounts/serviceaccounts.hpp"

#include <mutex>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "pkg/client/client.hpp"
#include "pkg/settings/settings.hpp"
#include "platform/crypto/pem.hpp"
#include "platform/crypto/random.hpp"
#include "platform/log/log.hpp"
#include "platform/shutdown/shutdown.hpp"
#include "platform/text/text.hpp"
#include "platform/url/url.hpp"

namespace zelctl::controlplane::auth::providers::serviceaccounts {

namespace crypto = platform::crypto;
namespace errors = platform::errors;
namespace http = platform::http;
using errors::Result;
using errors::Unexpected;

namespace {

constexpr std::string_view kExchangeFailed = "unable to exchange service account credentials for a valid access token";
constexpr std::string_view kParseFailed = "error parsing private key file";
constexpr std::chrono::seconds kRenewMargin{60};
constexpr std::chrono::seconds kAssertionLifetime{60};

// Reads in blocks of 16384 bytes and checks the limit after each, so at most one block beyond it
// is held in memory. A key of exactly kMaxPrivateKeyBytes still passes.
Result<std::string> readAll(std::istream& in) {
  std::string text;
  char buf[16384];
  for (;;) {
    in.read(buf, sizeof buf);
    text.append(buf, static_cast<size_t>(in.gcount()));
    if (text.size() > kMaxPrivateKeyBytes) {
      return Unexpected(fmt::format("{}: private key is larger than {} bytes", kParseFailed, kMaxPrivateKeyBytes));
    }
    // Tested before the end-of-input check, because a broken stream also converts to false and
    // would pass for a complete key.
    if (in.bad()) return Unexpected("error reading private key");
    // A read that comes up short sets the fail and end flags; its bytes were already appended
    // through gcount().
    if (!in) return text;
  }
}

// The first PEM block, whatever its label, as PKCS #1, else PKCS #8, else
// SEC 1.
Result<crypto::PrivateKey> parsePrivateKeyFromPem(std::string_view text) {
  auto block = crypto::DecodePEM(text);
  if (!block) return Unexpected("error decoding private key from pem file");
  // A failed parse is not an error yet, it only means that the next format is tried. The label is
  // not consulted, so a mislabelled block still loads.
  if (auto rsa = crypto::ParsePKCS1PrivateKey(block->Bytes)) return *rsa;
  if (auto key = crypto::ParsePKCS8PrivateKey(block->Bytes)) {
    // The wrapping was readable, so the key type is named as the cause instead of falling through
    // to the general parse error.
    if (key->Type() == crypto::KeyType::Other) return Unexpected("found unknown private key type in PKCS#8 wrapping");
    return *key;
  }
  if (auto ec = crypto::ParseECPrivateKey(block->Bytes)) return *ec;
  return Unexpected("failed to parse private key");
}

// RSA by modulus size, ECDSA by curve, Ed25519. An ECDSA key on any other
// curve is refused here: the ES methods are defined for one curve each, and
// a token signed otherwise is one no verifier accepts.
Result<crypto::SigningMethod> parsePrivateKeyAndExtractSigningMethod(const crypto::PrivateKey& key) {
  switch (key.Type()) {
    case crypto::KeyType::RSA:
      if (key.Bits() == 3072) return crypto::SigningMethod::RS384;
      if (key.Bits() == 4096) return crypto::SigningMethod::RS512;
      // Covers all other sizes: 2048 bits gives RS256, and so does 8192.
      return crypto::SigningMethod::RS256;
    case crypto::KeyType::ECDSA:
      if (key.Curve() == "P-256") return crypto::SigningMethod::ES256;
      if (key.Curve() == "P-384") return crypto::SigningMethod::ES384;
      if (key.Curve() == "P-521") return crypto::SigningMethod::ES512;
      return Unexpected(fmt::format("unsupported elliptic curve {}: ECDSA keys must be on P-256, P-384 or P-521",
                                    key.Curve().empty() ? "(unnamed)" : key.Curve()));
    case crypto::KeyType::Ed25519:
      return crypto::SigningMethod::EdDSA;
    case crypto::KeyType::Other:
      break;
  }
  return Unexpected("unsupported private key type");
}

// Drops the fraction, as the claims use whole seconds: 1700000000.9 becomes 1700000000.
std::int64_t unixSeconds(Clock::time_point t) {
  return std::chrono::duration_cast<std::chrono::seconds>(t.time_since_epoch()).count();
}

// The fields of the token endpoint's answer; "token_type" is not used.
struct accessTokenInformation {
  std::string AccessToken;
  std::int64_t ExpiresIn = 0;
};

// Decoding errors name the field or the byte, never the answer's text: it
// may hold the token.
Result<accessTokenInformation> decodeAnswer(const std::string& body) {
  auto fail = [](const std::string& why) {
    return Unexpected(fmt::format("cannot decode the token endpoint's answer: {}", why));
  };
  nlohmann::json doc;
  try {
    std::string repaired;
    doc = nlohmann::json::parse(platform::text::ToValidUTF8(body, repaired));
  } catch (const nlohmann::json::parse_error& e) {
    // Only the position is passed on, because the exception's own message quotes the text read
    // last.
    return fail(fmt::format("invalid JSON at byte {}", e.byte));
  } catch (const nlohmann::json::exception&) {
    // The parser's other failure: a number beyond a double's range (1e400).
    return fail("a number is out of range");
  }
  if (!doc.is_object()) return fail("not a JSON object");
  accessTokenInformation info;
  // A missing or null token is left empty here and refused by updateAccessToken.
  if (auto it = doc.find("access_token"); it != doc.end() && !it->is_null()) {
    if (!it->is_string()) return fail("\"access_token\" is not a text");
    info.AccessToken = it->get<std::string>();
  }
  // Checked for type although unused, so a malformed answer is refused as a whole.
  if (auto it = doc.find("token_type"); it != doc.end() && !it->is_null() && !it->is_string()) {
    return fail("\"token_type\" is not a text");
  }
  if (auto it = doc.find("expires_in"); it != doc.end() && !it->is_null()) {
    // A quoted "3600" or a fractional 3600.0 is refused. A missing or null field leaves 0, which
    // makes the token expire at the moment it was requested.
    if (!it->is_number_integer()) return fail("\"expires_in\" is not an integer");
    info.ExpiresIn = it->get<std::int64_t>();
  }
  return info;
}

// When a token obtained at sent for expiresIn seconds expires. The clock
// counts nanoseconds in 64 bits (about 292 years either way of 1970): a
// lifetime reaching past that is held as the clock's last (or first) moment
// rather than overflowing.
Clock::time_point expiresAt(Clock::time_point sent, std::int64_t expiresIn) {
  using std::chrono::seconds;
  constexpr std::int64_t kFirst = std::chrono::ceil<seconds>(Clock::time_point::min()).time_since_epoch().count();
  // One second is held back because the fraction of sent is added at the end. The nanosecond clock
  // ends at about 9223372036.85 s, so 9223372036 plus a fraction of 0.9 would overflow, while
  // 9223372035.9 fits.
  constexpr std::int64_t kLast = std::chrono::floor<seconds>(Clock::time_point::max()).time_since_epoch().count() - 1;
  const auto sentSeconds = std::chrono::floor<seconds>(sent);
  const std::int64_t from = sentSeconds.time_since_epoch().count();
  // Compares against the room left instead of adding first, since from + expiresIn could itself
  // overflow. With from at 1700000000, lifetimes above 7523372035 seconds are clamped.
  if (expiresIn > kLast - from) return Clock::time_point::max();
  if (expiresIn < kFirst - from) return Clock::time_point::min();
  // Adds in whole seconds and then restores the fraction: 1700000000.25 with 3600 gives
  // 1700003600.25.
  return Clock::time_point(seconds(from + expiresIn)) + (sent - sentSeconds);
}

}  // namespace

const errors::Error& ErrInvalidCredentials() {
  static const errors::Error err =
      errors::New("request cannot be authenticated as service account credential are invalid");
  return err;
}

std::string TokenAudience() {
  // Trailing slashes go because kTokenPath starts with one; a doubled slash would make a different
  // audience string.
  std::string_view host = settings::TokenAudienceHost();
  while (host.ends_with('/')) host.remove_suffix(1);
  return std::string(host) + kTokenPath;
}

Result<std::shared_ptr<Client>> Client::New(std::string clientID, std::shared_ptr<std::istream> privateKey,
                                            std::string server) {
  // The constructor is private, so std::make_shared cannot be used here.
  std::shared_ptr<Client> c(new Client());
  c->options_ = Options{std::move(clientID), std::move(privateKey), std::move(server)};
  c->client_ = http::DefaultClient();
  c->now_ = [] { return Clock::now(); };
  c->random_ = crypto::RandomBytes;
  // Succeeds without a key; checkCredentials then refuses each request. An empty client ID is
  // likewise not reported until then.
  if (!c->options_.PrivateKey) return c;

  auto text = readAll(*c->options_.PrivateKey);
  // Passed on unwrapped, as the size error already starts with kParseFailed.
  if (!text) return Unexpected(text.error());
  auto key = parsePrivateKeyFromPem(*text);
  if (!key) return Unexpected(errors::Wrap(kParseFailed, key.error()));
  auto method = parsePrivateKeyAndExtractSigningMethod(*key);
  if (!method) return Unexpected(errors::Wrap(kParseFailed, method.error()));
  c->privateKey_ = std::move(*key);
  c->jwtSigningAlg_ = *method;
  return c;
}

Token Client::CachedToken() const {
  std::shared_lock lock(lock_);
  return accessToken_;
}

Result<> Client::checkCredentials() const {
  if (options_.ClientID.empty() || !options_.PrivateKey || !privateKey_) return Unexpected(ErrInvalidCredentials());
  return {};
}

// Strips slashes on both sides of the joint, so a server given with or without a trailing slash
// yields the same URL.
std::string Client::fullURL() const {
  std::string_view server = options_.Server;
  while (server.ends_with('/')) server.remove_suffix(1);
  std::string_view path = kTokenPath;
  while (path.starts_with('/')) path.remove_prefix(1);
  return fmt::format("{}/{}", server, path);
}

// Dereferences privateKey_, so checkCredentials must have passed first; AuthenticateRequest sees
// to that. Each assertion gets a new random "jti", so two made within the same second still
// differ.
Result<std::string> Client::generateAndSignJwtToken() {
  auto jti = crypto::NewRandomUUID(random_);
  if (!jti) return Unexpected(jti.error());
  nlohmann::ordered_json claims;
  claims["sub"] = options_.ClientID;
  claims["iss"] = options_.ClientID;
  claims["iat"] = unixSeconds(now_());
  // An assertion issued at 1700000000 expires at 1700000060.
  claims["exp"] = unixSeconds(now_() + kAssertionLifetime);
  claims["aud"] = TokenAudience();
  claims["jti"] = jti->String();
  return crypto::SignJWT(*privateKey_, jwtSigningAlg_, claims.dump());
}

// accessToken_ is replaced only in the last step, so a failure at any point leaves the earlier
// token in the cache.
Result<> Client::updateAccessToken(const platform::context::Context& callerCtx) {
  auto assertion = generateAndSignJwtToken();
  if (!assertion) return Unexpected(assertion.error());
  auto logger = platform::log::LoggerFromContext(callerCtx);

  http::Request req;
  req.Method = "POST";
  req.URL = fullURL();
  req.Body = platform::url::EncodeForm({{"grant_type", {"urn:ietf:params:oauth:grant-type:jwt-bearer"}},
                                        {"assertion", {*assertion}}});
  req.Header.Add("Content-Type", "application/x-www-form-urlencoded");
  req.Header.Add("Content-Length", std::to_string(req.Body.size()));
  req.MaxBodyBytes = ::zelctl::client::kMaxAnswerBytes;
  // The signed assertion is a credential for a minute: it goes nowhere but
  // to the control plane.
  req.SameOriginRedirectsOnly = true;
  // The token serves every later request, so a caller's own deadline must
  // not cut it short; an interrupt still does. The caller's logger goes along.
  req.Ctx =
      platform::log::ContextWithLogger(exchangeCtx_ ? *exchangeCtx_ : platform::shutdown::ProcessContext(), logger);

  logger->Debug("exchanging service account credentials for an access token",
                platform::log::String("url", platform::url::Redacted(req.URL)),
                platform::log::String("client_id", options_.ClientID));
  // Taken before sending, so the lifetime is counted from the earliest possible moment. If the
  // exchange takes 2 seconds, a 3600-second token is treated as having 3598 left on arrival.
  Clock::time_point sent = now_();
  auto res = client_->Do(req);
  if (!res) return Unexpected(res.error());
  if (res->StatusCode != 200 && res->StatusCode != 201) {
    return Unexpected(fmt::format("failed to execute http request to Oskel. Request {}, status code: {}, body: {}",
                                  platform::url::Redacted(req.URL), res->StatusCode, http::QuotedBody(res->Body)));
  }
  auto info = decodeAnswer(res->Body);
  if (!info) return Unexpected(info.error());
  if (info->AccessToken.empty()) return Unexpected("token endpoint answered without an access token");

  // Logs the lifetime only, not the token.
  logger->Debug("obtained an access token", platform::log::Int("expires_in", info->ExpiresIn));
  // Held just for the assignment and not during the HTTP call, so CachedToken does not wait for an
  // exchange.
  std::unique_lock lock(lock_);
  accessToken_ = Token{std::move(info->AccessToken), expiresAt(sent, info->ExpiresIn)};
  return {};
}

Result<Token> Client::getValidAccessToken(const platform::context::Context& callerCtx) {
  // A token with 60 seconds or less to live is renewed, also when the
  // clock has not moved since it was obtained.
  Token current = CachedToken();
  // With a lifetime of 3600 seconds the token is reused up to second 3539 and renewed from second
  // 3540 on. If renewal fails, the request fails too, without falling back to the old token.
  if (now_() + kRenewMargin >= current.expirationTime) {
    if (auto r = updateAccessToken(callerCtx); !r) return Unexpected(r.error());
  }
  // Read again to pick up a renewed token. Its lifetime is not checked a second time, so a token
  // issued for 30 seconds serves this request and is renewed for the next.
  return CachedToken();
}

Result<> Client::AuthenticateRequest(http::Request& request) {
  if (auto ok = checkCredentials(); !ok) return Unexpected(ok.error());
  auto token = getValidAccessToken(request.Ctx);
  if (!token) return Unexpected(errors::Wrap(kExchangeFailed, token.error()));
  // Add keeps an Authorization value that is already there, so authenticating the same request
  // twice leaves two values.
  request.Header.Add("Authorization", "Bearer " + token->AccessToken);
  return {};
}

Result<http::Response> Client::Do(const http::Request& request) {
  // Works on a copy because the caller's request is const; sending it again does not pile up
  // headers.
  http::Request authenticated = request;
  if (auto r = AuthenticateRequest(authenticated); !r) return Unexpected(r.error());
  return client_->Do(authenticated);
}

}  // namespace zelctl::controlplane::auth::providers::serviceaccounts

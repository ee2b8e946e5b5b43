// Fuzz targets for credentials read from outside: PEM private keys (a
// service account's key file) and the token endpoint's answer to the
// service-account credential exchange.

#include <chrono>
#include <memory>
#include <sstream>
#include <string>
#include <string_view>

#include "internal/controlplane/auth/providers/serviceaccounts/serviceaccounts.hpp"
#include "platform/context/context.hpp"
#include "platform/crypto/keys.hpp"
#include "platform/crypto/pem.hpp"
#include "platform/http/http.hpp"
#include "testing/fuzz/target.hpp"

namespace {

namespace fuzz = zelctl::fuzz;
namespace crypto = zelctl::platform::crypto;
namespace http = zelctl::platform::http;
namespace serviceaccounts = zelctl::controlplane::auth::providers::serviceaccounts;

// The first block of the text, under each of the key structures; a block
// without headers written again decodes to the same label and bytes, and
// an EC key written again reads back on the same curve.
void pemPrivateKey(std::string_view text) {
  auto block = crypto::DecodePEM(text);
  if (!block) return;
  if (block->Headers.empty()) {
    auto again = crypto::DecodePEM(crypto::EncodePEM(block->Type, block->Bytes));
    if (!again || again->Type != block->Type || again->Bytes != block->Bytes) {
      fuzz::Fail("a written PEM block decodes differently");
    }
  }
  for (auto parse : {crypto::ParsePKCS1PrivateKey, crypto::ParsePKCS8PrivateKey, crypto::ParseECPrivateKey}) {
    auto key = parse(block->Bytes);
    if (!key) continue;
    (void)crypto::MarshalPKIXPublicKey(*key);
    if (key->Type() != crypto::KeyType::ECDSA) continue;
    auto der = crypto::MarshalECPrivateKey(*key);
    if (!der) continue;  // a key on explicit curve parameters has no named-curve form
    auto again = crypto::ParseECPrivateKey(*der);
    if (!again || again->Curve() != key->Curve()) fuzz::Fail("a written EC key reads back differently");
  }
}

// Answers every request with the same body.
class FixedAnswer : public http::Doer {
 public:
  explicit FixedAnswer(std::string_view body) : body_(body) {}

  zelctl::platform::errors::Result<http::Response> Do(const http::Request&) override {
    ++calls;
    http::Response rsp;
    rsp.StatusCode = 200;
    rsp.Status = "200 OK";
    rsp.Header.Add("Content-Type", "application/json");
    rsp.Body = body_;
    return rsp;
  }

  int calls = 0;

 private:
  std::string body_;
};

// One key for every run: the exchange signs an assertion with it.
const std::string& accountKey() {
  static const std::string pem = [] {
    auto key = crypto::GenerateP256Key();
    if (!key) fuzz::Fail("cannot make a key");
    auto der = crypto::MarshalECPrivateKey(*key);
    if (!der) fuzz::Fail("cannot write the key");
    return crypto::EncodePEM("EC PRIVATE KEY", *der);
  }();
  return pem;
}

// The body as the token endpoint's answer. An accepted token is sent as the
// bearer credential and reused by the next request unless it expires within
// the renewal margin.
void tokenAnswer(std::string_view body) {
  using namespace std::chrono_literals;
  auto client = serviceaccounts::Client::New("fuzz-client", std::make_shared<std::istringstream>(accountKey()),
                                             "http://127.0.0.1:1");
  if (!client) fuzz::Fail("the client refuses its key");
  auto answer = std::make_shared<FixedAnswer>(body);
  const auto now = serviceaccounts::Clock::time_point(std::chrono::sys_days(std::chrono::year(2025) / 6 / 1));
  (*client)->SetHTTPClient(answer);
  (*client)->SetClock([now] { return now; });
  (*client)->SetExchangeContext(zelctl::platform::context::Background());

  http::Request first;
  first.Ctx = zelctl::platform::context::Background();
  if (!(*client)->AuthenticateRequest(first)) return;
  const serviceaccounts::Token token = (*client)->CachedToken();
  if (token.AccessToken.empty() || first.Header.Get("Authorization") != "Bearer " + token.AccessToken) {
    fuzz::Fail("the request does not carry the token obtained");
  }
  http::Request second;
  second.Ctx = zelctl::platform::context::Background();
  if (!(*client)->AuthenticateRequest(second)) fuzz::Fail("an answer accepted once is refused the second time");
  if (answer->calls != (token.expirationTime > now + 60s ? 1 : 2)) {
    fuzz::Fail("the token is renewed while valid, or kept when about to expire");
  }
}

constexpr fuzz::Target kTargets[] = {
    {"pem_private_key", pemPrivateKey},
    {"token_answer", tokenAnswer},
};

}  // namespace

ZEL_FUZZ_MAIN(kTargets)

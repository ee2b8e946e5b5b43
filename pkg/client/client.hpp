#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/context/context.hpp"
#include "platform/errors/errors.hpp"
#include "platform/http/http.hpp"

// The request sender of the cluster-inventory client: it puts the
// program's User-Agent on every request and hands it to the sender inside
// (the authenticator, which adds the credential and sends it).
namespace zelctl::client {

// The most an answer of the control plane may hold, for every client of
// it. Its largest answers are listings: a service account is about 400
// bytes, a team a few hundred, so this is some 40,000 records; a longer
// answer is refused before it is held.
inline constexpr std::size_t kMaxAnswerBytes = std::size_t{16} << 20;

using RequestEditorFn =
    std::function<platform::errors::Result<>(const platform::context::Context& ctx, platform::http::Request& req)>;

// Makes req one of the program's requests to the control plane: one more
// User-Agent value, and an answer of at most kMaxAnswerBytes.
void ForControlPlane(platform::http::Request& req);
// ForControlPlane as a request editor, for the typed REST clients.
RequestEditorFn ControlPlaneEditor();

class Client : public platform::http::Doer {
 public:
  std::string BaseURL;
  // Sends what Do hands on; none: the process-wide HTTP client.
  std::shared_ptr<platform::http::Doer> Client;

  // The request with one more User-Agent value and an answer of at most
  // kMaxAnswerBytes, sent by Client.
  platform::errors::Result<platform::http::Response> Do(const platform::http::Request& request) override;

  // A GET of BaseURL with the body and "Content-Type: application/json",
  // the editors applied in order (the first failure is returned), sent
  // through Do, which adds the User-Agent.
  platform::errors::Result<platform::http::Response> MakeRequest(const platform::context::Context& ctx,
                                                                 std::string body,
                                                                 const std::vector<RequestEditorFn>& editors);
};

}  // namespace zelctl::client

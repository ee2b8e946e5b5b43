#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/context/context.hpp"
#include "platform/errors/errors.hpp"
#include "platform/http/headers.hpp"

// HTTP and HTTPS requests over libcurl, which is opened on the first
// request (platform/dl), so programs that make none never load it.
//
// Address helpers live in platform/url: ResolveReference (RFC 3986),
// OriginOf, QueryEscape and EncodeForm (application/x-www-form-urlencoded).
namespace zelctl::platform::http {

// What an answer's body may hold when the request does not say: enough
// for any document an API answers with, never a download.
inline constexpr std::size_t kDefaultMaxBodyBytes = std::size_t{32} << 20;

struct Request {
  std::string Method = "GET";
  std::string URL;  // absolute http or https address
  Headers Header;
  std::string Body;
  // Cancelling it stops the request, in flight or not yet sent.
  context::Context Ctx;
  // The most bytes of an answer's body read. A longer body (announced or
  // not) stops the transfer and fails the request (Is ErrBodyTooLarge()),
  // so no more than about this much is ever held for it.
  std::size_t MaxBodyBytes = kDefaultMaxBodyBytes;
  // A redirect to another origin fails the request instead of being
  // followed (credential headers are kept from other origins, a body a 307
  // or 308 repeats is not). Every request but GET and HEAD is held to this
  // whatever the field says; a GET sets it when its address is a secret.
  bool SameOriginRedirectsOnly = false;
};

// A request for ctx; fails when url is not an absolute http or https
// address (the texts of url::OriginOf, after "parse" errors of url::Parse).
errors::Result<Request> NewRequest(const context::Context& ctx, std::string method, std::string url,
                                   std::string body = {});

struct Response {
  int StatusCode = 0;
  std::string Status;  // the status line after the protocol: "200 OK"
  Headers Header;
  std::string Body;
  std::string URL;  // the address that answered, after redirects
};

// Anything that sends a request and returns the response: the client
// below, the authenticators that add a credential first, and fakes in
// tests.
class Doer {
 public:
  virtual ~Doer() = default;
  virtual errors::Result<Response> Do(const Request& request) = 0;
};

// TLS of one client. The secrets in it are handed to libcurl only.
struct TLSConfig {
  std::string CAData;    // PEM certificates: when set, the only ones trusted
  std::string CertData;  // PEM client certificate ...
  std::string KeyData;   // ... and its PEM private key
  bool InsecureSkipVerify = false;
  // The name the server's certificate is checked against (and sent as
  // SNI) instead of the address's host, which is still the one connected to.
  std::string ServerName;
};

struct ClientOptions {
  // For the whole exchange, redirects and the body included; zero: none.
  std::chrono::milliseconds Timeout{0};
  TLSConfig TLS;
  // A proxy address for every request; empty: libcurl's reading of the
  // environment (http_proxy, https_proxy, HTTPS_PROXY, ALL_PROXY, NO_PROXY;
  // the upper-case HTTP_PROXY is ignored, as a CGI program could be handed
  // one by a client), except that "localhost" and loopback addresses
  // (127.0.0.0/8, ::1) never go through a proxy from the environment.
  std::string Proxy;
  // Headers that carry credentials: they go only to the origin (scheme,
  // host, port) of the first request, never to one a redirect leads to.
  std::vector<std::string> CredentialHeaders = {"Authorization", "Cookie"};
};

// Up to this many redirects are followed (301, 302, 303, 307, 308), never
// from https to http. A GET or HEAD follows them all. Any other request (a
// write) follows only a 307 or 308 within its origin, which repeats it as
// it was: a 301, 302 or 303, which would repeat it as a GET, fails it, as
// does a redirect to another origin.
inline constexpr int kMaxRedirects = 10;

// The time-out error: "timeout exceeded", found with Is through the
// request's error.
const errors::Error& ErrTimeout();

// The error of an answer longer than the request's MaxBodyBytes, found
// with Is through the request's error, which names the limit:
//   Get "https://host/path": answer body larger than the limit of 16 MiB
const errors::Error& ErrBodyTooLarge();

// Error messages quote at most this much of an answer's body.
inline constexpr std::size_t kMaxQuotedBody = 4096;

// An answer's body as an error message quotes it: whole when it is short,
// else its first kMaxQuotedBody bytes at most (cut at a character
// boundary) followed by " [... N more bytes]", so that no answer can turn
// an error line into megabytes.
std::string QuotedBody(std::string_view body);

// A client keeps its connections open between requests, for its whole
// life, and may be used from several threads at once: each request in
// flight has a connection of its own.
class Client : public Doer {
 public:
  explicit Client(ClientOptions options = {});

  // Sends the request and reads the whole response. A status of any value
  // is a response, not an error. Errors name the request as
  //   Get "https://host/path": <cause>
  // (the method capitalised, a password in the address hidden); a cancelled
  // context gives the cause "context canceled" (Is context::Canceled()), a
  // time-out "timeout exceeded" (Is ErrTimeout()). Header values are never
  // part of an error. The time-out and a cancellation end the request at
  // once, in any phase, name lookup included.
  errors::Result<Response> Do(const Request& request) override;

  const ClientOptions& Options() const { return options_; }

 private:
  ClientOptions options_;
  struct Connections;  // idle libcurl multi handles, each with its connection cache
  std::shared_ptr<Connections> connections_;
};

// The process-wide client: no time-out, the system's CA store, proxies
// from the environment.
std::shared_ptr<Client> DefaultClient();

}  // namespace zelctl::platform::http

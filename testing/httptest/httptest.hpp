#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <httplib.h>

// HTTP and HTTPS servers for tests: cpp-httplib on 127.0.0.1, on a port the
// system picks, served from a thread of their own; and a small certificate
// authority to give them certificates.
namespace zelctl::testutil {

// A server for one test: add the routes with Routes(), then Start(); the
// destructor stops it.
class TestServer {
 public:
  // Plain HTTP.
  TestServer();
  // HTTPS with the given PEM certificate (chain) and key; when clientCA is
  // set, a client must present a certificate it issued.
  TestServer(const std::string& certPEM, const std::string& keyPEM, const std::string& clientCAPEM = "");
  ~TestServer();
  TestServer(const TestServer&) = delete;
  TestServer& operator=(const TestServer&) = delete;

  httplib::Server& Routes() { return *server_; }
  // Routes every method on every path to handler.
  void HandleAll(const httplib::Server::Handler& handler);
  int Port() const { return port_; }
  // "http://127.0.0.1:PORT" or "https://127.0.0.1:PORT", no trailing "/".
  const std::string& URL() const { return url_; }

  // Binds to port (0: one the system picks) and serves the routes added
  // so far (add none later: the server's threads read them). Port() and
  // URL() are known from here on. Fails only when the port is taken.
  bool Start(int port = 0);

 private:
  std::unique_ptr<httplib::Server> server_;
  std::thread thread_;
  int port_ = 0;
  std::string url_;
  std::string scheme_;
};

// A request as a client sent it.
struct SentRequest {
  std::string method;
  std::string target;  // path and query as sent
  // In order, without the entries the server adds of its own (REMOTE_ADDR, ...).
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;

  // The values of a header, in order (names compared without case).
  std::vector<std::string> Header(const std::string& name) const;
};
SentRequest Capture(const httplib::Request& req);

// The requests a server received, kept for the test's thread to read.
class Recorder {
 public:
  void Record(const httplib::Request& req);
  std::vector<SentRequest> All() const;
  void Clear();

 private:
  mutable std::mutex mu_;
  std::vector<SentRequest> seen_;
};

// Every request on every path of server recorded in rec, then answered with
// status and body: the other origin a redirect points at, a peer that must
// receive nothing.
void RecordAll(TestServer& server, Recorder& rec, int status = 200, std::string body = "ok",
               std::string contentType = "text/plain");

// A certificate authority and certificates it issued, all as PEM, made
// fresh (P-256 keys) for each test that asks.
struct TestPKI {
  std::string caCert;
  std::string caKey;
  std::string serverCert;  // for 127.0.0.1 and localhost, or the names given
  std::string serverKey;
  std::string clientCert;  // a client certificate, common name "tester"
  std::string clientKey;

  // The server certificate names dnsNames (and 127.0.0.1 unless
  // withLoopbackIP is false).
  static TestPKI Make(const std::vector<std::string>& dnsNames = {"localhost"}, bool withLoopbackIP = true);

  // Another client certificate of this authority with the common name
  // "tester", valid from notBefore to notAfter (seconds from now): an
  // expired one for two negative offsets. Sets clientCert and clientKey.
  void ReissueClient(long notBefore, long notAfter);
};

}  // namespace zelctl::testutil

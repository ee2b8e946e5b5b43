/*
 * Runs a cpp-httplib server on a background thread for a test, records the requests it receives,
 * and issues the certificates HTTPS needs. Start binds on the caller's thread, then hands the
 * listening loop to the server's thread; handlers run on the server's threads, so the recorder
 * guards its list with a mutex. The certificate helpers keep OpenSSL objects in owning pointers
 * and exchange PEM strings with the rest, and their failures throw.
 */
#include "testing/httptest/httptest.hpp"

#include <dirent.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <stdexcept>

namespace zelctl::testutil {

namespace {

// One deleter overloaded by OpenSSL type, so Owned fits each of these and frees the object even
// when check throws.
struct Freer {
  void operator()(X509* x) const { X509_free(x); }
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
  void operator()(BIO* b) const { BIO_free(b); }
  void operator()(X509_STORE* s) const { X509_STORE_free(s); }
};
template <typename T>
using Owned = std::unique_ptr<T, Freer>;

void check(bool ok, const char* what) {
  if (!ok) throw std::runtime_error(std::string("test PKI: ") + what);
}

// The BIO reads pem in place without copying it, so the string must outlive the BIO.
Owned<BIO> memoryOf(const std::string& pem) {
  return Owned<BIO>(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
}

std::string drain(BIO* bio) {
  char* data = nullptr;
  // The pointer leads into the BIO's own buffer, so the bytes are copied out before the caller
  // frees it.
  long n = BIO_get_mem_data(bio, &data);
  return std::string(data, static_cast<size_t>(n));
}

Owned<EVP_PKEY> newKey() {
  Owned<EVP_PKEY> key(EVP_EC_gen("P-256"));
  check(key != nullptr, "key generation");
  return key;
}

std::string keyPEM(EVP_PKEY* key) {
  Owned<BIO> bio(BIO_new(BIO_s_mem()));
  check(PEM_write_bio_PrivateKey(bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr) == 1, "key PEM");
  return drain(bio.get());
}

std::string certPEM(X509* cert) {
  Owned<BIO> bio(BIO_new(BIO_s_mem()));
  check(PEM_write_bio_X509(bio.get(), cert) == 1, "certificate PEM");
  return drain(bio.get());
}

// The context names issuer and subject because some values are computed from them: "hash" digests
// the subject's public key, which must be set by then. X509_add_ext stores a copy, so ext is still
// freed here.
void addExtension(X509* cert, X509* issuer, int nid, const std::string& value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value.c_str());
  check(ext != nullptr, "extension");
  X509_add_ext(cert, ext, -1);
  X509_EXTENSION_free(ext);
}

// A certificate for key, signed by issuerKey (itself when issuer is null).
Owned<X509> issue(EVP_PKEY* key, const std::string& commonName, X509* issuer, EVP_PKEY* issuerKey, long serial,
                  const std::vector<std::pair<int, std::string>>& extensions, long notBefore = -3600,
                  long notAfter = 24 * 3600) {
  Owned<X509> cert(X509_new());
  // The field counts from zero: 2 means X.509 version 3, the one that allows extensions.
  X509_set_version(cert.get(), 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), serial);
  // Offsets are seconds from now. The defaults, -3600 and 86400, make a certificate valid from an
  // hour ago until a day ahead.
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), notBefore);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), notAfter);
  X509_set_pubkey(cert.get(), key);
  X509_NAME* name = X509_get_subject_name(cert.get());
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(commonName.c_str()),
                             -1, -1, 0);
  X509_set_issuer_name(cert.get(), issuer ? X509_get_subject_name(issuer) : name);
  for (const auto& [nid, value] : extensions) addExtension(cert.get(), issuer ? issuer : cert.get(), nid, value);
  // Signing comes last because the signature covers every field and extension set above. X509_sign
  // returns the signature's length, or 0 on failure.
  check(X509_sign(cert.get(), issuerKey, EVP_sha256()) > 0, "signing");
  return cert;
}

}  // namespace

// Answers leave at once, as a Go server sends them: with a client that
// keeps its connection, a header and a body written apart would otherwise
// wait for the client's delayed acknowledgement (40 ms).
TestServer::TestServer() : server_(std::make_unique<httplib::Server>()), scheme_("http") {
  server_->set_tcp_nodelay(true);
}

TestServer::TestServer(const std::string& certPEM, const std::string& keyPEM, const std::string& clientCAPEM)
    : scheme_("https") {
  Owned<BIO> certBio = memoryOf(certPEM);
  Owned<X509> cert(PEM_read_bio_X509(certBio.get(), nullptr, nullptr, nullptr));
  Owned<BIO> keyBio = memoryOf(keyPEM);
  Owned<EVP_PKEY> key(PEM_read_bio_PrivateKey(keyBio.get(), nullptr, nullptr, nullptr));
  check(cert && key, "server certificate or key");
  // A null store leaves the server asking for no client certificate.
  X509_STORE* store = nullptr;
  if (!clientCAPEM.empty()) {
    store = X509_STORE_new();
    Owned<BIO> caBio = memoryOf(clientCAPEM);
    Owned<X509> ca(PEM_read_bio_X509(caBio.get(), nullptr, nullptr, nullptr));
    check(ca && X509_STORE_add_cert(store, ca.get()) == 1, "client CA");
  }
  // The server takes the store; certificate and key are copied by reference count.
  auto tls = std::make_unique<httplib::SSLServer>(cert.get(), key.get(), store);
  check(tls->is_valid(), "TLS server");
  server_ = std::move(tls);
  server_->set_tcp_nodelay(true);
}

// Routes are tried in the order they were added, so one added before this call keeps its priority.
// HEAD needs no line of its own: cpp-httplib serves it from the Get routes.
void TestServer::HandleAll(const httplib::Server::Handler& handler) {
  server_->Get(".*", handler);
  server_->Post(".*", handler);
  server_->Put(".*", handler);
  server_->Patch(".*", handler);
  server_->Delete(".*", handler);
  server_->Options(".*", handler);
}

SentRequest Capture(const httplib::Request& req) {
  SentRequest out{req.method, req.target, {}, req.body};
  for (const auto& [name, value] : req.headers) {
    if (!name.starts_with("REMOTE_") && !name.starts_with("LOCAL_")) out.headers.emplace_back(name, value);
  }
  return out;
}

void Recorder::Record(const httplib::Request& req) {
  // The copy is made before locking, so concurrent handlers hold the mutex just for the append.
  SentRequest seen = Capture(req);
  std::lock_guard lock(mu_);
  seen_.push_back(std::move(seen));
}

// Returns a copy taken under the lock, so the test can walk it while requests still arrive.
std::vector<SentRequest> Recorder::All() const {
  std::lock_guard lock(mu_);
  return seen_;
}

void Recorder::Clear() {
  std::lock_guard lock(mu_);
  seen_.clear();
}

void RecordAll(TestServer& server, Recorder& rec, int status, std::string body, std::string contentType) {
  // The handler keeps a reference to rec, so rec must outlive the server: declare it first. The
  // strings move into the handler because it runs long after this call returns.
  server.HandleAll([&rec, status, body = std::move(body), contentType = std::move(contentType)](
                       const httplib::Request& req, httplib::Response& res) {
    rec.Record(req);
    res.status = status;
    res.set_content(body, contentType);
  });
}

std::vector<std::string> SentRequest::Header(const std::string& name) const {
  auto lower = [](unsigned char c) { return std::tolower(c); };
  std::vector<std::string> out;
  for (const auto& [n, v] : headers) {
    // Sizes are compared first because std::equal takes its length from n alone and would read
    // past a shorter name. Asking for "content-type" finds "Content-Type"; a repeated header gives
    // several values, an absent one an empty vector.
    if (n.size() == name.size() &&
        std::equal(n.begin(), n.end(), name.begin(), [&](char a, char b) { return lower(a) == lower(b); })) {
      out.push_back(v);
    }
  }
  return out;
}

bool TestServer::Start(int port) {
  // A server already started keeps its port, whatever port is asked for now.
  if (thread_.joinable()) return true;
  if (port == 0) {
    port_ = server_->bind_to_any_port("127.0.0.1");
    // Failing to get any port throws, while a requested port that cannot be bound returns false so
    // the caller can react.
    check(port_ > 0, "bind");
  } else if (server_->bind_to_port("127.0.0.1", port)) {
    port_ = port;
  } else {
    return false;
  }
  url_ = scheme_ + "://127.0.0.1:" + std::to_string(port_);
  // The socket is bound already, so port_ and url_ are settled before the other thread exists.
  thread_ = std::thread([this] { server_->listen_after_bind(); });
  // stop() only ends a server that is already running.
  while (!server_->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  return true;
}

namespace {

// Ends the connections a server on 127.0.0.1:port accepted. A client that
// keeps its connections open would otherwise hold the server's threads in
// their wait for a next request (5 s) after stop().
void shutdownAccepted(int port) {
  DIR* fds = ::opendir("/proc/self/fd");
  if (fds == nullptr) return;
  while (dirent* entry = ::readdir(fds)) {
    int fd = std::atoi(entry->d_name);
    struct stat st {};
    // The entries "." and ".." become 0 through atoi and are skipped with the standard streams;
    // the descriptor of this directory scan is passed over too.
    if (fd <= 2 || fd == ::dirfd(fds) || ::fstat(fd, &st) != 0 || !S_ISSOCK(st.st_mode)) continue;
    sockaddr_in local{};
    socklen_t size = sizeof local;
    int listening = 0;
    socklen_t flagSize = sizeof listening;
    // An accepted socket has the server's port as its local port. With the server on 40000 and a
    // client on 51000, the server's end is shut down, while the client's end in this same process,
    // local port 51000, is left alone. The listening socket shares port 40000 and is told apart by
    // SO_ACCEPTCONN.
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &size) != 0 || local.sin_family != AF_INET ||
        ntohs(local.sin_port) != port || ::getsockopt(fd, SOL_SOCKET, SO_ACCEPTCONN, &listening, &flagSize) != 0 ||
        listening != 0) {
      continue;
    }
    ::shutdown(fd, SHUT_RDWR);
  }
  ::closedir(fds);
}

}  // namespace

TestServer::~TestServer() {
  if (!thread_.joinable()) return;
  // The order matters: stop() ends accepting, the shutdown then wakes threads waiting on open
  // connections, and the join can finish promptly. Destroying a thread still joinable would end
  // the program.
  server_->stop();
  shutdownAccepted(port_);
  thread_.join();
}

TestPKI TestPKI::Make(const std::vector<std::string>& dnsNames, bool withLoopbackIP) {
  TestPKI pki;
  Owned<EVP_PKEY> caKey = newKey();
  // A null issuer with the CA's own key makes this certificate self-signed. Serials 1 to 3 keep
  // the certificates of this authority distinct.
  Owned<X509> ca = issue(caKey.get(), "zelctl test CA", nullptr, caKey.get(), 1,
                         {{NID_basic_constraints, "critical,CA:TRUE"},
                          {NID_key_usage, "critical,keyCertSign,cRLSign"},
                          {NID_subject_key_identifier, "hash"}});
  std::string names;
  for (const std::string& dns : dnsNames) names += (names.empty() ? "DNS:" : ",DNS:") + dns;
  if (withLoopbackIP) names += names.empty() ? "IP:127.0.0.1" : ",IP:127.0.0.1";
  Owned<EVP_PKEY> serverKey = newKey();
  Owned<X509> server = issue(serverKey.get(), "zelctl test server", ca.get(), caKey.get(), 2,
                             {{NID_basic_constraints, "critical,CA:FALSE"},
                              {NID_ext_key_usage, "serverAuth"},
                              {NID_subject_alt_name, names}});
  Owned<EVP_PKEY> clientKey = newKey();
  Owned<X509> client = issue(clientKey.get(), "tester", ca.get(), caKey.get(), 3,
                             {{NID_basic_constraints, "critical,CA:FALSE"}, {NID_ext_key_usage, "clientAuth"}});
  pki.caCert = certPEM(ca.get());
  pki.caKey = keyPEM(caKey.get());
  pki.serverCert = certPEM(server.get());
  pki.serverKey = keyPEM(serverKey.get());
  pki.clientCert = certPEM(client.get());
  pki.clientKey = keyPEM(clientKey.get());
  return pki;
}

// The authority is rebuilt from its PEM strings, so Make must have filled caCert and caKey.
// Offsets -7200 and -3600 give a certificate that expired an hour ago.
void TestPKI::ReissueClient(long notBefore, long notAfter) {
  Owned<BIO> caCertBio = memoryOf(caCert);
  Owned<X509> ca(PEM_read_bio_X509(caCertBio.get(), nullptr, nullptr, nullptr));
  Owned<BIO> caKeyBio = memoryOf(caKey);
  Owned<EVP_PKEY> authorityKey(PEM_read_bio_PrivateKey(caKeyBio.get(), nullptr, nullptr, nullptr));
  check(ca && authorityKey, "certificate authority");
  Owned<EVP_PKEY> key = newKey();
  Owned<X509> client = issue(key.get(), "tester", ca.get(), authorityKey.get(), 4,
                             {{NID_basic_constraints, "critical,CA:FALSE"}, {NID_ext_key_usage, "clientAuth"}},
                             notBefore, notAfter);
  // Both are replaced, since the new certificate matches only the new key.
  clientCert = certPEM(client.get());
  clientKey = keyPEM(key.get());
}

}  // namespace zelctl::testutil

#pragma once

#include <string>
#include <string_view>

namespace zelctl::fakekube {

// A certificate and its private key, both PEM.
struct KeyPair {
  std::string cert_pem;
  std::string key_pem;
};

// A throw-away certificate authority for tests, with a server certificate
// for 127.0.0.1 and localhost and a client certificate whose common name is
// the user the fake API server sees. Keys are P-256; certificates are valid
// from an hour ago for a day.
struct TestPKI {
  KeyPair ca;
  KeyPair server;
  KeyPair client;
};

// Throws std::runtime_error when OpenSSL fails (never expected in a test).
TestPKI GenerateTestPKI(std::string_view client_user = "zel-admin");

// Another client certificate from the same authority.
KeyPair IssueClientCertificate(const KeyPair& ca, std::string_view user);

}  // namespace zelctl::fakekube

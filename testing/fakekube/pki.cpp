/*
 * Makes a small certificate authority with OpenSSL and issues server and client certificates from
 * it, all handed out as PEM text. The CA signs itself first, since the other certificates take
 * their issuer name and key identifier from it. Both kinds pass through the same signing helper,
 * which differs only in issuer and extensions. OpenSSL objects are held by owning pointers, and a
 * failed step that is checked throws, which frees them on the way out.
 */
#include "testing/fakekube/pki.hpp"

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <memory>
#include <stdexcept>
#include <vector>

namespace zelctl::fakekube {
namespace {

// The free function is a template argument, so the deleter has no state and these pointers need no
// constructor argument for it.
template <auto Free>
struct Deleter {
  template <typename T>
  void operator()(T* p) const {
    Free(p);
  }
};
using KeyPtr = std::unique_ptr<EVP_PKEY, Deleter<EVP_PKEY_free>>;
using CertPtr = std::unique_ptr<X509, Deleter<X509_free>>;
using BioPtr = std::unique_ptr<BIO, Deleter<BIO_free>>;

void check(bool ok, const char* what) {
  if (!ok) throw std::runtime_error(std::string("test PKI: ") + what + " failed");
}

KeyPtr newKey() {
  KeyPtr key(EVP_EC_gen("P-256"));
  check(key != nullptr, "key generation");
  return key;
}

// The BIO owns the bytes that data points at, so they are copied out before the caller frees it.
std::string bioText(BIO* bio) {
  char* data = nullptr;
  long n = BIO_get_mem_data(bio, &data);
  return std::string(data, static_cast<std::size_t>(n));
}

std::string certPEM(X509* cert) {
  BioPtr bio(BIO_new(BIO_s_mem()));
  check(PEM_write_bio_X509(bio.get(), cert) == 1, "certificate PEM");
  return bioText(bio.get());
}

std::string keyPEM(EVP_PKEY* key) {
  BioPtr bio(BIO_new(BIO_s_mem()));
  // No cipher and no passphrase: the key is written unencrypted, and readKey can load it without
  // asking for one.
  check(PEM_write_bio_PrivateKey(bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr) == 1, "key PEM");
  return bioText(bio.get());
}

KeyPtr readKey(const std::string& pem) {
  // This BIO reads straight from pem's memory without copying, so pem has to outlive it, as it
  // does here.
  BioPtr bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
  KeyPtr key(PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr));
  check(key != nullptr, "reading the CA key");
  return key;
}

CertPtr readCert(const std::string& pem) {
  BioPtr bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
  CertPtr cert(PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr));
  check(cert != nullptr, "reading the CA certificate");
  return cert;
}

// An empty organization leaves the O entry out of the name altogether.
struct Subject {
  std::string common_name;
  std::string organization;
};

// Signs a certificate for key with the issuer's key (itself when the
// issuer is null) and the given X.509 v3 extensions.
CertPtr sign(EVP_PKEY* key, const Subject& subject, X509* issuer, EVP_PKEY* issuerKey,
             const std::vector<std::pair<int, const char*>>& extensions) {
  CertPtr cert(X509_new());
  check(cert != nullptr, "X509_new");
  // The field counts from zero, so 2 means X.509 v3, the version that allows extensions.
  check(X509_set_version(cert.get(), 2) == 1, "version");
  unsigned char serial[16];
  check(RAND_bytes(serial, sizeof serial) == 1, "serial");
  // With the top bit set, DER would need a leading zero byte to keep the number positive, 17 bytes
  // instead of 16. A first byte of 0xFF becomes 0x7F.
  serial[0] &= 0x7F;
  BIGNUM* bn = BN_bin2bn(serial, sizeof serial, nullptr);
  check(bn != nullptr && BN_to_ASN1_INTEGER(bn, X509_get_serialNumber(cert.get())) != nullptr, "serial");
  BN_free(bn);
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), 24 * 3600);
  X509_NAME* name = X509_get_subject_name(cert.get());
  if (!subject.organization.empty()) {
    X509_NAME_add_entry_by_txt(name, "O", MBSTRING_UTF8,
                               reinterpret_cast<const unsigned char*>(subject.organization.c_str()), -1, -1, 0);
  }
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8,
                             reinterpret_cast<const unsigned char*>(subject.common_name.c_str()), -1, -1, 0);
  X509* signer = issuer != nullptr ? issuer : cert.get();
  check(X509_set_issuer_name(cert.get(), X509_get_subject_name(signer)) == 1, "issuer");
  check(X509_set_pubkey(cert.get(), key) == 1, "public key");
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  // Extension values such as "hash" and "keyid:always" are computed from these certificates, so
  // the public key must be set before this loop runs.
  X509V3_set_ctx(&ctx, signer, cert.get(), nullptr, nullptr, 0);
  for (const auto& [nid, value] : extensions) {
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
    check(ext != nullptr, "extension");
    X509_add_ext(cert.get(), ext, -1);
    // X509_add_ext stored a copy, so this one is still ours to free.
    X509_EXTENSION_free(ext);
  }
  // X509_sign returns the signature's size, or 0 on failure, hence the comparison with 0. It comes
  // last because the signature covers everything set above.
  check(X509_sign(cert.get(), issuerKey != nullptr ? issuerKey : key, EVP_sha256()) > 0, "signing");
  return cert;
}

// Makes a new key for each certificate. "keyid:always" fails for a CA without a subject key
// identifier, which is why GenerateTestPKI gives its CA one. A null altNames adds no alternative
// names, as for client certificates.
KeyPair issue(X509* ca, EVP_PKEY* caKey, const Subject& subject, const char* usage, const char* altNames) {
  KeyPtr key = newKey();
  std::vector<std::pair<int, const char*>> extensions = {
      {NID_basic_constraints, "critical,CA:FALSE"},
      {NID_key_usage, "critical,digitalSignature,keyEncipherment"},
      {NID_ext_key_usage, usage},
      {NID_authority_key_identifier, "keyid:always"},
  };
  if (altNames != nullptr) extensions.emplace_back(NID_subject_alt_name, altNames);
  CertPtr cert = sign(key.get(), subject, ca, caKey, extensions);
  return {certPEM(cert.get()), keyPEM(key.get())};
}

}  // namespace

TestPKI GenerateTestPKI(std::string_view client_user) {
  KeyPtr caKey = newKey();
  CertPtr ca = sign(caKey.get(), {"zelctl test CA", ""}, nullptr, nullptr,
                    {{NID_basic_constraints, "critical,CA:TRUE"},
                     {NID_key_usage, "critical,keyCertSign,cRLSign"},
                     {NID_subject_key_identifier, "hash"}});
  TestPKI pki;
  pki.ca = {certPEM(ca.get()), keyPEM(caKey.get())};
  pki.server = issue(ca.get(), caKey.get(), {"kube-apiserver", ""}, "serverAuth",
                     "IP:127.0.0.1,DNS:localhost");
  // Kubernetes reads the common name as the user and the organization as a group, here
  // system:masters.
  pki.client = issue(ca.get(), caKey.get(), {std::string(client_user), "system:masters"}, "clientAuth", nullptr);
  return pki;
}

// Loads the authority back from PEM, so the new certificate verifies against the same CA
// certificate as the first client's.
KeyPair IssueClientCertificate(const KeyPair& ca, std::string_view user) {
  KeyPtr caKey = readKey(ca.key_pem);
  CertPtr caCert = readCert(ca.cert_pem);
  return issue(caCert.get(), caKey.get(), {std::string(user), "system:masters"}, "clientAuth", nullptr);
}

}  // namespace zelctl::fakekube

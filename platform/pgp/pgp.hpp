#pragma once

#include <memory>
#include <string_view>

#include "platform/errors/errors.hpp"

struct rnp_ffi_st;

// OpenPGP detached signatures (RFC 4880) checked in memory against public
// keys, over librnp, which is opened on first use (platform/dl) so programs
// that check nothing never load it or the crypto library under it.
namespace zelctl::platform::pgp {

// Public keys read from an ASCII-armored public-key block. A key ring is
// used from one thread at a time.
class KeyRing {
 public:
  // The keys of the first "-----BEGIN PGP PUBLIC KEY BLOCK-----" block in
  // text (anything before it is skipped). Fails when there is no such
  // block, when it does not decode, or when it holds no public key. A
  // binary key is refused: only the armored form is read.
  static errors::Result<KeyRing> ReadArmored(std::string_view text);

  // Checks a detached signature over data. The signature must be binary
  // packets; an ASCII-armored one is refused before anything is parsed.
  // The signing key is looked up by the signature's issuer (key id or
  // fingerprint) among the primary keys and subkeys of the ring. Succeeds
  // when a signature in it verifies with a valid key of the ring.
  errors::Result<void> CheckDetachedSignature(std::string_view data, std::string_view signature) const;

 private:
  explicit KeyRing(std::shared_ptr<rnp_ffi_st> ffi) : ffi_(std::move(ffi)) {}
  std::shared_ptr<rnp_ffi_st> ffi_;
};

}  // namespace zelctl::platform::pgp

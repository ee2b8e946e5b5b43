#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "testing/tempdir/tempdir.hpp"

namespace zelctl::testutil {

// A throw-away OpenPGP key made by gpg in a GNUPGHOME of its own, for tests
// that need signatures made the way a release is signed. Ed25519 keys, so
// making one takes a few milliseconds. Failures throw.
class GpgKey {
 public:
  // Which key makes the signatures: the primary key itself, or a signing
  // subkey of a primary key that may only certify.
  enum class Signer { Primary, Subkey };

  // Whether gpg can be run (tests skip themselves otherwise).
  static bool Available();

  explicit GpgKey(Signer signer = Signer::Subkey, const std::string& uid = "zelctl test <test@zelctl.invalid>");
  // Stops the key's gpg-agent; the home goes with the object.
  ~GpgKey();
  GpgKey(const GpgKey&) = delete;
  GpgKey& operator=(const GpgKey&) = delete;

  // The GNUPGHOME, for programs (scripts/release) that sign with the key.
  std::string Home() const { return home_.path().string(); }
  // The primary key's fingerprint, upper-case hexadecimal.
  const std::string& Fingerprint() const { return fingerprint_; }
  // Every public key of the home (its own with its subkey, and any
  // imported) as one ASCII-armored block.
  std::string ArmoredPublicKey() const;
  // Adds the public keys of an armored block to the home.
  void Import(const std::string& armored) const;
  // A detached signature over data: binary packets, or ASCII-armored.
  std::string Sign(std::string_view data, bool armored = false) const;

 private:
  std::string gpg(const std::vector<std::string>& args, const std::string& input = "") const;

  TempDir home_;
  std::string fingerprint_;
};

}  // namespace zelctl::testutil

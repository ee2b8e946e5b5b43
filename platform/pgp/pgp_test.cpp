#include "platform/pgp/pgp.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "testing/gpgkey/gpgkey.hpp"

namespace zelctl::platform::pgp {
namespace {

using testutil::GpgKey;

class PgpTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!GpgKey::Available()) GTEST_SKIP() << "gpg is not installed";
  }
};

KeyRing mustRead(const std::string& armored) {
  auto ring = KeyRing::ReadArmored(armored);
  if (!ring) throw std::runtime_error(ring.error().Text());
  return std::move(*ring);
}

TEST_F(PgpTest, SignaturesOfTheRingsKeysVerify) {
  const std::string data = "release bytes\n";
  for (GpgKey::Signer signer : {GpgKey::Signer::Primary, GpgKey::Signer::Subkey}) {
    GpgKey key(signer);
    // Text before the block (a comment, a mail header) is skipped.
    KeyRing ring = mustRead("Release key of the project:\n" + key.ArmoredPublicKey());
    auto checked = ring.CheckDetachedSignature(data, key.Sign(data));
    EXPECT_TRUE(checked) << (checked ? "" : checked.error().Text());
  }
}

TEST_F(PgpTest, EveryKeyOfARingCounts) {
  GpgKey first(GpgKey::Signer::Subkey, "first <first@zelctl.invalid>");
  GpgKey second(GpgKey::Signer::Primary, "second <second@zelctl.invalid>");
  GpgKey outsider;
  // One armored block holding both keys.
  first.Import(second.ArmoredPublicKey());
  KeyRing ring = mustRead(first.ArmoredPublicKey());
  const std::string data = "x";
  EXPECT_TRUE(ring.CheckDetachedSignature(data, first.Sign(data)));
  EXPECT_TRUE(ring.CheckDetachedSignature(data, second.Sign(data)));
  EXPECT_FALSE(ring.CheckDetachedSignature(data, outsider.Sign(data)));
}

TEST_F(PgpTest, SignatureFailures) {
  GpgKey key;
  GpgKey other;
  KeyRing ring = mustRead(key.ArmoredPublicKey());
  const std::string data(100000, 'z');
  const std::string good = key.Sign(data);
  std::string flipped = good;
  flipped[flipped.size() - 5] ^= 0x01;

  struct Case {
    const char* name;
    std::string data;
    std::string signature;
    const char* error;
  } cases[] = {
      {"data changed", data.substr(1) + "y", good, "invalid signature"},
      {"data truncated", data.substr(0, data.size() - 1), good, "invalid signature"},
      {"signature bits flipped", data, flipped, "invalid signature"},
      {"another key", data, other.Sign(data), "signature made by unknown key"},
      {"armored", data, key.Sign(data, true), "the signature is ASCII-armored; only a binary signature is accepted"},
      {"empty", data, "", "the signature is empty"},
      {"text", data, "signature", "the signature is not a binary OpenPGP packet"},
      // A packet, but a public key's: no signature is found in it.
      {"a key, not a signature", data, std::string("\x99\x00\x01\x02", 4), "no signature found: Bad format"},
  };
  for (const Case& c : cases) {
    auto checked = ring.CheckDetachedSignature(c.data, c.signature);
    ASSERT_FALSE(checked) << c.name;
    EXPECT_EQ(checked.error().Text(), c.error) << c.name;
  }
}

TEST_F(PgpTest, KeyRingFailures) {
  GpgKey key;
  std::string armored = key.ArmoredPublicKey();
  // A line of the body replaced by letters that are base64 but no packet.
  std::string corrupt = armored;
  std::size_t body = corrupt.find("\n\n") + 2;
  corrupt.replace(body, 64, std::string(64, 'A'));

  struct Case {
    const char* name;
    std::string text;
    const char* prefix;
  } cases[] = {
      {"empty", "", "no armored public key block found"},
      {"binary key", std::string("\x99\x01\x0d", 3), "no armored public key block found"},
      {"header not at a line start", "x" + armored, "no armored public key block found"},
      {"private key block", "-----BEGIN PGP PRIVATE KEY BLOCK-----\n\n-----END PGP PRIVATE KEY BLOCK-----\n",
       "no armored public key block found"},
      {"corrupt body", corrupt, "invalid key ring"},
      {"no body", "-----BEGIN PGP PUBLIC KEY BLOCK-----\n\n-----END PGP PUBLIC KEY BLOCK-----\n", "invalid key ring"},
  };
  for (const Case& c : cases) {
    auto ring = KeyRing::ReadArmored(c.text);
    ASSERT_FALSE(ring) << c.name;
    EXPECT_TRUE(ring.error().Text().starts_with(c.prefix)) << c.name << ": " << ring.error().Text();
  }
}

// librnp writes diagnostics to standard error on failures (more of them with
// RNP_LOG_CONSOLE set); our standard error carries log lines and widgets, so
// they must not appear. Checked in a child process whose standard error
// holds nothing else.
TEST_F(PgpTest, LibraryDiagnosticsStayOffStandardError) {
  GpgKey key;
  const std::string armored = key.ArmoredPublicKey();
  const std::string signature = key.Sign("original");
  EXPECT_EXIT(
      {
        ::setenv("RNP_LOG_CONSOLE", "1", 1);
        auto ring = KeyRing::ReadArmored(armored);
        bool refused = ring && !ring->CheckDetachedSignature("changed", signature) &&
                       !ring->CheckDetachedSignature("changed", std::string("\x88\x01\x02", 3)) &&
                       !KeyRing::ReadArmored("-----BEGIN PGP PUBLIC KEY BLOCK-----\n\nAAAA\n");
        std::exit(refused ? 0 : 3);
      },
      ::testing::ExitedWithCode(0), "^$");
}

}  // namespace
}  // namespace zelctl::platform::pgp

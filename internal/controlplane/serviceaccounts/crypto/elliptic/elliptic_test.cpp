#include "internal/controlplane/serviceaccounts/crypto/elliptic/elliptic.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "internal/controlplane/serviceaccounts/crypto/crypto.hpp"
#include "platform/crypto/jwt.hpp"
#include "platform/crypto/keys.hpp"
#include "platform/crypto/pem.hpp"
#include "platform/process/process.hpp"
#include "testing/jwtcheck/jwtcheck.hpp"
#include "testing/tempdir/tempdir.hpp"

namespace zelctl::controlplane::serviceaccounts::crypto::elliptic {
namespace {

namespace pcrypto = platform::crypto;
namespace process = platform::process;
using platform::context::Background;
using ::testing::HasSubstr;

KeyPair generate() {
  auto pair = New()->GenerateKeyPair(Background());
  EXPECT_TRUE(pair) << pair.error().Text();
  return pair.value_or(KeyPair{});
}

std::string relabel(std::string pem, const std::string& from, const std::string& to) {
  for (std::string edge : {"-----BEGIN ", "-----END "}) {
    auto at = pem.find(edge + from + "-----");
    if (at != std::string::npos) pem.replace(at + edge.size(), from.size(), to);
  }
  return pem;
}

TEST(KeyPair, PrivateKeyIsSEC1UnderThePKCS8Label) {
  const KeyPair pair = generate();
  auto block = pcrypto::DecodePEM(pair.PrivateKey);
  ASSERT_TRUE(block);
  EXPECT_EQ(block->Type, "PRIVATE KEY");
  EXPECT_TRUE(block->Headers.empty());
  EXPECT_TRUE(pair.PrivateKey.starts_with("-----BEGIN PRIVATE KEY-----\n"));
  EXPECT_TRUE(pair.PrivateKey.ends_with("-----END PRIVATE KEY-----\n"));

  auto sec1 = pcrypto::ParseECPrivateKey(block->Bytes);
  ASSERT_TRUE(sec1) << sec1.error().Text();
  EXPECT_EQ(sec1->Curve(), "P-256");
  EXPECT_FALSE(pcrypto::ParsePKCS8PrivateKey(block->Bytes)) << "the content is not PKCS #8";
}

TEST(KeyPair, PublicKeyIsTheSubjectPublicKeyInfoOfThePrivateKey) {
  const KeyPair pair = generate();
  auto block = pcrypto::DecodePEM(pair.PublicKey);
  ASSERT_TRUE(block);
  EXPECT_EQ(block->Type, "PUBLIC KEY");
  EXPECT_EQ(testutil::PublicKeyPEMOf(relabel(pair.PrivateKey, "PRIVATE KEY", "EC PRIVATE KEY")), pair.PublicKey);
}

TEST(KeyPair, EveryPairIsNew) {
  const KeyPair a = generate();
  const KeyPair b = generate();
  EXPECT_NE(a.PrivateKey, b.PrivateKey);
  EXPECT_NE(a.PublicKey, b.PublicKey);
}

TEST(KeyPair, ATokenSignedWithThePrivateKeyVerifiesWithThePublicKey) {
  const KeyPair pair = generate();
  auto key = pcrypto::ParseECPrivateKey(pcrypto::DecodePEM(pair.PrivateKey)->Bytes);
  ASSERT_TRUE(key) << key.error().Text();
  auto token = pcrypto::SignJWT(*key, pcrypto::SigningMethod::ES256, R"({"sub":"svc","iss":"svc"})");
  ASSERT_TRUE(token) << token.error().Text();

  auto verified = testutil::VerifyJWT(*token, pair.PublicKey);
  ASSERT_TRUE(verified) << verified.error();
  EXPECT_EQ(verified->header["alg"], "ES256");
  EXPECT_EQ(verified->claims["sub"], "svc");
  EXPECT_FALSE(testutil::VerifyJWT(*token, generate().PublicKey)) << "another pair's key must not verify it";
}

// The openssl command-line tool, when the machine has it, as an independent
// reader of both keys.
TEST(KeyPair, OpenSSLAcceptsBothKeys) {
  if (!process::LookPath("openssl")) GTEST_SKIP() << "openssl is not installed";
  const KeyPair pair = generate();
  testutil::TempDir dir;
  const auto ecKey = dir.Write("ec.pem", relabel(pair.PrivateKey, "PRIVATE KEY", "EC PRIVATE KEY"));
  const auto pub = dir.Write("pub.pem", pair.PublicKey);

  std::string said;
  process::Command check;
  check.program = "openssl";
  check.args = {"ec", "-check", "-noout", "-in", ecKey.string()};
  check.stdout_writer = check.stderr_writer = [&](std::string_view s) { said.append(s); };
  auto checked = process::Run(check);
  ASSERT_TRUE(checked) << checked.error().Text() << "\n" << said;
  EXPECT_THAT(said, HasSubstr("EC Key valid."));

  process::Command text;
  text.program = "openssl";
  text.args = {"pkey", "-pubin", "-in", pub.string(), "-text_pub", "-noout"};
  auto spki = process::Output(text);
  ASSERT_TRUE(spki) << spki.error().Text();
  EXPECT_THAT(*spki, HasSubstr("NIST CURVE: P-256"));
}

TEST(Generator, HandsTheWorkToItsMaker) {
  auto generator = crypto::New({crypto::WithEllipticCurve()});
  ASSERT_NE(dynamic_cast<Client*>(generator->Target.get()), nullptr);
  auto pair = generator->GenerateKeyPair(Background());
  ASSERT_TRUE(pair) << pair.error().Text();
  EXPECT_TRUE(pcrypto::DecodePEM(pair->PrivateKey));

  auto none = crypto::New({})->GenerateKeyPair(Background());
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().Text(), "no key-pair maker was chosen");
}

}  // namespace
}  // namespace zelctl::controlplane::serviceaccounts::crypto::elliptic

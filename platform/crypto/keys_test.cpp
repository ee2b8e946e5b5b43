/*
 * Runs the key parsers, the key writers, JWT signing and the digest functions against stored test
 * keys and known results. Stored keys come from TestKey, go through DecodePEM to DER and then to
 * the parser for their form. Tokens made by SignJWT are handed to testutil::VerifyJWT with the
 * matching public key, so signing is judged by a separate check and not by its own output.
 * Refusals of unfit keys are compared by their exact text.
 */
#include "platform/crypto/keys.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "platform/crypto/base64.hpp"
#include "platform/crypto/digest.hpp"
#include "platform/crypto/jwt.hpp"
#include "platform/crypto/pem.hpp"
#include "testing/jwtcheck/jwtcheck.hpp"

namespace zelctl::platform::crypto {
namespace {

using testutil::TestKey;

// A bad PEM block is recorded as a failure and gives "", which the parsers refuse. EXPECT is used
// because ASSERT cannot return from a function that has a result.
std::string derOf(const std::string& name) {
  auto block = DecodePEM(TestKey(name));
  EXPECT_TRUE(block) << name;
  return block ? block->Bytes : "";
}

// A plain enum, so that a failure message can print the form as a number.
enum Form { PKCS1, PKCS8, SEC1 };

errors::Result<PrivateKey> parseAs(Form form, std::string_view der) {
  switch (form) {
    case PKCS1: return ParsePKCS1PrivateKey(der);
    case PKCS8: return ParsePKCS8PrivateKey(der);
    case SEC1: return ParseECPrivateKey(der);
  }
  return errors::Unexpected("form");
}

// Each parser reads its own form only; an encrypted key reads as none.
TEST(KeysTest, EachFormByItsParser) {
  struct Case {
    std::string file;
    Form form;  // the form the file is in
    KeyType type;
    int bits;
    std::string curve;
  };
  // The expected sizes are those libcrypto reports: 521 for P-521, 256 for Ed25519. secp256k1
  // keeps OpenSSL's name since curveName has no other for it, and Ed448 parses but has type Other.
  std::vector<Case> cases = {
      {"rsa1024.pkcs1.pem", PKCS1, KeyType::RSA, 1024, ""},
      {"rsa2048.pkcs1.pem", PKCS1, KeyType::RSA, 2048, ""},
      {"rsa3072.pkcs8.pem", PKCS8, KeyType::RSA, 3072, ""},
      {"rsa4096.pkcs8.pem", PKCS8, KeyType::RSA, 4096, ""},
      {"p224.sec1.pem", SEC1, KeyType::ECDSA, 224, "P-224"},
      {"p256.sec1.pem", SEC1, KeyType::ECDSA, 256, "P-256"},
      {"p384.pkcs8.pem", PKCS8, KeyType::ECDSA, 384, "P-384"},
      {"p521.sec1.pem", SEC1, KeyType::ECDSA, 521, "P-521"},
      {"secp256k1.sec1.pem", SEC1, KeyType::ECDSA, 256, "secp256k1"},
      {"ed25519.pkcs8.pem", PKCS8, KeyType::Ed25519, 256, ""},
      {"ed448.pkcs8.pem", PKCS8, KeyType::Other, 456, ""},
  };
  for (const Case& c : cases) {
    std::string der = derOf(c.file);
    // All three parsers see the same bytes, so 11 files make 33 attempts, of which 11 must
    // succeed.
    for (Form form : {PKCS1, PKCS8, SEC1}) {
      auto key = parseAs(form, der);
      if (form != c.form) {
        EXPECT_FALSE(key) << c.file << " read as form " << form;
        continue;
      }
      ASSERT_TRUE(key) << c.file << ": " << key.error().Text();
      EXPECT_EQ(key->Type(), c.type) << c.file;
      EXPECT_EQ(key->Bits(), c.bits) << c.file;
      EXPECT_EQ(key->Curve(), c.curve) << c.file;
    }
  }
  for (std::string file : {"p256.encrypted.pem", "rsa2048.encrypted-pkcs1.pem"}) {
    std::string der = derOf(file);
    for (Form form : {PKCS1, PKCS8, SEC1}) EXPECT_FALSE(parseAs(form, der)) << file;
  }
  EXPECT_EQ(ParsePKCS8PrivateKey("\x30\x03\x02\x01\x00").error().Text(), "not a PKCS #8 private key");
  // This input and the next fail before libcrypto is asked for: "" is under 2 bytes, and "garbage"
  // does not begin with 0x30.
  EXPECT_EQ(ParsePKCS1PrivateKey("").error().Text(), "not a PKCS #1 RSA private key");
  EXPECT_EQ(ParseECPrivateKey("garbage").error().Text(), "not a SEC 1 EC private key");
}

TEST(KeysTest, GeneratedP256KeyInSec1AndPkix) {
  auto key = GenerateP256Key();
  ASSERT_TRUE(key) << key.error().Text();
  EXPECT_EQ(key->Type(), KeyType::ECDSA);
  EXPECT_EQ(key->Curve(), "P-256");

  auto sec1 = MarshalECPrivateKey(*key);
  ASSERT_TRUE(sec1) << sec1.error().Text();
  auto again = ParseECPrivateKey(*sec1);
  ASSERT_TRUE(again) << again.error().Text();
  EXPECT_EQ(again->Curve(), "P-256");
  // SEC 1 has an OCTET STRING after the version where PKCS #8 has the algorithm, so that parser
  // must refuse it.
  EXPECT_FALSE(ParsePKCS8PrivateKey(*sec1));

  auto spki = MarshalPKIXPublicKey(*key);
  ASSERT_TRUE(spki) << spki.error().Text();
  // 2 bytes of outer header, 21 for the algorithm and curve, and 68 for the BIT STRING: 2 + 1 + 65
  // for the point.
  EXPECT_EQ(spki->size(), 91u);  // SubjectPublicKeyInfo of an uncompressed P-256 point
  // The re-read key signs, and the PKIX public key verifies it.
  auto token = SignJWT(*again, SigningMethod::ES256, R"({"sub":"x"})");
  ASSERT_TRUE(token) << token.error().Text();
  // spki came from the first key, so this passes only if the SEC 1 round trip kept the same key
  // pair.
  auto verified = testutil::VerifyJWT(*token, EncodePEM("PUBLIC KEY", *spki));
  EXPECT_TRUE(verified) << verified.error();

  auto rsa = ParsePKCS1PrivateKey(derOf("rsa1024.pkcs1.pem"));
  ASSERT_TRUE(rsa);
  EXPECT_EQ(MarshalECPrivateKey(*rsa).error().Text(), "cannot write a RSA key as a SEC 1 EC private key");
}

TEST(JWTTest, EveryMethodVerifiesWithOpenSSL) {
  struct Case {
    std::string file;
    Form form;
    SigningMethod method;
  };
  // Written without spaces because dump() writes none and the claims are compared as text below.
  const std::string claims = R"({"sub":"client","iat":1700000000})";
  for (const Case& c : std::vector<Case>{
           {"rsa1024.pkcs1.pem", PKCS1, SigningMethod::RS256},
           {"rsa2048.pkcs1.pem", PKCS1, SigningMethod::RS256},
           {"rsa3072.pkcs1.pem", PKCS1, SigningMethod::RS384},
           {"rsa4096.pkcs1.pem", PKCS1, SigningMethod::RS512},
           {"rsa2048.pkcs8.pem", PKCS8, SigningMethod::RS512},
           {"p256.sec1.pem", SEC1, SigningMethod::ES256},
           {"p384.sec1.pem", SEC1, SigningMethod::ES384},
           {"p521.pkcs8.pem", PKCS8, SigningMethod::ES512},
           {"ed25519.pkcs8.pem", PKCS8, SigningMethod::EdDSA},
       }) {
    auto key = parseAs(c.form, derOf(c.file));
    ASSERT_TRUE(key) << c.file;
    // ECDSA signatures vary in length before they are made fixed-width;
    // several runs meet short R or S values.
    for (int run = 0; run < 8; ++run) {
      auto token = SignJWT(*key, c.method, claims);
      ASSERT_TRUE(token) << c.file << ": " << token.error().Text();
      // The public key is taken from the same stored file, not from the parsed key.
      auto verified = testutil::VerifyJWT(*token, testutil::PublicKeyPEMOf(TestKey(c.file)));
      ASSERT_TRUE(verified) << c.file << ": " << verified.error();
      EXPECT_EQ(verified->header.dump(), R"({"alg":")" + std::string(Name(c.method)) + R"(","typ":"JWT"})");
      EXPECT_EQ(verified->claims.dump(), claims);
      // Base64url in a JWS has no padding in any of the three parts.
      EXPECT_EQ(token->find('='), std::string::npos);
    }
  }
}

TEST(JWTTest, AKeyThatDoesNotFitItsMethodSignsNothing) {
  struct Case {
    std::string file;
    Form form;
    SigningMethod method;
    std::string error;
  };
  // secp256k1 has 256 bits like P-256, so that row shows the curve is compared by name. Ed448 has
  // type Other, so its message takes OpenSSL's name for it, ED448.
  for (const Case& c : std::vector<Case>{
           {"p224.sec1.pem", SEC1, SigningMethod::ES256, "ES256 cannot sign with this key: it needs an ECDSA key on curve P-256, the key is ECDSA on curve P-224"},
           {"secp256k1.sec1.pem", SEC1, SigningMethod::ES256, "ES256 cannot sign with this key: it needs an ECDSA key on curve P-256, the key is ECDSA on curve secp256k1"},
           {"p256.sec1.pem", SEC1, SigningMethod::ES384, "ES384 cannot sign with this key: it needs an ECDSA key on curve P-384, the key is ECDSA on curve P-256"},
           {"rsa2048.pkcs1.pem", PKCS1, SigningMethod::ES256, "ES256 cannot sign with this key: it needs an ECDSA key on curve P-256, the key is RSA"},
           {"p256.sec1.pem", SEC1, SigningMethod::RS256, "RS256 cannot sign with this key: it needs an RSA key, the key is ECDSA on curve P-256"},
           {"ed448.pkcs8.pem", PKCS8, SigningMethod::EdDSA, "EdDSA cannot sign with this key: it needs an Ed25519 key, the key is ED448"},
       }) {
    auto key = parseAs(c.form, derOf(c.file));
    // The key itself must parse, so that the refusal can only come from SignJWT.
    ASSERT_TRUE(key) << c.file;
    auto token = SignJWT(*key, c.method, "{}");
    ASSERT_FALSE(token) << c.file;
    EXPECT_EQ(token.error().Text(), c.error);
  }
}

TEST(DigestTest, Sha256) {
  // The well-known digests of the empty input and of "abc"; comparing them as hexadecimal text
  // exercises HexEncode too.
  auto empty = Sha256("");
  ASSERT_TRUE(empty);
  EXPECT_EQ(HexEncode(*empty), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  auto abc = Sha256("abc");
  ASSERT_TRUE(abc);
  EXPECT_EQ(HexEncode(*abc), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

}  // namespace
}  // namespace zelctl::platform::crypto

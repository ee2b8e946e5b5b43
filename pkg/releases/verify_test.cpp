/*
 * Tests the checks of a download directly, without a site or a store. The list and digest cases
 * are tables over plain strings. The signature cases need gpg and are skipped without it; they use
 * two new keys, one set as the built-in key through the environment and one passed as an argument.
 * Refusals are compared by their full text, so a changed wording shows up here.
 */
#include "pkg/releases/verify.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

#include "testing/gpgkey/gpgkey.hpp"

namespace zelctl::releases {
namespace {

// The separator is exactly two blanks and the name must match whole. With three blanks the second
// piece is " zelctl-linux-amd64.zip", leading blank included; with one blank, or a blank and an
// asterisk, the line stays a single piece. None of these gives a digest.
TEST(ChecksumListTest, FindsTheArchivesDigest) {
  const std::string archive = "zelctl-linux-amd64.zip";
  const std::string digest(64, 'a');
  struct Case {
    const char* name;
    std::string list;
    std::string want;
  } cases[] = {
      {"one line", digest + "  zelctl-linux-amd64.zip\n", digest},
      {"no final line break", digest + "  zelctl-linux-amd64.zip", digest},
      {"among others", "1111  zelctl-darwin-arm64.zip\n" + digest + "  zelctl-linux-amd64.zip\n2222  x.zip\n", digest},
      {"blank and comment lines", "\n# SHA-256 digests\n\n" + digest + "  zelctl-linux-amd64.zip\n\n", digest},
      {"carriage returns and blanks trimmed", "  " + digest + "  zelctl-linux-amd64.zip\r\n", digest},
      {"first match wins", "first  zelctl-linux-amd64.zip\nsecond  zelctl-linux-amd64.zip\n", "first"},
      {"upper case kept as written", "ABCD  zelctl-linux-amd64.zip\n", "ABCD"},
      {"more pieces: the second decides", "d1  zelctl-linux-amd64.zip  extra\n", "d1"},
      {"binary mode marker", digest + " *zelctl-linux-amd64.zip\n", ""},
      {"one blank", digest + " zelctl-linux-amd64.zip\n", ""},
      {"three blanks", digest + "   zelctl-linux-amd64.zip\n", ""},
      {"another archive", digest + "  zelctl-linux-arm64.zip\n", ""},
      {"a path before the name", digest + "  dist/zelctl-linux-amd64.zip\n", ""},
      {"empty", "", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(checksumFor(c.list, archive), c.want) << c.name;
}

// A mismatch is a successful result holding false, not an error. The comparison is of text, so the
// right digest in upper case, with a line break after it or without its first digit does not
// match.
TEST(VerifyChecksumTest, ComparesLowerCaseHexExactly) {
  // SHA-256 of "abc".
  const std::string digest = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";
  std::string upper = digest;
  // toupper takes only values of unsigned char or EOF, hence the inner cast.
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  struct Case {
    std::string data;
    std::string expected;
    bool match;
  } cases[] = {
      {"abc", digest, true},       {"abc", upper, false},        {"abd", digest, false},
      {"abc", "", false},          {"abc", digest + "\n", false}, {"abc", digest.substr(1), false},
  };
  for (const Case& c : cases) {
    auto match = verifyChecksum(c.data, c.expected);
    ASSERT_TRUE(match) << match.error().Text();
    EXPECT_EQ(*match, c.match) << c.expected;
  }
}

TEST(VerifySignatureTest, GivenKeyOrBuiltInKey) {
  if (!testutil::GpgKey::Available()) GTEST_SKIP() << "gpg is not installed";
  testutil::GpgKey builtIn;
  testutil::GpgKey given;
  // The test build's built-in key comes from the environment.
  ::setenv("ZELCTL_TEST_RELEASE_KEY", builtIn.ArmoredPublicKey().c_str(), 1);
  const std::string data = "bytes";

  // Each key must first accept its own signature; otherwise the refusals below could have another
  // cause.
  EXPECT_TRUE(verifySignature(data, builtIn.Sign(data), ""));
  EXPECT_TRUE(verifySignature(data, given.Sign(data), given.ArmoredPublicKey()));

  // The first two rows are one mismatch seen from both sides: a given key is not added to the
  // built-in one but used in its place, so the built-in key's signature is then by an unknown key.
  struct Case {
    const char* name;
    std::string signature;
    std::string key;
    const char* error;
  } cases[] = {
      {"the given key replaces the built-in one", builtIn.Sign(data), given.ArmoredPublicKey(),
       "failed to verify detached signature: signature made by unknown key"},
      {"another key", given.Sign(data), "", "failed to verify detached signature: signature made by unknown key"},
      {"other data", builtIn.Sign("other"), "", "failed to verify detached signature: invalid signature"},
      {"armored", builtIn.Sign(data, true), "",
       "failed to verify detached signature: the signature is ASCII-armored; only a binary signature is accepted"},
      {"no key", builtIn.Sign(data), "not a key",
       "failed to decode the entities in the public key: no armored public key block found"},
  };
  for (const Case& c : cases) {
    auto verified = verifySignature(data, c.signature, c.key);
    ASSERT_FALSE(verified) << c.name;
    EXPECT_EQ(verified.error().Text(), c.error) << c.name;
  }
  ::unsetenv("ZELCTL_TEST_RELEASE_KEY");
}

}  // namespace
}  // namespace zelctl::releases

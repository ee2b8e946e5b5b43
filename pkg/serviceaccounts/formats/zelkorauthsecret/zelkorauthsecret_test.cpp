#include "pkg/serviceaccounts/formats/zelkorauthsecret/zelkorauthsecret.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "platform/crypto/base64.hpp"
#include "testing/golden/golden.hpp"

namespace zelctl::zelkorauthsecret {
namespace {

namespace crypto = platform::crypto;

const std::filesystem::path kGolden = std::filesystem::path(ZEL_TESTDATA_DIR);

const crypto::UUID kID = crypto::UUID::Parse("0F8FAD5B-D9CB-469F-A165-70867728950E").value();

// Not a usable key: what matters is that the text before the PEM block
// holds the characters the JSON writer escapes.
const std::string kKey =
    "Key for <ops> & \"tests\"\t(é)\n"
    "-----BEGIN EC PRIVATE KEY-----\n"
    "MHcCAQEEIGZha2VmYWtlZmFrZWZha2VmYWtlZmFrZWZha2VmYWtlZmFroAoGCCqG\n"
    "SM49AwEHoUQDQgAEbm90YXJlYWxrZXlub3RhcmVhbGtleW5vdGFyZWFsa2V5bm90\n"
    "-----END EC PRIVATE KEY-----\n";

TEST(ZelkorAuthSecretTest, GoldenForms) {
  const struct {
    std::string format;
    std::string secretName;
    std::string keyFile;
    std::string golden;
  } cases[] = {
      {"json", "agent-credentials", "privatekey.pem", "json.golden"},
      {"text", "agent-credentials", "privatekey.pem", "text.golden"},
      {"secret", "agent-credentials", "privatekey.pem", "secret-agent.golden"},
      {"secret", "zelkor-credentials", "svc-acct.key", "secret-quillet.golden"},
  };
  for (const auto& c : cases) {
    auto got = FormatCredentials(kID, c.secretName, c.keyFile, kKey, c.format);
    ASSERT_TRUE(got.has_value()) << c.golden << ": " << got.error().Text();
    EXPECT_TRUE(testutil::MatchesGolden(kGolden / c.golden, *got));
  }
}

TEST(ZelkorAuthSecretTest, Failures) {
  const struct {
    std::string key;
    std::optional<crypto::UUID> id;
    std::string format;
    std::string want;
  } cases[] = {
      {"", std::nullopt, "json", "service account private key is missing"},
      {"", kID, "bogus", "service account private key is missing"},
      {kKey, std::nullopt, "bogus", "service account id is missing"},
      {kKey, kID, "JSON", R"("JSON" format is invalid)"},
      {kKey, kID, "Text", R"("Text" format is invalid)"},
      {kKey, kID, "json ", R"("json " format is invalid)"},
      {kKey, kID, "dockerconfig", R"("dockerconfig" format is invalid)"},
      {kKey, kID, "", R"("" format is invalid)"},
      {kKey, kID, "a\"\n", R"("a\"\n" format is invalid)"},
  };
  for (const auto& c : cases) {
    auto got = FormatCredentials(c.id, "agent-credentials", "privatekey.pem", c.key, c.format);
    ASSERT_FALSE(got.has_value()) << c.want;
    EXPECT_EQ(got.error().Text(), c.want);
  }
}

// The manifest travels inside the JSON; the key comes back out of it byte
// for byte.
TEST(ZelkorAuthSecretTest, SecretFormCarriesTheKey) {
  auto got = FormatCredentials(kID, "agent-credentials", "privatekey.pem", kKey, "secret");
  ASSERT_TRUE(got.has_value());
  const auto doc = nlohmann::ordered_json::parse(*got);
  ASSERT_EQ(doc.size(), 2u);
  EXPECT_EQ(doc.at("client_id"), "0f8fad5b-d9cb-469f-a165-70867728950e");
  const std::string manifest = doc.at("private_key");
  EXPECT_NE(manifest.find("\n  name: agent-credentials\n"), std::string::npos) << manifest;
  const std::string dataLine = "\n  privatekey.pem: ";
  const auto at = manifest.find(dataLine);
  ASSERT_NE(at, std::string::npos) << manifest;
  const auto start = at + dataLine.size();
  const std::string encoded = manifest.substr(start, manifest.find('\n', start) - start);
  EXPECT_EQ(crypto::Base64Decode(encoded).value(), kKey);
}

// The "json" form is the credential file: what it writes reads back as the
// same record, whatever the key holds.
TEST(ZelkorAuthSecretTest, JSONFormReadsBack) {
  auto written = FormatCredentials(kID, "agent-credentials", "privatekey.pem", kKey, "json");
  ASSERT_TRUE(written.has_value());
  auto read = ParseCredentials(*written);
  ASSERT_TRUE(read.has_value()) << read.error().Text();
  ASSERT_TRUE(read->has_value());
  EXPECT_EQ((*read)->ClientID, "0f8fad5b-d9cb-469f-a165-70867728950e");
  EXPECT_EQ((*read)->PrivateKey, kKey);
}

TEST(ZelkorAuthSecretTest, ParseCredentials) {
  const struct {
    const char* text;
    bool record;  // false: the text is no credential record
    std::optional<Credentials> want;
  } cases[] = {
      {R"({"client_id": "c", "private_key": "k"} trailing words)", true, Credentials{"c", "k"}},
      {R"({"private_key": "k", "client_id": null, "other": 1})", true, Credentials{"", "k"}},
      {"{}", true, Credentials{"", ""}},
      {"null", true, std::nullopt},
      {"-----BEGIN PRIVATE KEY-----\nMIG\n-----END PRIVATE KEY-----\n", false, std::nullopt},
      {"[1]", false, std::nullopt},
      {R"({"client_id": 7})", false, std::nullopt},
      {R"({"private_key": ["k"]})", false, std::nullopt},
      {"", false, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto got = ParseCredentials(c.text);
    ASSERT_EQ(got.has_value(), c.record);
    if (!c.record) continue;
    ASSERT_EQ(got->has_value(), c.want.has_value());
    if (!c.want) continue;
    EXPECT_EQ((*got)->ClientID, c.want->ClientID);
    EXPECT_EQ((*got)->PrivateKey, c.want->PrivateKey);
  }
}

}  // namespace
}  // namespace zelctl::zelkorauthsecret

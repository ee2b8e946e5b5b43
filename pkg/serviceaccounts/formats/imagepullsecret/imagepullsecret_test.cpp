#include "pkg/serviceaccounts/formats/imagepullsecret/imagepullsecret.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "platform/crypto/base64.hpp"
#include "testing/golden/golden.hpp"

namespace zelctl::imagepullsecret {
namespace {

namespace crypto = platform::crypto;

const std::filesystem::path kGolden = std::filesystem::path(ZEL_TESTDATA_DIR);

const crypto::UUID kID = crypto::UUID::Parse("urn:uuid:6ba7b810-9dad-11d1-80b4-00c04fd430c8").value();
const std::string kUser = "sa-registry+ci";
// The characters the JSON writer escapes, in the token as well.
const std::string kToken = "tok<en>&/+=\"x";
const std::string kRegistry = "oci.registry.example:5000";

TEST(ImagePullSecretTest, GoldenForms) {
  for (const std::string format : {"json", "text", "dockerconfig", "secret"}) {
    auto got = FormatCredentials(kID, kUser, kToken, format, kRegistry);
    ASSERT_TRUE(got.has_value()) << format << ": " << got.error().Text();
    EXPECT_TRUE(testutil::MatchesGolden(kGolden / (format + ".golden"), *got));
    // Only the Docker configuration keeps the encoder's line feed.
    EXPECT_EQ(got->ends_with('\n'), format == "dockerconfig") << format;
  }
}

TEST(ImagePullSecretTest, Failures) {
  const struct {
    std::string user;
    std::string token;
    std::optional<crypto::UUID> id;
    std::string format;
    std::string want;
  } cases[] = {
      {"", "", std::nullopt, "json", "service account token is missing"},
      {kUser, "", std::nullopt, "bogus", "service account token is missing"},
      {"", kToken, std::nullopt, "bogus", "service account name is missing"},
      {kUser, kToken, std::nullopt, "bogus", "service account client_id is missing"},
      {kUser, kToken, kID, "JSON", R"("JSON" format is invalid)"},
      {kUser, kToken, kID, "DockerConfig", R"("DockerConfig" format is invalid)"},
      {kUser, kToken, kID, "yaml", R"("yaml" format is invalid)"},
      {kUser, kToken, kID, "", R"("" format is invalid)"},
  };
  for (const auto& c : cases) {
    auto got = FormatCredentials(c.id, c.user, c.token, c.format, kRegistry);
    ASSERT_FALSE(got.has_value()) << c.want;
    EXPECT_EQ(got.error().Text(), c.want);
  }
}

TEST(ImagePullSecretTest, IsValidFormat) {
  const struct {
    std::string format;
    bool valid;
  } cases[] = {
      {"json", true},          {"JSON", true},           {"Text", true},     {"SECRET", true},
      {"DockerConfig", true},  {"DOC\u212AERCONFIG", true},  // the Kelvin sign lower-cases to "k"
      {"", false},             {"yaml", false},          {"json ", false},   {"docker-config", false},
  };
  for (const auto& c : cases) EXPECT_EQ(IsValidFormat(c.format), c.valid) << c.format;
}

// Which members each JSON form carries, and what the Docker configuration
// holds for the one host.
TEST(ImagePullSecretTest, Members) {
  const auto keys = [](const std::string& format) {
    const auto doc = nlohmann::ordered_json::parse(FormatCredentials(kID, kUser, kToken, format, kRegistry).value());
    std::vector<std::string> out;
    for (auto it = doc.begin(); it != doc.end(); ++it) out.push_back(it.key());
    return out;
  };
  EXPECT_EQ(keys("json"), (std::vector<std::string>{"client_id", "oci_registry", "username", "password"}));
  EXPECT_EQ(keys("secret"), (std::vector<std::string>{"client_id", "image_pull_secret"}));

  const auto config = nlohmann::json::parse(FormatCredentials(kID, kUser, kToken, "dockerconfig", kRegistry).value());
  ASSERT_EQ(config.at("auths").size(), 1u);
  const auto& entry = config.at("auths").at(kRegistry);
  EXPECT_EQ(entry.size(), 2u);
  EXPECT_EQ(entry.at("username"), kUser);
  EXPECT_EQ(crypto::Base64Decode(entry.at("auth").get<std::string>()).value(), kUser + ":" + kToken);
}

// An empty registry or empty members still make every json member.
TEST(ImagePullSecretTest, JSONFormWritesEmptyRegistry) {
  EXPECT_EQ(FormatCredentials(kID, "u", "t", "json", "").value(),
            "{\n\t\"client_id\": \"6ba7b810-9dad-11d1-80b4-00c04fd430c8\",\n\t\"oci_registry\": \"\",\n"
            "\t\"username\": \"u\",\n\t\"password\": \"t\"\n}");
}

}  // namespace
}  // namespace zelctl::imagepullsecret

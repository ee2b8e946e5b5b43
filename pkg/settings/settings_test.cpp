#include "pkg/settings/settings.hpp"

#include <gtest/gtest.h>

#include <string_view>

#include "platform/pgp/pgp.hpp"

namespace zelctl::settings {
namespace {

// The shapes other code relies on when it joins these texts; a build-time
// override with the wrong shape is caught here rather than in a manifest.

bool endsWith(std::string_view s, std::string_view suffix) {
  // The size comparison has to come first: the subtraction is unsigned, so a text shorter than the
  // suffix would wrap to a huge offset and substr would throw.
  return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

TEST(SettingsTest, ApiEndpointsAreHttpsAndEndInSlash) {
  for (std::string_view url : {ApiUrlUS(), ApiUrlEU()}) {
    EXPECT_TRUE(url.starts_with("https://")) << url;
    EXPECT_TRUE(endsWith(url, "/")) << url;
  }
  EXPECT_NE(ApiUrlUS(), ApiUrlEU());
}

TEST(SettingsTest, RegistriesAreBareWithoutSchemeOrTrailingSlash) {
  for (std::string_view reg :
       {PrivateImageRegistryUS(), PrivateImageRegistryEU(), PublicOciRegistry(), AgentImageRegistry(),
        CertManagerImageOrganisation(), CertManagerGitHubOciCharts(),
        OpenshiftRoutesImageOrganisation(), AwsPrivateCAIssuerImage()}) {
    EXPECT_FALSE(reg.empty());
    // A scheme would end up inside an image reference, where only registry and path belong.
    EXPECT_EQ(reg.find("://"), std::string_view::npos) << reg;
    EXPECT_FALSE(endsWith(reg, "/")) << reg;
  }
  // The region table tells the two private registries apart by address.
  EXPECT_NE(PrivateImageRegistryUS(), PrivateImageRegistryEU());
}

TEST(SettingsTest, HttpsAddresses) {
  for (std::string_view url :
       {CertManagerChartRepositoryUrl(), AwsPrivateCAIssuerChartRepositoryUrl(), ManifestGeneratorDocsUrl(),
        ScalingDocsUrl(), ApiKeyDocsUrl(), HelmfileDocsUrl(), HelmInstallDocsUrl(), QuilletTermsUrl(),
        ReleaseNotesUrl(), DownloadSiteUrl()}) {
    EXPECT_TRUE(url.starts_with("https://")) << url;
  }
  EXPECT_FALSE(endsWith(DownloadSiteUrl(), "/"));
  // Pins the page's path and leaves the host open to an override.
  EXPECT_TRUE(endsWith(ApiKeyDocsUrl(), "/api/obtaining-api-key"));
}

TEST(SettingsTest, AgentChartRepositoryIsAnOciAddress) {
  EXPECT_TRUE(AgentChartRepository().starts_with("oci://")) << AgentChartRepository();
  EXPECT_FALSE(endsWith(AgentChartRepository(), "/"));
}

TEST(SettingsTest, TokenAudienceHostIsABareHost) {
  EXPECT_FALSE(TokenAudienceHost().empty());
  EXPECT_EQ(TokenAudienceHost().find("://"), std::string_view::npos);
  // Stricter than the registry check: a "/" is refused anywhere, not just at the end, so a host
  // followed by a path fails too.
  EXPECT_EQ(TokenAudienceHost().find('/'), std::string_view::npos);
}

TEST(SettingsTest, LabelDomainIsABareDomain) {
  EXPECT_FALSE(LabelDomain().empty());
  EXPECT_EQ(LabelDomain().find('/'), std::string_view::npos);
  EXPECT_EQ(OwnerLabelKey(), std::string(LabelDomain()) + "/manifest-generator");
}

TEST(SettingsTest, ReleaseSigningKeyIsAnArmoredPublicKeyRing) {
  EXPECT_TRUE(ReleaseSigningPublicKey().starts_with("-----BEGIN PGP PUBLIC KEY BLOCK-----"));
  // The right first line does not prove a usable key, so the whole armored text is also parsed.
  // The parse error is read only when the expectation fails.
  auto ring = platform::pgp::KeyRing::ReadArmored(ReleaseSigningPublicKey());
  EXPECT_TRUE(ring) << ring.error().Text();
}

}  // namespace
}  // namespace zelctl::settings

#pragma once

#include <string>
#include <string_view>

// Addresses the program talks to or prints. Each has a default on the
// maker's own hosts (or on an open-source project's own host) and can be
// replaced at build time with -DZEL_SETTING_<NAME>=<value>; see settings.cpp.
namespace zelctl::settings {

// Control plane API endpoints; both end in "/".
std::string_view ApiUrlUS();
std::string_view ApiUrlEU();

// The host named in the audience of service-account assertions, the same
// for every region: a bare host name without scheme or "/" (by default the
// host of the US endpoint).
std::string_view TokenAudienceHost();

// The maker's private image registries per region: bare host names, no
// scheme, no trailing "/".
std::string_view PrivateImageRegistryUS();
std::string_view PrivateImageRegistryEU();

// The maker's public OCI registry host (charts and public images live
// below it), without a scheme.
std::string_view PublicOciRegistry();

// Where the agent that connects a cluster comes from by default: the image
// registry path (no scheme, no trailing "/") and the chart repository (an
// oci:// address).
std::string_view AgentImageRegistry();
std::string_view AgentChartRepository();

// Open-source chart repositories and image locations.
std::string_view CertManagerChartRepositoryUrl();      // https URL of a host
std::string_view CertManagerImageOrganisation();       // registry/organisation, no scheme
std::string_view CertManagerGitHubOciCharts();         // GitHub container registry path, no scheme
std::string_view OpenshiftRoutesImageOrganisation();   // GitHub container registry path, no scheme
std::string_view AwsPrivateCAIssuerChartRepositoryUrl();  // https URL with a path
std::string_view AwsPrivateCAIssuerImage();            // public AWS registry alias, no scheme

// Domain in front of the label keys the generator and applier write.
std::string_view LabelDomain();
// The owner label key, LabelDomain() followed by "/manifest-generator": the
// generator writes it into every manifest's common labels, and the applier
// gives it to every release it installs and lists releases by it.
std::string OwnerLabelKey();

// Pages named in help texts, messages and generated files.
std::string_view ManifestGeneratorDocsUrl();
std::string_view ScalingDocsUrl();
std::string_view ApiKeyDocsUrl();
std::string_view HelmfileDocsUrl();
std::string_view HelmInstallDocsUrl();
std::string_view QuilletTermsUrl();
std::string_view ReleaseNotesUrl();

// The download site of the program's releases (https, no trailing "/") and
// the ASCII-armored OpenPGP public key its releases are signed with (by
// default the project's key in release-signing-key.asc; a build that
// publishes its own releases passes its own with
// -DZEL_SETTING_RELEASE_PUBLIC_KEY_FILE=<path>). Both live in
// download_site.cpp alone, so that a test build can link other values in.
std::string_view DownloadSiteUrl();
std::string_view ReleaseSigningPublicKey();

}  // namespace zelctl::settings

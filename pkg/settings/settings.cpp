/*
 * Fixes the program's addresses at compile time and hands them out through small accessor
 * functions. Each macro takes its default only when the build has not defined it already, and an
 * accessor returns a view of the resulting string literal. Literals live as long as the program,
 * so callers may keep these views and may ask for them during static initialisation. The exception
 * is the owner label key, which is joined from the label domain on each call and returned as an
 * owned string.
 */
#include "pkg/settings/settings.hpp"

// Defaults; each can be replaced with a CMake cache variable of the same name
// (cmake/settings.cmake turns it into a compile definition of this file).

#ifndef ZEL_SETTING_API_URL_US
#define ZEL_SETTING_API_URL_US "https://api.zelkor.io/"
#endif
#ifndef ZEL_SETTING_API_URL_EU
// The final "/" is part of the value, as in the US endpoint, and an override has to keep it;
// settings_test.cpp checks both.
#define ZEL_SETTING_API_URL_EU "https://api.eu.zelkor.io/"
#endif
#ifndef ZEL_SETTING_TOKEN_AUDIENCE_HOST
// A setting of its own, not cut out of the US endpoint: a build that overrides only
// ZEL_SETTING_API_URL_US keeps this audience host.
#define ZEL_SETTING_TOKEN_AUDIENCE_HOST "api.zelkor.io"
#endif
#ifndef ZEL_SETTING_IMAGE_REGISTRY_US
#define ZEL_SETTING_IMAGE_REGISTRY_US "registry.zelkor.io"
#endif
#ifndef ZEL_SETTING_IMAGE_REGISTRY_EU
// Has to differ from the US registry, because the region table tells the two apart by address.
#define ZEL_SETTING_IMAGE_REGISTRY_EU "registry.eu.zelkor.io"
#endif
#ifndef ZEL_SETTING_PUBLIC_OCI_REGISTRY
#define ZEL_SETTING_PUBLIC_OCI_REGISTRY "oci.zelkor.io"
#endif
#ifndef ZEL_SETTING_AGENT_IMAGE_REGISTRY
// Spells out its host instead of building on ZEL_SETTING_PUBLIC_OCI_REGISTRY, so moving the public
// registry means overriding this one and the chart repository as well.
#define ZEL_SETTING_AGENT_IMAGE_REGISTRY "oci.zelkor.io/public/zelkor-images"
#endif
#ifndef ZEL_SETTING_AGENT_CHART_REPOSITORY
#define ZEL_SETTING_AGENT_CHART_REPOSITORY "oci://oci.zelkor.io/charts"
#endif
#ifndef ZEL_SETTING_CERT_MANAGER_CHART_REPOSITORY
#define ZEL_SETTING_CERT_MANAGER_CHART_REPOSITORY "https://charts.cert-manager.io"
#endif
#ifndef ZEL_SETTING_CERT_MANAGER_IMAGE_ORG
#define ZEL_SETTING_CERT_MANAGER_IMAGE_ORG "registry.cert-manager.io/cert-manager"
#endif
#ifndef ZEL_SETTING_CERT_MANAGER_GHCR_CHARTS
// A bare path without a scheme, whereas the chart repository setting of the same project is a full
// https URL; the two are not interchangeable.
#define ZEL_SETTING_CERT_MANAGER_GHCR_CHARTS "ghcr.io/cert-manager/charts"
#endif
#ifndef ZEL_SETTING_OPENSHIFT_ROUTES_IMAGE_ORG
#define ZEL_SETTING_OPENSHIFT_ROUTES_IMAGE_ORG "ghcr.io/cert-manager"
#endif
#ifndef ZEL_SETTING_AWS_PCA_CHART_REPOSITORY
#define ZEL_SETTING_AWS_PCA_CHART_REPOSITORY "https://aws-privateca-issuer.github.io/aws-privateca-issuer"
#endif
#ifndef ZEL_SETTING_AWS_PCA_IMAGE
#define ZEL_SETTING_AWS_PCA_IMAGE "public.ecr.aws/aws-privateca-issuer"
#endif
#ifndef ZEL_SETTING_LABEL_DOMAIN
// No "/" at the end, since OwnerLabelKey puts one between the domain and the key's name.
#define ZEL_SETTING_LABEL_DOMAIN "zelkor.io"
#endif
#ifndef ZEL_SETTING_MANIFEST_DOCS_URL
#define ZEL_SETTING_MANIFEST_DOCS_URL "https://docs.zelkor.io/components/manifest-generator"
#endif
#ifndef ZEL_SETTING_SCALING_DOCS_URL
#define ZEL_SETTING_SCALING_DOCS_URL "https://docs.zelkor.io/components/scaling"
#endif
#ifndef ZEL_SETTING_API_KEY_DOCS_URL
// An override may change the host, but settings_test.cpp requires the address to end in
// "/api/obtaining-api-key".
#define ZEL_SETTING_API_KEY_DOCS_URL "https://docs.zelkor.io/api/obtaining-api-key"
#endif
#ifndef ZEL_SETTING_HELMFILE_DOCS_URL
#define ZEL_SETTING_HELMFILE_DOCS_URL "https://helmfile.readthedocs.io/"
#endif
#ifndef ZEL_SETTING_HELM_INSTALL_DOCS_URL
#define ZEL_SETTING_HELM_INSTALL_DOCS_URL "https://helm.sh/docs/intro/install/"
#endif
#ifndef ZEL_SETTING_QUILLET_TOS_URL
#define ZEL_SETTING_QUILLET_TOS_URL "https://zelkor.io/legal/quillet-terms"
#endif
#ifndef ZEL_SETTING_RELEASE_NOTES_URL
#define ZEL_SETTING_RELEASE_NOTES_URL "https://docs.zelkor.io/zelctl/release-notes"
#endif

namespace zelctl::settings {

std::string_view ApiUrlUS() { return ZEL_SETTING_API_URL_US; }
std::string_view ApiUrlEU() { return ZEL_SETTING_API_URL_EU; }
std::string_view TokenAudienceHost() { return ZEL_SETTING_TOKEN_AUDIENCE_HOST; }
std::string_view PrivateImageRegistryUS() { return ZEL_SETTING_IMAGE_REGISTRY_US; }
std::string_view PrivateImageRegistryEU() { return ZEL_SETTING_IMAGE_REGISTRY_EU; }
std::string_view PublicOciRegistry() { return ZEL_SETTING_PUBLIC_OCI_REGISTRY; }
std::string_view AgentImageRegistry() { return ZEL_SETTING_AGENT_IMAGE_REGISTRY; }
std::string_view AgentChartRepository() { return ZEL_SETTING_AGENT_CHART_REPOSITORY; }
std::string_view CertManagerChartRepositoryUrl() { return ZEL_SETTING_CERT_MANAGER_CHART_REPOSITORY; }
std::string_view CertManagerImageOrganisation() { return ZEL_SETTING_CERT_MANAGER_IMAGE_ORG; }
std::string_view CertManagerGitHubOciCharts() { return ZEL_SETTING_CERT_MANAGER_GHCR_CHARTS; }
std::string_view OpenshiftRoutesImageOrganisation() { return ZEL_SETTING_OPENSHIFT_ROUTES_IMAGE_ORG; }
std::string_view AwsPrivateCAIssuerChartRepositoryUrl() { return ZEL_SETTING_AWS_PCA_CHART_REPOSITORY; }
std::string_view AwsPrivateCAIssuerImage() { return ZEL_SETTING_AWS_PCA_IMAGE; }
std::string_view LabelDomain() { return ZEL_SETTING_LABEL_DOMAIN; }
// Returns a std::string because the text is put together at run time and a view of the temporary
// would dangle. A label domain of "example.com" gives "example.com/manifest-generator".
std::string OwnerLabelKey() { return std::string(LabelDomain()) + "/manifest-generator"; }
std::string_view ManifestGeneratorDocsUrl() { return ZEL_SETTING_MANIFEST_DOCS_URL; }
std::string_view ScalingDocsUrl() { return ZEL_SETTING_SCALING_DOCS_URL; }
std::string_view ApiKeyDocsUrl() { return ZEL_SETTING_API_KEY_DOCS_URL; }
std::string_view HelmfileDocsUrl() { return ZEL_SETTING_HELMFILE_DOCS_URL; }
std::string_view HelmInstallDocsUrl() { return ZEL_SETTING_HELM_INSTALL_DOCS_URL; }
std::string_view QuilletTermsUrl() { return ZEL_SETTING_QUILLET_TOS_URL; }
std::string_view ReleaseNotesUrl() { return ZEL_SETTING_RELEASE_NOTES_URL; }

}  // namespace zelctl::settings

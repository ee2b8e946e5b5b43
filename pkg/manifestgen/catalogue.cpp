/*
 * Holds the constant table that says how a component is installed by default, and gives access to
 * it as a span, by name or by position. Rows store plain function pointers instead of finished
 * repositories and registries, so a choice that depends on the options is made when a caller
 * passes them in. FindCatalogueEntry hands out a pointer into the table, and CatalogueIndex turns
 * a reference to such a row back into its number, so rows must be used in place and not copied. A
 * field that a row leaves out keeps its null or false default, which readers take as "has none".
 */
#include "pkg/manifestgen/catalogue.hpp"

#include "pkg/manifestgen/components.hpp"
#include "pkg/manifestgen/options.hpp"

namespace zelctl::manifestgen {

namespace {

// The lookup uses find, so a region missing from the table gives a default-constructed
// ImageRegistry instead of an exception.
ImageRegistry regionRegistry(const Options& opts) {
  auto found = RegionImageRegistries().find(opts.Region);
  return found != RegionImageRegistries().end() ? found->second : ImageRegistry();
}
// The unused parameter is needed to match the pointer type of
// CatalogueEntry::DefaultImageRegistry; this registry does not depend on the region.
ImageRegistry quilletRegistry(const Options&) { return QuilletImageRegistry(); }
ImageRegistry awsPrivateCAIssuerRegistry(const Options&) { return AWSPrivateCAIssuerImageRegistry(); }
// Serves as the AlsoRequestedBy hook of the quillet row. QuilletComponent tests the same option
// again when its values are resolved.
bool quilletTermsAccepted(const Options& opts) { return opts.AcceptQuilletTOS; }

// The catalogue, in its order. Constant data: nothing runs at start-up.
constexpr CatalogueEntry kCatalogue[] = {
    {.Name = "approver-policy-plus",
     .DefaultVersion = "v0.18.1",
     .ChartRepository = ZelkorChartsRepository,
     .DefaultImageRegistry = regionRegistry,
     .Construct = ApproverPolicyPlusComponent},
    {.Name = "cert-manager",
     .DefaultVersion = "v1.15.3",
     .ChartRepository = ZelkorChartsRepository,
     .OpenSourceChartRepository = CertManagerRepository,
     .DefaultImageRegistry = regionRegistry,
     .OpenSourceImageRegistry = CertManagerOpenSourceImageRegistry,
     .Construct = CertManagerComponent},
    {.Name = "cert-manager-approver-policy",
     .DefaultVersion = "v0.15.1",
     .ChartRepository = ZelkorChartsRepository,
     .OpenSourceChartRepository = CertManagerRepository,
     .DefaultImageRegistry = regionRegistry,
     .OpenSourceImageRegistry = CertManagerOpenSourceImageRegistry,
     .Construct = CertManagerApproverPolicyComponent},
    {.Name = "cert-manager-csi-driver",
     .DefaultVersion = "v0.10.1",
     .ChartRepository = ZelkorChartsRepository,
     .OpenSourceChartRepository = CertManagerRepository,
     .DefaultImageRegistry = regionRegistry,
     .OpenSourceImageRegistry = CertManagerOpenSourceImageRegistry,
     .Construct = CertManagerCSIDriverComponent},
    {.Name = "cert-manager-csi-driver-spiffe",
     .DefaultVersion = "v0.8.1",
     .ChartRepository = ZelkorChartsRepository,
     .OpenSourceChartRepository = CertManagerRepository,
     .DefaultImageRegistry = regionRegistry,
     .OpenSourceImageRegistry = CertManagerOpenSourceImageRegistry,
     .Construct = CertManagerCSIDriverSPIFFEComponent},
    {.Name = "cert-manager-istio-csr",
     .DefaultVersion = "v0.12.0",
     .ChartRepository = ZelkorChartsRepository,
     .OpenSourceChartRepository = CertManagerRepository,
     .DefaultImageRegistry = regionRegistry,
     .OpenSourceImageRegistry = CertManagerOpenSourceImageRegistry,
     .Construct = CertManagerIstioCSRComponent},
    {.Name = "trust-manager",
     .DefaultVersion = "v0.12.0",
     .ChartRepository = ZelkorChartsRepository,
     .OpenSourceChartRepository = CertManagerRepository,
     .DefaultImageRegistry = regionRegistry,
     .OpenSourceImageRegistry = CertManagerOpenSourceImageRegistry,
     .Construct = TrustManagerComponent},
    // The chart has no images: no registry, and no registry flag.
    {.Name = "zelkor-connection",
     .DefaultVersion = "v0.1.0",
     .ChartRepository = ZelkorChartsRepository,
     .Construct = ZelkorConnectionComponent},
    {.Name = "zelkor-enhanced-issuer",
     .DefaultVersion = "v0.14.0",
     .ChartRepository = ZelkorChartsRepository,
     .DefaultImageRegistry = regionRegistry,
     .Construct = ZelkorEnhancedIssuerComponent},
    // The agent's chart is published without a leading "v".
    {.Name = "zelkor-kubernetes-agent",
     .DefaultVersion = "1.0.0",
     .ChartRepository = ZelkorChartsRepository,
     .DefaultImageRegistry = regionRegistry,
     .RequiresZelkorClientID = true,
     .Construct = ZelkorKubernetesAgentComponent},
    // Accepting the terms of service alone asks for quillet.
    {.Name = "quillet",
     .DefaultVersion = "v1.5.0",
     .ChartRepository = ZelkorQuilletRepository,
     .DefaultImageRegistry = quilletRegistry,
     .AlsoRequestedBy = quilletTermsAccepted,
     .RequiresZelkorClientID = true,
     .Construct = QuilletComponent},
    {.Name = "aws-privateca-issuer",
     .DefaultVersion = "v1.3.0",
     .ChartRepository = AWSPrivateCAIssuerRepository,
     .DefaultImageRegistry = awsPrivateCAIssuerRegistry,
     .Construct = AWSPrivateCAIssuerComponent},
    {.Name = "openshift-routes",
     .DefaultVersion = "v0.6.0",
     .ChartRepository = ZelkorChartsRepository,
     .OpenSourceChartRepository = CertManagerGitHubOCIRepository,
     .DefaultImageRegistry = regionRegistry,
     .OpenSourceImageRegistry = OpenshiftRoutesOpenSourceImageRegistry,
     .Construct = OpenshiftRoutesComponent},
};

}  // namespace

// The span views an array with static storage, so row addresses taken from it stay valid for the
// whole run.
std::span<const CatalogueEntry> Catalogue() { return kCatalogue; }

// Scans the rows in order and compares the whole name, case included. The result points into the
// table and must not be freed; check it for nullptr first, as
// ComponentName::RequiresZelkorClientID does.
const CatalogueEntry* FindCatalogueEntry(const ComponentName& name) {
  for (const CatalogueEntry& entry : kCatalogue) {
    if (entry.Name == name.String()) return &entry;
  }
  return nullptr;
}

// Subtracting the start of the array gives the row number: cert-manager is the second row, so its
// index is 1. The argument must refer to a row of kCatalogue itself, because the subtraction has
// no defined result for a copy.
std::size_t CatalogueIndex(const CatalogueEntry& entry) { return static_cast<std::size_t>(&entry - kCatalogue); }

}  // namespace zelctl::manifestgen

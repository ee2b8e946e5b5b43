#pragma once

#include <string>
#include <string_view>

#include "pkg/manifestgen/catalogue.hpp"
#include "pkg/manifestgen/options.hpp"
#include "platform/errors/errors.hpp"

// The component constructors, which the catalogue's rows name, and what they
// share with the rest of the package.
namespace zelctl::manifestgen {

// Helmfile template texts for values that only exist in the environment of
// the run that renders the manifest; they are written into it unrendered.
inline constexpr std::string_view agentClientIDTemplate = R"({{ env "ZELKOR_KUBERNETES_AGENT_CLIENT_ID" }})";
inline constexpr std::string_view quilletClientIDTemplate = R"({{ requiredEnv "QUILLET_ZELKOR_CLIENT_ID" }})";
inline constexpr std::string_view csiDriverSPIFFETrustDomainTemplate =
    R"({{ requiredEnv "CSI_DRIVER_SPIFFE_TRUST_DOMAIN" }})";
inline constexpr std::string_view istioCSRTrustDomainTemplate = R"({{ requiredEnv "ISTIO_TRUST_DOMAIN" }})";

// The text of the istio-csr extra-objects file ("" when none is configured),
// or "failed to read extra objects file: <cause>".
platform::errors::Result<std::string> loadExtraObjects(const Options& opts);

// The row's component: the fields every component shares (names, version
// and values files from its options; its chart repository and image
// registry, each the component's own custom one, the global custom one, the
// open-source one when asked for and the component has one, else its
// default), completed by the row's constructor.
Component ConstructComponent(Options& opts, const CatalogueEntry& entry);

// Each completes the shared fields with what its component adds.
Component ApproverPolicyPlusComponent(Options& options, Component c);
Component CertManagerComponent(Options& options, Component c);
Component CertManagerApproverPolicyComponent(Options& options, Component c);
Component CertManagerCSIDriverComponent(Options& options, Component c);
Component CertManagerCSIDriverSPIFFEComponent(Options& options, Component c);
Component CertManagerIstioCSRComponent(Options& options, Component c);
Component TrustManagerComponent(Options& options, Component c);
Component ZelkorConnectionComponent(Options& options, Component c);
Component ZelkorEnhancedIssuerComponent(Options& options, Component c);
Component ZelkorKubernetesAgentComponent(Options& options, Component c);
Component QuilletComponent(Options& options, Component c);
Component AWSPrivateCAIssuerComponent(Options& options, Component c);
Component OpenshiftRoutesComponent(Options& options, Component c);

}  // namespace zelctl::manifestgen

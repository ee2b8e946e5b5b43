#pragma once

#include <map>
#include <memory>
#include <string>

#include "pkg/manifestgen/component_name.hpp"
#include "platform/helmfile/document.hpp"

namespace zelctl::manifestgen {

namespace engine = platform::helmfile;

// A chart repository entry of the release set: the engine's own record, so
// that a component's entry goes into the document whole. The built-in entries
// set only name, url and oci.
using RepositorySpec = engine::Repository;

// Shared, read-only repository entries; every component using one refers to
// the same record.
using RepositoryRef = std::shared_ptr<const RepositorySpec>;

// The five built-in chart repositories.
const RepositoryRef& ZelkorChartsRepository();          // "zelkor-charts", OCI
const RepositoryRef& ZelkorQuilletRepository();         // "zelkor-quillet", OCI
const RepositoryRef& CertManagerRepository();           // "cert-manager", HTTPS
const RepositoryRef& CertManagerGitHubOCIRepository();  // "cert-manager-github-oci", OCI
const RepositoryRef& AWSPrivateCAIssuerRepository();    // "aws-privateca-issuer", HTTPS

// Catalogue component to its built-in chart repository (a view of the
// catalogue, built on first use).
const std::map<ComponentName, RepositoryRef>& DefaultChartRepositories();

}  // namespace zelctl::manifestgen

#pragma once

#include <map>
#include <memory>
#include <string>

#include "pkg/manifestgen/component_name.hpp"

namespace zelctl::manifestgen {

// One entry of a Helmfile document's "repositories" list. Only the fields
// the generator fills are kept; empty ones are left out when written.
struct RepositorySpec {
  std::string Name{};
  std::string URL{};
  std::string CaFile{};
  std::string Username{};
  std::string Password{};
  std::string RegistryConfig{};
  bool OCI = false;

  friend bool operator==(const RepositorySpec&, const RepositorySpec&) = default;
};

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

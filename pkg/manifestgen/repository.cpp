/*
 * Supplies the built-in chart repositories as shared constant records, each built on the first
 * call of its accessor and kept until the program ends. Later calls return the same pointer, so
 * components with a common source share one record. The lookup table is filled by asking each
 * catalogue entry for its repository.
 */
#include "pkg/manifestgen/repository.hpp"

#include "pkg/settings/settings.hpp"
#include "pkg/manifestgen/catalogue.hpp"

namespace zelctl::manifestgen {

namespace {

// The record is filled while still mutable; returning it converts the pointer to one to const, so
// users of the result cannot alter it through that pointer.
RepositoryRef makeRepository(std::string name, std::string url, bool oci) {
  auto spec = std::make_shared<RepositorySpec>();
  spec->name = std::move(name);
  spec->url = std::move(url);
  spec->oci = oci;
  return spec;
}

}  // namespace

const RepositoryRef& ZelkorChartsRepository() {
  static const RepositoryRef repo =
      makeRepository("zelkor-charts", std::string(settings::PublicOciRegistry()) + "/charts", true);
  return repo;
}

const RepositoryRef& ZelkorQuilletRepository() {
  static const RepositoryRef repo = makeRepository(
      "zelkor-quillet", std::string(settings::PublicOciRegistry()) + "/public/zelkor-images/helm", true);
  return repo;
}

const RepositoryRef& CertManagerRepository() {
  static const RepositoryRef repo =
      makeRepository("cert-manager", std::string(settings::CertManagerChartRepositoryUrl()), false);
  return repo;
}

const RepositoryRef& CertManagerGitHubOCIRepository() {
  static const RepositoryRef repo =
      makeRepository("cert-manager-github-oci", std::string(settings::CertManagerGitHubOciCharts()), true);
  return repo;
}

const RepositoryRef& AWSPrivateCAIssuerRepository() {
  static const RepositoryRef repo = makeRepository(
      "aws-privateca-issuer", std::string(settings::AwsPrivateCAIssuerChartRepositoryUrl()), false);
  return repo;
}

const std::map<ComponentName, RepositoryRef>& DefaultChartRepositories() {
  static const std::map<ComponentName, RepositoryRef> table = [] {
    std::map<ComponentName, RepositoryRef> repositories;
    // emplace keeps the first record if a name occurs twice.
    for (const CatalogueEntry& entry : Catalogue()) repositories.emplace(entry.Name, entry.ChartRepository());
    return repositories;
  }();
  return table;
}

}  // namespace zelctl::manifestgen

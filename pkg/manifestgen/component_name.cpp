/*
 * Derives the flag prefix from a component's name and answers questions about it, partly from its
 * catalogue row.
 */
#include "pkg/manifestgen/component_name.hpp"

#include "pkg/manifestgen/catalogue.hpp"

namespace zelctl::manifestgen {

std::string ComponentName::SnakeCaseID() const {
  constexpr std::string_view prefix = "cert-manager-";
  if (std::string_view(name_).starts_with(prefix)) {
    // The bare prefix "cert-manager-" gives an empty string here.
    return name_.substr(prefix.size());
  }
  return name_;
}

bool ComponentName::IsMetaComponent() const {
  return *this == names::AnyApprover || *this == names::Invalid;
}

bool ComponentName::RequiresZelkorClientID() const {
  const CatalogueEntry* entry = FindCatalogueEntry(*this);
  // Pseudo names have no row, so the null test makes the answer false for them.
  return entry != nullptr && entry->RequiresZelkorClientID;
}

std::vector<ComponentName> AllComponents() {
  std::vector<ComponentName> all;
  all.reserve(Catalogue().size());
  for (const CatalogueEntry& entry : Catalogue()) all.emplace_back(entry.Name);
  return all;
}

}  // namespace zelctl::manifestgen

#include "pkg/serviceaccounts/scopes/scopes.hpp"

#include <algorithm>
#include <array>
#include <string_view>
#include <utility>

#include "platform/text/text.hpp"

namespace zelctl::scopes {

namespace errors = platform::errors;

namespace {

using Entry = std::pair<std::string_view, std::string_view>;

constexpr std::array<Entry, 7> kDisplayNameToScope = {{
    {"kubernetes-discovery", "kubernetes-discovery"},
    {"distributed-issuance", "distributed-issuance"},
    {"plus-cert-manager", "oci-registry-cm"},
    {"cert-manager-components", "oci-registry-cm"},
    {"plus-approver-policy", "oci-registry-cm-app"},
    {"plus-zelkor-issuer", "oci-registry-cm-zei"},
    {"openshift-routes", "oci-registry-cm-os"},
}};

constexpr std::array<Entry, 6> kScopeToDisplayName = {{
    {"kubernetes-discovery", "kubernetes-discovery"},
    {"distributed-issuance", "distributed-issuance"},
    {"oci-registry-cm", "cert-manager-components"},
    {"oci-registry-cm-app", "plus-approver-policy"},
    {"oci-registry-cm-zei", "plus-zelkor-issuer"},
    {"oci-registry-cm-os", "openshift-routes"},
}};

template <std::size_t N>
errors::Result<std::vector<std::string>> translate(const std::array<Entry, N>& table,
                                                   const std::vector<std::string>& items) {
  std::vector<std::string> out;
  out.reserve(items.size());
  for (const auto& item : items) {
    auto it = std::find_if(table.begin(), table.end(), [&](const Entry& e) { return e.first == item; });
    if (it == table.end()) return errors::Unexpected(platform::text::Quote(item) + " is not a valid scope");
    out.emplace_back(it->second);
  }
  return out;
}

}  // namespace

errors::Result<std::vector<std::string>> GetRegisteredScopes(const std::vector<std::string>& displayNames) {
  return translate(kDisplayNameToScope, displayNames);
}

errors::Result<std::vector<std::string>> GetScopesDisplayName(const std::vector<std::string>& scopes) {
  return translate(kScopeToDisplayName, scopes);
}

}  // namespace zelctl::scopes

/*
 * Nests values under key paths, forms chart references and checks a built component for a stored
 * error or a too-low version.
 */
#include "pkg/manifestgen/component.hpp"

#include "platform/text/text.hpp"
#include "pkg/manifestgen/versions.hpp"

namespace zelctl::manifestgen {

namespace errors = platform::errors;
using platform::text::Quote;

ValuesDocument buildMapFromKeys(const KeyPath& keys, ValuesDocument leaf) {
  // Works from the last key outwards: for {a, b} the leaf becomes {b: leaf} first and {a: {b:
  // leaf}} next.
  for (auto key = keys.rbegin(); key != keys.rend(); ++key) {
    platform::yaml::Map level;
    level.Set(*key, std::move(leaf));
    leaf = ValuesDocument(std::move(level));
  }
  return leaf;
}

std::string Component::FullChartRef() const {
  std::string repoName = Repo ? Repo->name : std::string();
  return repoName + "/" + Chart;
}

errors::Result<> Component::Validate() const {
  // Tested before the version, so the building error wins when both apply; passing it to Errorf
  // keeps the cause reachable.
  if (InitialisationError) {
    return errors::Unexpected(errors::Errorf(*InitialisationError, "component {} failed to initialize: {}",
                                             Quote(Name.String()), InitialisationError->Text()));
  }
  if (VersionLessThan(Version, MinVersion)) {
    return errors::Unexpected(fmt::format("requested version {} for {} is too low: minimum supported version is {}",
                                          Quote(Version), Quote(Name.String()), Quote(MinVersion)));
  }
  return {};
}

}  // namespace zelctl::manifestgen

#pragma once

#include <map>
#include <string>
#include <string_view>

#include "pkg/manifestgen/component_name.hpp"

namespace zelctl::manifestgen {

// The default chart version of each catalogue component (a view of the
// catalogue, built on first use).
const std::map<ComponentName, std::string>& DefaultVersions();

// The canonical semantic version of v ("v" put in front when missing, short
// forms completed with zeros, build metadata dropped), or "" when v is not a
// semantic version.
std::string CanonicalSemver(std::string_view v);

// Whether a is lower than b by semantic-version precedence. A text that is
// not a version is lower than every version and equal to every other such
// text, so a mistyped version falls below every threshold.
bool VersionLessThan(std::string_view a, std::string_view b);

}  // namespace zelctl::manifestgen

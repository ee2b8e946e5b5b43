#pragma once

#include <string_view>
#include <vector>

#include "platform/errors/errors.hpp"
#include "pkg/scheduling/types.hpp"

namespace zelctl::scheduling {

// The contents of the global scheduling files, decoded and checked by the
// rules the Kubernetes API applies to the same fields of a pod. Problems
// are reported with the path of the offending field, rooted at "input";
// on failure no value is returned.

// A YAML list of tolerations.
platform::errors::Result<std::vector<Toleration>> ParseTolerations(std::string_view data);

// An affinity, given either as the affinity itself or as the body of a pod
// holding it under "affinity" beside its other members.
platform::errors::Result<Affinity> ParseAffinities(std::string_view data);

// A YAML list of topology spread constraints.
platform::errors::Result<std::vector<TopologySpreadConstraint>> ParseTopologySpreadConstraints(
    std::string_view data);

// The same for a named file, with the file's name in front of any failure:
//   "failed to read global tolerations from PATH: open PATH: no such file or directory"
//   "failed to parse global tolerations from PATH: toleration array was empty"
// (likewise "global affinites" and "global topology spread constraints").
platform::errors::Result<std::vector<Toleration>> LoadTolerationsFile(std::string_view path);
platform::errors::Result<Affinity> LoadAffinitiesFile(std::string_view path);
platform::errors::Result<std::vector<TopologySpreadConstraint>> LoadTopologySpreadConstraintsFile(
    std::string_view path);

}  // namespace zelctl::scheduling

#pragma once

#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/kube/field.hpp"
#include "pkg/scheduling/types.hpp"

namespace zelctl::scheduling {

// The checks the Kubernetes API makes on the same fields of a pod. Each
// takes a value and its path and returns its problems in order.

using platform::kube::ErrorList;
using platform::kube::Path;

ErrorList validateTolerations(const std::vector<Toleration>& tolerations, const Path& path);
ErrorList validateTaintEffect(const std::string& effect, const Path& path);

ErrorList validateAffinity(const Affinity& affinity, const Path& path);
ErrorList validateNodeAffinity(const NodeAffinity& nodeAffinity, const Path& path);
ErrorList validateNodeSelector(const NodeSelector& selector, const Path& path);
ErrorList validateNodeSelectorTerm(const NodeSelectorTerm& term, const Path& path);
ErrorList validateNodeSelectorRequirement(const NodeSelectorRequirement& requirement, const Path& path);
ErrorList validateNodeFieldSelectorRequirement(const NodeSelectorRequirement& requirement, const Path& path);
ErrorList validatePreferredSchedulingTerms(const std::vector<PreferredSchedulingTerm>& terms, const Path& path);
ErrorList validatePodAffinity(const PodAffinity& podAffinity, const Path& path);
ErrorList validatePodAntiAffinity(const PodAntiAffinity& podAntiAffinity, const Path& path);
ErrorList validatePodAffinityTerms(const std::vector<PodAffinityTerm>& terms, const Path& path);
ErrorList validatePodAffinityTerm(const PodAffinityTerm& term, const Path& path);
ErrorList validatePodAffinityTermSelector(const PodAffinityTerm& term, const Path& path);
ErrorList validateMatchLabelKeysAndMismatchLabelKeys(const Path& path, const std::vector<std::string>& matchLabelKeys,
                                                     const std::vector<std::string>& mismatchLabelKeys,
                                                     const std::optional<LabelSelector>& labelSelector);
ErrorList validateWeightedPodAffinityTerms(const std::vector<WeightedPodAffinityTerm>& terms, const Path& path);
ErrorList validateLabelKeys(const Path& path, const std::vector<std::string>& labelKeys,
                            const std::optional<LabelSelector>& labelSelector);

ErrorList validateTopologySpreadConstraints(const std::vector<TopologySpreadConstraint>& constraints,
                                            const Path& path);
ErrorList validateMaxSkew(const Path& path, std::int32_t maxSkew);
ErrorList validateTopologyKey(const Path& path, const std::string& topologyKey);
ErrorList validateWhenUnsatisfiable(const Path& path, const std::string& action);
// The constraint, given whether one after it in the list has its topology
// key and action (laterConstraintsRepeatIt, once for the whole list).
ErrorList validateSpreadConstraintNotRepeat(const Path& path, const TopologySpreadConstraint& constraint,
                                            bool repeatedLater);
// For each constraint, whether one after it has the same topology key and
// action; one pass over the list.
std::vector<bool> laterConstraintsRepeatIt(std::span<const TopologySpreadConstraint> constraints);
ErrorList validateMinDomains(const Path& path, std::optional<std::int32_t> minDomains, const std::string& action);
ErrorList validateNodeInclusionPolicy(const Path& path, const std::optional<std::string>& policy);
ErrorList validateMatchLabelKeysInTopologySpread(const Path& path, const std::vector<std::string>& matchLabelKeys,
                                                 const std::optional<LabelSelector>& labelSelector);

}  // namespace zelctl::scheduling

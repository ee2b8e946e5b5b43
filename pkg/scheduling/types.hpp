#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/errors/errors.hpp"
#include "platform/kube/label_selector.hpp"
#include "platform/yaml/convert.hpp"
#include "platform/yaml/value.hpp"

namespace zelctl::scheduling {

// The Kubernetes scheduling records of a pod, with the members the API
// defines, in its order. Optional pointers of the API are std::optional: a
// present but empty member (nodeAffinity: {}) stays present, and is written
// back. Lists and texts marked optional are left out when empty.

using platform::kube::LabelSelector;
using platform::kube::LabelSelectorRequirement;

struct Toleration {
  std::string Key;
  std::string Operator;  // Equal (also when empty) or Exists
  std::string Value;
  std::string Effect;  // NoSchedule, PreferNoSchedule, NoExecute, or empty for all
  std::optional<std::int64_t> TolerationSeconds;

  bool operator==(const Toleration&) const = default;
};

struct NodeSelectorRequirement {
  std::string Key;
  std::string Operator;  // In, NotIn, Exists, DoesNotExist, Gt, Lt
  std::vector<std::string> Values;

  bool operator==(const NodeSelectorRequirement&) const = default;
};

struct NodeSelectorTerm {
  std::vector<NodeSelectorRequirement> MatchExpressions;
  std::vector<NodeSelectorRequirement> MatchFields;

  bool operator==(const NodeSelectorTerm&) const = default;
};

struct NodeSelector {
  std::vector<NodeSelectorTerm> NodeSelectorTerms;

  bool operator==(const NodeSelector&) const = default;
};

struct PreferredSchedulingTerm {
  std::int32_t Weight = 0;
  NodeSelectorTerm Preference;

  bool operator==(const PreferredSchedulingTerm&) const = default;
};

struct NodeAffinity {
  std::optional<NodeSelector> RequiredDuringSchedulingIgnoredDuringExecution;
  std::vector<PreferredSchedulingTerm> PreferredDuringSchedulingIgnoredDuringExecution;

  bool operator==(const NodeAffinity&) const = default;
};

struct PodAffinityTerm {
  std::optional<platform::kube::LabelSelector> LabelSelector;
  std::vector<std::string> Namespaces;
  std::string TopologyKey;
  std::optional<platform::kube::LabelSelector> NamespaceSelector;
  std::vector<std::string> MatchLabelKeys;
  std::vector<std::string> MismatchLabelKeys;

  bool operator==(const PodAffinityTerm&) const = default;
};

struct WeightedPodAffinityTerm {
  std::int32_t Weight = 0;
  scheduling::PodAffinityTerm PodAffinityTerm;

  bool operator==(const WeightedPodAffinityTerm&) const = default;
};

// PodAffinity and PodAntiAffinity have the same members.
struct PodAffinity {
  std::vector<PodAffinityTerm> RequiredDuringSchedulingIgnoredDuringExecution;
  std::vector<WeightedPodAffinityTerm> PreferredDuringSchedulingIgnoredDuringExecution;

  bool operator==(const PodAffinity&) const = default;
};
using PodAntiAffinity = PodAffinity;

struct Affinity {
  std::optional<scheduling::NodeAffinity> NodeAffinity;
  std::optional<scheduling::PodAffinity> PodAffinity;
  std::optional<scheduling::PodAntiAffinity> PodAntiAffinity;

  bool operator==(const Affinity&) const = default;
};

struct TopologySpreadConstraint {
  std::int32_t MaxSkew = 0;
  std::string TopologyKey;
  std::string WhenUnsatisfiable;  // DoNotSchedule or ScheduleAnyway
  std::optional<platform::kube::LabelSelector> LabelSelector;
  std::optional<std::int32_t> MinDomains;
  std::optional<std::string> NodeAffinityPolicy;  // Honor or Ignore
  std::optional<std::string> NodeTaintsPolicy;    // Honor or Ignore
  std::vector<std::string> MatchLabelKeys;

  bool operator==(const TopologySpreadConstraint&) const = default;
};

// From the YAML tree by the API's member names (unknown members ignored).
platform::errors::Result<void> Decode(const platform::yaml::Decoder& d, Toleration& out);
platform::errors::Result<void> Decode(const platform::yaml::Decoder& d, NodeSelectorRequirement& out);
platform::errors::Result<void> Decode(const platform::yaml::Decoder& d, NodeSelectorTerm& out);
platform::errors::Result<void> Decode(const platform::yaml::Decoder& d, NodeSelector& out);
platform::errors::Result<void> Decode(const platform::yaml::Decoder& d, PreferredSchedulingTerm& out);
platform::errors::Result<void> Decode(const platform::yaml::Decoder& d, NodeAffinity& out);
platform::errors::Result<void> Decode(const platform::yaml::Decoder& d, PodAffinityTerm& out);
platform::errors::Result<void> Decode(const platform::yaml::Decoder& d, WeightedPodAffinityTerm& out);
platform::errors::Result<void> Decode(const platform::yaml::Decoder& d, PodAffinity& out);
platform::errors::Result<void> Decode(const platform::yaml::Decoder& d, Affinity& out);
platform::errors::Result<void> Decode(const platform::yaml::Decoder& d, TopologySpreadConstraint& out);

// To YAML records with the API's member names in its order.
platform::yaml::Value Encode(const Toleration& t);
platform::yaml::Value Encode(const NodeSelectorRequirement& r);
platform::yaml::Value Encode(const NodeSelectorTerm& t);
platform::yaml::Value Encode(const NodeSelector& s);
platform::yaml::Value Encode(const PreferredSchedulingTerm& t);
platform::yaml::Value Encode(const NodeAffinity& a);
platform::yaml::Value Encode(const PodAffinityTerm& t);
platform::yaml::Value Encode(const WeightedPodAffinityTerm& t);
platform::yaml::Value Encode(const PodAffinity& a);
platform::yaml::Value Encode(const Affinity& a);
platform::yaml::Value Encode(const TopologySpreadConstraint& c);

// A list as a YAML sequence, e.g. the tolerations leaf of a values document.
platform::yaml::Value Encode(const std::vector<Toleration>& list);
platform::yaml::Value Encode(const std::vector<TopologySpreadConstraint>& list);

}  // namespace zelctl::scheduling

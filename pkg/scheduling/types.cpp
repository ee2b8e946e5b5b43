/*
 * Maps each scheduling record to and from YAML with one table per record. A table pairs the YAML
 * member names with pointers to the record's members, and the Decode and Encode overloads hand
 * their record to it. Because both directions share the table, a member added there is read and
 * written together, and one left out is lost both ways. Checking values is left to the parsers:
 * what is read here can still break the scheduling rules.
 */
#include "pkg/scheduling/types.hpp"

#include "platform/yaml/fields.hpp"

namespace zelctl::scheduling {

namespace errors = platform::errors;
namespace yaml = platform::yaml;

namespace {

// Each record's members in the API's order. Optional members are left out
// when empty (std::optional ones, the API's pointers, are written whenever
// set, even when empty); Required ones are always written.

constexpr auto kTolerationFields = yaml::FieldList(
    yaml::Optional("key", &Toleration::Key), yaml::Optional("operator", &Toleration::Operator),
    yaml::Optional("value", &Toleration::Value), yaml::Optional("effect", &Toleration::Effect),
    yaml::Optional("tolerationSeconds", &Toleration::TolerationSeconds));

// values is left out when empty, which suits Exists and DoesNotExist, since they allow no values.
// key and operator are written even as empty texts.
constexpr auto kNodeSelectorRequirementFields = yaml::FieldList(
    yaml::Required("key", &NodeSelectorRequirement::Key), yaml::Required("operator", &NodeSelectorRequirement::Operator),
    yaml::Optional("values", &NodeSelectorRequirement::Values));

constexpr auto kNodeSelectorTermFields =
    yaml::FieldList(yaml::Optional("matchExpressions", &NodeSelectorTerm::MatchExpressions),
                    yaml::Optional("matchFields", &NodeSelectorTerm::MatchFields));

// The one member is Required, so a selector without terms is still written with its
// nodeSelectorTerms and not as an empty mapping.
constexpr auto kNodeSelectorFields =
    yaml::FieldList(yaml::Required("nodeSelectorTerms", &NodeSelector::NodeSelectorTerms));

// A weight of 0 is written too, although the parser accepts only 1-100; the record is shown as it
// is.
constexpr auto kPreferredSchedulingTermFields =
    yaml::FieldList(yaml::Required("weight", &PreferredSchedulingTerm::Weight),
                    yaml::Required("preference", &PreferredSchedulingTerm::Preference));

constexpr auto kNodeAffinityFields = yaml::FieldList(
    yaml::Optional("requiredDuringSchedulingIgnoredDuringExecution",
                   &NodeAffinity::RequiredDuringSchedulingIgnoredDuringExecution),
    yaml::Optional("preferredDuringSchedulingIgnoredDuringExecution",
                   &NodeAffinity::PreferredDuringSchedulingIgnoredDuringExecution));

// An empty labelSelector is not the same as none: matchLabelKeys and mismatchLabelKeys are refused
// without a selector but accepted beside labelSelector: {}. The selector therefore has to be
// written whenever it is set.
constexpr auto kPodAffinityTermFields = yaml::FieldList(
    yaml::Optional("labelSelector", &PodAffinityTerm::LabelSelector),
    yaml::Optional("namespaces", &PodAffinityTerm::Namespaces),
    yaml::Required("topologyKey", &PodAffinityTerm::TopologyKey),
    yaml::Optional("namespaceSelector", &PodAffinityTerm::NamespaceSelector),
    yaml::Optional("matchLabelKeys", &PodAffinityTerm::MatchLabelKeys),
    yaml::Optional("mismatchLabelKeys", &PodAffinityTerm::MismatchLabelKeys));

constexpr auto kWeightedPodAffinityTermFields =
    yaml::FieldList(yaml::Required("weight", &WeightedPodAffinityTerm::Weight),
                    yaml::Required("podAffinityTerm", &WeightedPodAffinityTerm::PodAffinityTerm));

constexpr auto kPodAffinityFields = yaml::FieldList(
    yaml::Optional("requiredDuringSchedulingIgnoredDuringExecution",
                   &PodAffinity::RequiredDuringSchedulingIgnoredDuringExecution),
    yaml::Optional("preferredDuringSchedulingIgnoredDuringExecution",
                   &PodAffinity::PreferredDuringSchedulingIgnoredDuringExecution));

// To the parser nodeAffinity: {} is a given affinity and {} is not, so a part that is set but
// empty must keep its member.
constexpr auto kAffinityFields = yaml::FieldList(yaml::Optional("nodeAffinity", &Affinity::NodeAffinity),
                                                 yaml::Optional("podAffinity", &Affinity::PodAffinity),
                                                 yaml::Optional("podAntiAffinity", &Affinity::PodAntiAffinity));

// Required concerns writing and does not make reading fail: a document without maxSkew decodes to
// 0 and is then refused by the parser as not greater than zero. minDomains and the two policies
// keep a set zero or empty text apart from an unset member, because the parser refuses the former
// and accepts the latter.
constexpr auto kTopologySpreadConstraintFields = yaml::FieldList(
    yaml::Required("maxSkew", &TopologySpreadConstraint::MaxSkew),
    yaml::Required("topologyKey", &TopologySpreadConstraint::TopologyKey),
    yaml::Required("whenUnsatisfiable", &TopologySpreadConstraint::WhenUnsatisfiable),
    yaml::Optional("labelSelector", &TopologySpreadConstraint::LabelSelector),
    yaml::Optional("minDomains", &TopologySpreadConstraint::MinDomains),
    yaml::Optional("nodeAffinityPolicy", &TopologySpreadConstraint::NodeAffinityPolicy),
    yaml::Optional("nodeTaintsPolicy", &TopologySpreadConstraint::NodeTaintsPolicy),
    yaml::Optional("matchLabelKeys", &TopologySpreadConstraint::MatchLabelKeys));

}  // namespace

// The tables have internal linkage, so code elsewhere reaches them only through these overloads.
// The type of out picks the table, and the table's result, error or not, is returned unchanged.
errors::Result<void> Decode(const yaml::Decoder& d, Toleration& out) { return kTolerationFields.Decode(d, out); }
errors::Result<void> Decode(const yaml::Decoder& d, NodeSelectorRequirement& out) {
  return kNodeSelectorRequirementFields.Decode(d, out);
}
errors::Result<void> Decode(const yaml::Decoder& d, NodeSelectorTerm& out) {
  return kNodeSelectorTermFields.Decode(d, out);
}
errors::Result<void> Decode(const yaml::Decoder& d, NodeSelector& out) { return kNodeSelectorFields.Decode(d, out); }
errors::Result<void> Decode(const yaml::Decoder& d, PreferredSchedulingTerm& out) {
  return kPreferredSchedulingTermFields.Decode(d, out);
}
errors::Result<void> Decode(const yaml::Decoder& d, NodeAffinity& out) { return kNodeAffinityFields.Decode(d, out); }
errors::Result<void> Decode(const yaml::Decoder& d, PodAffinityTerm& out) {
  return kPodAffinityTermFields.Decode(d, out);
}
errors::Result<void> Decode(const yaml::Decoder& d, WeightedPodAffinityTerm& out) {
  return kWeightedPodAffinityTermFields.Decode(d, out);
}
errors::Result<void> Decode(const yaml::Decoder& d, PodAffinity& out) { return kPodAffinityFields.Decode(d, out); }
errors::Result<void> Decode(const yaml::Decoder& d, Affinity& out) { return kAffinityFields.Decode(d, out); }
errors::Result<void> Decode(const yaml::Decoder& d, TopologySpreadConstraint& out) {
  return kTopologySpreadConstraintFields.Decode(d, out);
}

yaml::Value Encode(const Toleration& t) { return kTolerationFields.Encode(t); }
yaml::Value Encode(const NodeSelectorRequirement& r) { return kNodeSelectorRequirementFields.Encode(r); }
yaml::Value Encode(const NodeSelectorTerm& t) { return kNodeSelectorTermFields.Encode(t); }
yaml::Value Encode(const NodeSelector& s) { return kNodeSelectorFields.Encode(s); }
yaml::Value Encode(const PreferredSchedulingTerm& t) { return kPreferredSchedulingTermFields.Encode(t); }
yaml::Value Encode(const NodeAffinity& a) { return kNodeAffinityFields.Encode(a); }
yaml::Value Encode(const PodAffinityTerm& t) { return kPodAffinityTermFields.Encode(t); }
yaml::Value Encode(const WeightedPodAffinityTerm& t) { return kWeightedPodAffinityTermFields.Encode(t); }
yaml::Value Encode(const PodAffinity& a) { return kPodAffinityFields.Encode(a); }
yaml::Value Encode(const Affinity& a) { return kAffinityFields.Encode(a); }
yaml::Value Encode(const TopologySpreadConstraint& c) { return kTopologySpreadConstraintFields.Encode(c); }

// Tolerations and spread constraints come as documents that are lists at the top, so these two
// records also have an overload for a whole vector.
yaml::Value Encode(const std::vector<Toleration>& items) { return yaml::EncodeSequence(items); }
yaml::Value Encode(const std::vector<TopologySpreadConstraint>& items) { return yaml::EncodeSequence(items); }

}  // namespace zelctl::scheduling

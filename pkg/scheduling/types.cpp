#include "pkg/scheduling/types.hpp"

namespace zelctl::scheduling {

namespace errors = platform::errors;
namespace yaml = platform::yaml;

errors::Result<void> Decode(const yaml::Decoder& d, Toleration& out) {
  return d.Fields()
      .Field("key", out.Key)
      .Field("operator", out.Operator)
      .Field("value", out.Value)
      .Field("effect", out.Effect)
      .Field("tolerationSeconds", out.TolerationSeconds)
      .Done();
}

errors::Result<void> Decode(const yaml::Decoder& d, NodeSelectorRequirement& out) {
  return d.Fields().Field("key", out.Key).Field("operator", out.Operator).Field("values", out.Values).Done();
}

errors::Result<void> Decode(const yaml::Decoder& d, NodeSelectorTerm& out) {
  return d.Fields().Field("matchExpressions", out.MatchExpressions).Field("matchFields", out.MatchFields).Done();
}

errors::Result<void> Decode(const yaml::Decoder& d, NodeSelector& out) {
  return d.Fields().Field("nodeSelectorTerms", out.NodeSelectorTerms).Done();
}

errors::Result<void> Decode(const yaml::Decoder& d, PreferredSchedulingTerm& out) {
  return d.Fields().Field("weight", out.Weight).Field("preference", out.Preference).Done();
}

errors::Result<void> Decode(const yaml::Decoder& d, NodeAffinity& out) {
  return d.Fields()
      .Field("requiredDuringSchedulingIgnoredDuringExecution", out.RequiredDuringSchedulingIgnoredDuringExecution)
      .Field("preferredDuringSchedulingIgnoredDuringExecution", out.PreferredDuringSchedulingIgnoredDuringExecution)
      .Done();
}

errors::Result<void> Decode(const yaml::Decoder& d, PodAffinityTerm& out) {
  return d.Fields()
      .Field("labelSelector", out.LabelSelector)
      .Field("namespaces", out.Namespaces)
      .Field("topologyKey", out.TopologyKey)
      .Field("namespaceSelector", out.NamespaceSelector)
      .Field("matchLabelKeys", out.MatchLabelKeys)
      .Field("mismatchLabelKeys", out.MismatchLabelKeys)
      .Done();
}

errors::Result<void> Decode(const yaml::Decoder& d, WeightedPodAffinityTerm& out) {
  return d.Fields().Field("weight", out.Weight).Field("podAffinityTerm", out.PodAffinityTerm).Done();
}

errors::Result<void> Decode(const yaml::Decoder& d, PodAffinity& out) {
  return d.Fields()
      .Field("requiredDuringSchedulingIgnoredDuringExecution", out.RequiredDuringSchedulingIgnoredDuringExecution)
      .Field("preferredDuringSchedulingIgnoredDuringExecution", out.PreferredDuringSchedulingIgnoredDuringExecution)
      .Done();
}

errors::Result<void> Decode(const yaml::Decoder& d, Affinity& out) {
  return d.Fields()
      .Field("nodeAffinity", out.NodeAffinity)
      .Field("podAffinity", out.PodAffinity)
      .Field("podAntiAffinity", out.PodAntiAffinity)
      .Done();
}

errors::Result<void> Decode(const yaml::Decoder& d, TopologySpreadConstraint& out) {
  return d.Fields()
      .Field("maxSkew", out.MaxSkew)
      .Field("topologyKey", out.TopologyKey)
      .Field("whenUnsatisfiable", out.WhenUnsatisfiable)
      .Field("labelSelector", out.LabelSelector)
      .Field("minDomains", out.MinDomains)
      .Field("nodeAffinityPolicy", out.NodeAffinityPolicy)
      .Field("nodeTaintsPolicy", out.NodeTaintsPolicy)
      .Field("matchLabelKeys", out.MatchLabelKeys)
      .Done();
}

namespace {

// An optional pointer member of the API: written whenever it is set.
template <typename T>
void setIfPresent(yaml::Record& r, std::string key, const std::optional<T>& member) {
  if (!member) return;
  if constexpr (std::is_arithmetic_v<T> || std::is_same_v<T, std::string>) {
    r.Set(std::move(key), yaml::Value(*member));
  } else {
    r.Set(std::move(key), Encode(*member));
  }
}

template <typename T>
yaml::Value list(const std::vector<T>& items) {
  return yaml::EncodeSequence(items);
}

}  // namespace

yaml::Value Encode(const Toleration& t) {
  yaml::Record r;
  r.SetOmitEmpty("key", t.Key);
  r.SetOmitEmpty("operator", t.Operator);
  r.SetOmitEmpty("value", t.Value);
  r.SetOmitEmpty("effect", t.Effect);
  setIfPresent(r, "tolerationSeconds", t.TolerationSeconds);
  return r;
}

yaml::Value Encode(const NodeSelectorRequirement& req) {
  yaml::Record r;
  r.Set("key", req.Key);
  r.Set("operator", req.Operator);
  r.SetOmitEmpty("values", list(req.Values));
  return r;
}

yaml::Value Encode(const NodeSelectorTerm& t) {
  yaml::Record r;
  r.SetOmitEmpty("matchExpressions", list(t.MatchExpressions));
  r.SetOmitEmpty("matchFields", list(t.MatchFields));
  return r;
}

yaml::Value Encode(const NodeSelector& s) {
  yaml::Record r;
  r.Set("nodeSelectorTerms", list(s.NodeSelectorTerms));
  return r;
}

yaml::Value Encode(const PreferredSchedulingTerm& t) {
  yaml::Record r;
  r.Set("weight", t.Weight);
  r.Set("preference", Encode(t.Preference));
  return r;
}

yaml::Value Encode(const NodeAffinity& a) {
  yaml::Record r;
  setIfPresent(r, "requiredDuringSchedulingIgnoredDuringExecution", a.RequiredDuringSchedulingIgnoredDuringExecution);
  r.SetOmitEmpty("preferredDuringSchedulingIgnoredDuringExecution",
                 list(a.PreferredDuringSchedulingIgnoredDuringExecution));
  return r;
}

yaml::Value Encode(const PodAffinityTerm& t) {
  yaml::Record r;
  setIfPresent(r, "labelSelector", t.LabelSelector);
  r.SetOmitEmpty("namespaces", list(t.Namespaces));
  r.Set("topologyKey", t.TopologyKey);
  setIfPresent(r, "namespaceSelector", t.NamespaceSelector);
  r.SetOmitEmpty("matchLabelKeys", list(t.MatchLabelKeys));
  r.SetOmitEmpty("mismatchLabelKeys", list(t.MismatchLabelKeys));
  return r;
}

yaml::Value Encode(const WeightedPodAffinityTerm& t) {
  yaml::Record r;
  r.Set("weight", t.Weight);
  r.Set("podAffinityTerm", Encode(t.PodAffinityTerm));
  return r;
}

yaml::Value Encode(const PodAffinity& a) {
  yaml::Record r;
  r.SetOmitEmpty("requiredDuringSchedulingIgnoredDuringExecution",
                 list(a.RequiredDuringSchedulingIgnoredDuringExecution));
  r.SetOmitEmpty("preferredDuringSchedulingIgnoredDuringExecution",
                 list(a.PreferredDuringSchedulingIgnoredDuringExecution));
  return r;
}

yaml::Value Encode(const Affinity& a) {
  yaml::Record r;
  setIfPresent(r, "nodeAffinity", a.NodeAffinity);
  setIfPresent(r, "podAffinity", a.PodAffinity);
  setIfPresent(r, "podAntiAffinity", a.PodAntiAffinity);
  return r;
}

yaml::Value Encode(const TopologySpreadConstraint& c) {
  yaml::Record r;
  r.Set("maxSkew", c.MaxSkew);
  r.Set("topologyKey", c.TopologyKey);
  r.Set("whenUnsatisfiable", c.WhenUnsatisfiable);
  setIfPresent(r, "labelSelector", c.LabelSelector);
  setIfPresent(r, "minDomains", c.MinDomains);
  setIfPresent(r, "nodeAffinityPolicy", c.NodeAffinityPolicy);
  setIfPresent(r, "nodeTaintsPolicy", c.NodeTaintsPolicy);
  r.SetOmitEmpty("matchLabelKeys", list(c.MatchLabelKeys));
  return r;
}

yaml::Value Encode(const std::vector<Toleration>& items) { return list(items); }
yaml::Value Encode(const std::vector<TopologySpreadConstraint>& items) { return list(items); }

}  // namespace zelctl::scheduling

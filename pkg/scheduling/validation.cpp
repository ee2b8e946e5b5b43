/*
 * Collects the problems in a pod's tolerations, affinity and topology spread constraints. Each of
 * the three starts at its own entry function, which hands the parts to narrower checks together
 * with a path extended by the member's name or index, and appends what they return. The order of
 * the calls is therefore the order of the problems, and a bad entry in a list does not keep the
 * next ones from being checked. Node selector terms are reached from both required and preferred
 * node affinity, and pod affinity and anti-affinity share one check. No state is kept between
 * calls.
 */
#include "pkg/scheduling/validation.hpp"

#include <algorithm>
#include <map>
#include <set>
#include <unordered_set>

#include <fmt/format.h>

#include "platform/kube/label_selector.hpp"
#include "platform/kube/validation.hpp"
#include "platform/text/text.hpp"

namespace zelctl::scheduling {

namespace kube = platform::kube;
using kube::Append;
using kube::BadValue;
using kube::Forbidden;
using kube::Invalid;
using kube::NotSupported;
using kube::Required;

namespace {

bool contains(const std::vector<std::string>& list, const std::string& item) {
  return std::find(list.begin(), list.end(), item) != list.end();
}

// The whole toleration as a problem's value: its five members.
BadValue renderToleration(const Toleration& t) {
  // Doubled braces come out as single ones. Unset seconds print as null, which tells them from a
  // set 0.
  return BadValue::Rendered(fmt::format(
      "{{key: {}, operator: {}, value: {}, effect: {}, tolerationSeconds: {}}}", platform::text::Quote(t.Key),
      platform::text::Quote(t.Operator), platform::text::Quote(t.Value), platform::text::Quote(t.Effect),
      t.TolerationSeconds ? std::to_string(*t.TolerationSeconds) : std::string("null")));
}

// Node field selectors know one key, with the node-name rule for its values.
ErrorList validateNodeName(const std::string& name, const Path& path) {
  ErrorList errs;
  // One problem for each message, so a name that breaks several rules appears several times at the
  // same path.
  for (auto& msg : kube::IsDNS1123Subdomain(name)) errs.push_back(Invalid(path, name, std::move(msg)));
  return errs;
}

}  // namespace

// ---- tolerations ----

ErrorList validateTolerations(const std::vector<Toleration>& tolerations, const Path& path) {
  // The tests on one toleration are independent, so it can yield several problems: an empty key
  // with the operator "Foo" gives both the "must be Exists" problem and the unsupported operator
  // below.
  ErrorList errs;
  for (std::size_t i = 0; i < tolerations.size(); ++i) {
    const Toleration& t = tolerations[i];
    Path p = path.Index(i);
    if (!t.Key.empty()) Append(errs, kube::ValidateLabelName(t.Key, p.Child("key")));
    // An empty operator fails here too: it means Equal, and without a key only Exists is accepted.
    if (t.Key.empty() && t.Operator != "Exists") {
      errs.push_back(Invalid(p.Child("operator"), t.Operator,
                             "operator must be Exists when `key` is empty, which means \"match all values and all "
                             "keys\""));
    }
    // An empty effect, which stands for all effects, is not enough when seconds are set; it has to
    // be NoExecute itself. Seconds of 0 count as set.
    if (t.TolerationSeconds && t.Effect != "NoExecute") {
      errs.push_back(
          Invalid(p.Child("effect"), t.Effect, "effect must be 'NoExecute' when `tolerationSeconds` is set"));
    }
    if (t.Operator.empty() || t.Operator == "Equal") {
      // Several messages about the value are joined with ";" into a single problem, unlike the
      // node-name check, which makes one of each.
      if (auto msgs = kube::IsValidLabelValue(t.Value); !msgs.empty()) {
        errs.push_back(Invalid(p.Child("operator"), t.Value, platform::text::Join(msgs, ";")));
      }
    } else if (t.Operator == "Exists") {
      if (!t.Value.empty()) {
        errs.push_back(
            Invalid(p.Child("operator"), renderToleration(t), "value must be empty when `operator` is 'Exists'"));
      }
    } else {
      errs.push_back(NotSupported(p.Child("operator"), t.Operator, {"Equal", "Exists"}));
    }
    // Empty has to be skipped here, because validateTaintEffect itself refuses it.
    if (!t.Effect.empty()) Append(errs, validateTaintEffect(t.Effect, p.Child("effect")));
  }
  return errs;
}

// Compares the exact spelling and takes empty as unsupported, so a caller for whom empty is
// allowed must test that first.
ErrorList validateTaintEffect(const std::string& effect, const Path& path) {
  if (effect == "NoSchedule" || effect == "PreferNoSchedule" || effect == "NoExecute") return {};
  return {NotSupported(path, effect, {"NoSchedule", "PreferNoSchedule", "NoExecute"})};
}

// ---- affinity ----

ErrorList validateAffinity(const Affinity& affinity, const Path& path) {
  // Absent members are skipped, while present but empty ones are still checked. An empty
  // nodeAffinity or podAffinity yields no problem, since its lists have nothing to look at.
  ErrorList errs;
  if (affinity.NodeAffinity) Append(errs, validateNodeAffinity(*affinity.NodeAffinity, path.Child("nodeAffinity")));
  if (affinity.PodAffinity) Append(errs, validatePodAffinity(*affinity.PodAffinity, path.Child("podAffinity")));
  if (affinity.PodAntiAffinity) {
    Append(errs, validatePodAntiAffinity(*affinity.PodAntiAffinity, path.Child("podAntiAffinity")));
  }
  return errs;
}

ErrorList validateNodeAffinity(const NodeAffinity& nodeAffinity, const Path& path) {
  ErrorList errs;
  // The name is bound to the optional, so the condition asks whether a selector is present, not
  // whether it has terms. A present selector without terms goes on to validateNodeSelector and is
  // reported there.
  if (const auto& required = nodeAffinity.RequiredDuringSchedulingIgnoredDuringExecution) {
    Append(errs, validateNodeSelector(*required, path.Child("requiredDuringSchedulingIgnoredDuringExecution")));
  }
  if (const auto& preferred = nodeAffinity.PreferredDuringSchedulingIgnoredDuringExecution; !preferred.empty()) {
    Append(errs,
           validatePreferredSchedulingTerms(preferred, path.Child("preferredDuringSchedulingIgnoredDuringExecution")));
  }
  return errs;
}

ErrorList validateNodeSelector(const NodeSelector& selector, const Path& path) {
  Path terms = path.Child("nodeSelectorTerms");
  // The problem is placed on the list itself, as there is no entry to point at.
  if (selector.NodeSelectorTerms.empty()) return {Required(terms, "must have at least one node selector term")};
  ErrorList errs;
  for (std::size_t i = 0; i < selector.NodeSelectorTerms.size(); ++i) {
    Append(errs, validateNodeSelectorTerm(selector.NodeSelectorTerms[i], terms.Index(i)));
  }
  return errs;
}

// A term with both lists empty passes without a problem. Expressions on labels and on fields have
// the same type but different rules, hence the two checks.
ErrorList validateNodeSelectorTerm(const NodeSelectorTerm& term, const Path& path) {
  ErrorList errs;
  for (std::size_t j = 0; j < term.MatchExpressions.size(); ++j) {
    Append(errs, validateNodeSelectorRequirement(term.MatchExpressions[j], path.Child("matchExpressions").Index(j)));
  }
  for (std::size_t j = 0; j < term.MatchFields.size(); ++j) {
    Append(errs, validateNodeFieldSelectorRequirement(term.MatchFields[j], path.Child("matchFields").Index(j)));
  }
  return errs;
}

// The operator decides how many values are allowed: at least one for In and NotIn, none for Exists
// and DoesNotExist, exactly one for Gt and Lt. For example, Gt with two values is reported as
// Required on "values". The contents of the values are not looked at here.
ErrorList validateNodeSelectorRequirement(const NodeSelectorRequirement& requirement, const Path& path) {
  ErrorList errs;
  const std::string& op = requirement.Operator;
  std::size_t count = requirement.Values.size();
  if (op == "In" || op == "NotIn") {
    if (count == 0) {
      errs.push_back(Required(path.Child("values"), "must be specified when `operator` is 'In' or 'NotIn'"));
    }
  } else if (op == "Exists" || op == "DoesNotExist") {
    if (count > 0) {
      errs.push_back(
          Forbidden(path.Child("values"), "may not be specified when `operator` is 'Exists' or 'DoesNotExist'"));
    }
  } else if (op == "Gt" || op == "Lt") {
    if (count != 1) {
      errs.push_back(Required(path.Child("values"), "must be specified single value when `operator` is 'Lt' or 'Gt'"));
    }
  } else {
    errs.push_back(Invalid(path.Child("operator"), op, "not a valid selector operator"));
  }
  // Runs whatever the operator was, so a bad key is reported after a bad operator or value count.
  Append(errs, kube::ValidateLabelName(requirement.Key, path.Child("key")));
  return errs;
}

// Stricter than the label form: In and NotIn take exactly one value, and other operators are
// refused.
ErrorList validateNodeFieldSelectorRequirement(const NodeSelectorRequirement& requirement, const Path& path) {
  ErrorList errs;
  const std::string& op = requirement.Operator;
  if (op == "In" || op == "NotIn") {
    if (requirement.Values.size() != 1) {
      errs.push_back(Required(path.Child("values"),
                              "must be only one value when `operator` is 'In' or 'NotIn' for node field selector"));
    }
  } else {
    errs.push_back(Invalid(path.Child("operator"), op, "not a valid selector operator"));
  }
  // Names are checked even when the operator or the count was wrong. Two values under In give the
  // count problem first, then the problems of each name at its own index.
  if (requirement.Key == "metadata.name") {
    for (std::size_t i = 0; i < requirement.Values.size(); ++i) {
      Append(errs, validateNodeName(requirement.Values[i], path.Child("values").Index(i)));
    }
  } else {
    errs.push_back(Invalid(path.Child("key"), requirement.Key, "not a valid field selector key"));
  }
  return errs;
}

ErrorList validatePreferredSchedulingTerms(const std::vector<PreferredSchedulingTerm>& terms, const Path& path) {
  ErrorList errs;
  for (std::size_t i = 0; i < terms.size(); ++i) {
    Path entry = path.Index(i);
    // Both ends are included: 1 and 100 pass, 0 and 101 do not. A Weight left at its default of 0
    // is reported too.
    if (terms[i].Weight <= 0 || terms[i].Weight > 100) {
      errs.push_back(Invalid(entry.Child("weight"), terms[i].Weight, "must be in the range 1-100"));
    }
    Append(errs, validateNodeSelectorTerm(terms[i].Preference, entry.Child("preference")));
  }
  return errs;
}

// Required terms are reported before preferred ones. Empty lists need no test, as the loops over
// them add nothing.
ErrorList validatePodAffinity(const PodAffinity& podAffinity, const Path& path) {
  ErrorList errs = validatePodAffinityTerms(podAffinity.RequiredDuringSchedulingIgnoredDuringExecution,
                                            path.Child("requiredDuringSchedulingIgnoredDuringExecution"));
  Append(errs, validateWeightedPodAffinityTerms(podAffinity.PreferredDuringSchedulingIgnoredDuringExecution,
                                                path.Child("preferredDuringSchedulingIgnoredDuringExecution")));
  return errs;
}

// Both names are the same type, so the call needs no conversion; the path from the caller is what
// tells the two apart in the problems.
ErrorList validatePodAntiAffinity(const PodAntiAffinity& podAntiAffinity, const Path& path) {
  return validatePodAffinity(podAntiAffinity, path);
}

ErrorList validatePodAffinityTerms(const std::vector<PodAffinityTerm>& terms, const Path& path) {
  ErrorList errs;
  for (std::size_t i = 0; i < terms.size(); ++i) Append(errs, validatePodAffinityTerm(terms[i], path.Index(i)));
  return errs;
}

ErrorList validateWeightedPodAffinityTerms(const std::vector<WeightedPodAffinityTerm>& terms, const Path& path) {
  ErrorList errs;
  for (std::size_t i = 0; i < terms.size(); ++i) {
    Path entry = path.Index(i);
    if (terms[i].Weight <= 0 || terms[i].Weight > 100) {
      errs.push_back(Invalid(entry.Child("weight"), terms[i].Weight, "must be in the range 1-100"));
    }
    // The extra path step is needed because the term sits one level below its weight: a missing
    // topology key in entry 0 is reported at index 0, podAffinityTerm, topologyKey.
    Append(errs, validatePodAffinityTerm(terms[i].PodAffinityTerm, entry.Child("podAffinityTerm")));
  }
  return errs;
}

ErrorList validatePodAffinityTerm(const PodAffinityTerm& term, const Path& path) {
  ErrorList errs = validatePodAffinityTermSelector(term, path);
  for (const auto& name : term.Namespaces) {
    // The API reports these at "namespace", without a position.
    for (auto& msg : kube::IsDNS1123Label(name)) errs.push_back(Invalid(path.Child("namespace"), name, std::move(msg)));
  }
  // Gets the term's own path rather than a child, because it adds the names of both key lists
  // itself and reports some problems directly on the term.
  Append(errs, validateMatchLabelKeysAndMismatchLabelKeys(path, term.MatchLabelKeys, term.MismatchLabelKeys,
                                                          term.LabelSelector));
  if (term.TopologyKey.empty()) errs.push_back(Required(path.Child("topologyKey"), "can not be empty"));
  // Also runs for an empty key, right after that key was reported as Required.
  Append(errs, kube::ValidateLabelName(term.TopologyKey, path.Child("topologyKey")));
  return errs;
}

ErrorList validatePodAffinityTermSelector(const PodAffinityTerm& term, const Path& path) {
  // Spread constraints pass false for this option, so the same selector can be judged differently
  // in the two places.
  const kube::LabelSelectorValidationOptions options{.AllowInvalidLabelValueInSelector = true};
  ErrorList errs;
  if (term.LabelSelector) {
    Append(errs, kube::ValidateLabelSelector(*term.LabelSelector, options, path.Child("labelSelector")));
  }
  if (term.NamespaceSelector) {
    Append(errs, kube::ValidateLabelSelector(*term.NamespaceSelector, options, path.Child("namespaceSelector")));
  }
  return errs;
}

// Without keys there is nothing to check, whether or not a selector is given. With keys but no
// selector the whole list gets one problem and the keys themselves are not examined. A present but
// empty selector is enough to go on to them.
ErrorList validateLabelKeys(const Path& path, const std::vector<std::string>& labelKeys,
                            const std::optional<LabelSelector>& labelSelector) {
  if (labelKeys.empty()) return {};
  if (!labelSelector) return {Forbidden(path, "must not be specified when labelSelector is not set")};
  ErrorList errs;
  for (std::size_t i = 0; i < labelKeys.size(); ++i) {
    Append(errs, kube::ValidateLabelName(labelKeys[i], path.Index(i)));
  }
  return errs;
}

ErrorList validateMatchLabelKeysAndMismatchLabelKeys(const Path& path, const std::vector<std::string>& matchLabelKeys,
                                                     const std::vector<std::string>& mismatchLabelKeys,
                                                     const std::optional<LabelSelector>& labelSelector) {
  ErrorList errs = validateLabelKeys(path.Child("matchLabelKeys"), matchLabelKeys, labelSelector);
  Append(errs, validateLabelKeys(path.Child("mismatchLabelKeys"), mismatchLabelKeys, labelSelector));
  if (labelSelector) {
    // The API reports a key found in both at the term's own path followed
    // by the key's (last) position in matchLabelKeys.
    std::set<std::string> seen;
    // Labels go in first, so an expression with the same key as a label already counts as a second
    // appearance.
    for (const auto& [key, value] : labelSelector->MatchLabels) seen.insert(key);
    std::map<std::string, std::size_t> position;
    // A repeated key keeps its last index: [a, b, a] maps a to 2 and b to 1.
    for (std::size_t i = 0; i < matchLabelKeys.size(); ++i) position[matchLabelKeys[i]] = i;
    for (const auto& expression : labelSelector->MatchExpressions) {
      auto found = position.find(expression.Key);
      // Needs the key to have appeared earlier in the selector. With matchLabelKeys [app], a
      // single expression on app passes; if app is also in matchLabels, the problem is reported at
      // index 0.
      if (found != position.end() && seen.contains(expression.Key)) {
        errs.push_back(Invalid(path.Index(found->second), expression.Key,
                               "exists in both matchLabelKeys and labelSelector"));
      }
      // Must come after the test, otherwise each expression would count as its own earlier
      // appearance.
      seen.insert(expression.Key);
    }
  }
  // Independent of the selector, so it also runs when none is set. With matchLabelKeys [a, b] and
  // mismatchLabelKeys [b], the problem is at index 1 of matchLabelKeys.
  for (std::size_t j = 0; j < matchLabelKeys.size(); ++j) {
    if (contains(mismatchLabelKeys, matchLabelKeys[j])) {
      errs.push_back(Invalid(path.Child("matchLabelKeys").Index(j), matchLabelKeys[j],
                             "exists in both matchLabelKeys and mismatchLabelKeys"));
    }
  }
  return errs;
}

// ---- topology spread constraints ----

ErrorList validateTopologySpreadConstraints(const std::vector<TopologySpreadConstraint>& constraints,
                                            const Path& path) {
  ErrorList errs;
  // Worked out once before the loop, as it needs the whole list; repeated[i] belongs to
  // constraints[i].
  const std::vector<bool> repeated = laterConstraintsRepeatIt(constraints);
  for (std::size_t i = 0; i < constraints.size(); ++i) {
    const TopologySpreadConstraint& c = constraints[i];
    Path p = path.Index(i);
    Append(errs, validateMaxSkew(p.Child("maxSkew"), c.MaxSkew));
    Append(errs, validateTopologyKey(p.Child("topologyKey"), c.TopologyKey));
    Append(errs, validateWhenUnsatisfiable(p.Child("whenUnsatisfiable"), c.WhenUnsatisfiable));
    // The path step names two members at once, since it is the pair that must be unique and
    // neither member alone is at fault.
    Append(errs, validateSpreadConstraintNotRepeat(p.Child("{topologyKey, whenUnsatisfiable}"), c, repeated[i]));
    Append(errs, validateMinDomains(p.Child("minDomains"), c.MinDomains, c.WhenUnsatisfiable));
    Append(errs, validateNodeInclusionPolicy(p.Child("nodeAffinityPolicy"), c.NodeAffinityPolicy));
    Append(errs, validateNodeInclusionPolicy(p.Child("nodeTaintsPolicy"), c.NodeTaintsPolicy));
    Append(errs, validateMatchLabelKeysInTopologySpread(p.Child("matchLabelKeys"), c.MatchLabelKeys, c.LabelSelector));
    if (c.LabelSelector) {
      Append(errs, kube::ValidateLabelSelector(*c.LabelSelector, {.AllowInvalidLabelValueInSelector = false},
                                               p.Child("labelSelector")));
    }
  }
  return errs;
}

// MaxSkew starts at 0, so a constraint that never had it set is reported here.
ErrorList validateMaxSkew(const Path& path, std::int32_t maxSkew) {
  if (maxSkew > 0) return {};
  return {Invalid(path, maxSkew, "must be greater than zero")};
}

ErrorList validateTopologyKey(const Path& path, const std::string& topologyKey) {
  if (!topologyKey.empty()) return {};
  return {Required(path, "can not be empty")};
}

// Empty is refused as well; no default is assumed.
ErrorList validateWhenUnsatisfiable(const Path& path, const std::string& action) {
  if (action == "DoNotSchedule" || action == "ScheduleAnyway") return {};
  return {NotSupported(path, action, {"DoNotSchedule", "ScheduleAnyway"})};
}

// Walks from the end and remembers the pairs met so far, so a pair already present occurs later in
// the list. For the pairs A, B, A the result is true, false, false. The pairs are views into the
// constraints' strings, so nothing is copied, and the set is gone before the function returns.
std::vector<bool> laterConstraintsRepeatIt(std::span<const TopologySpreadConstraint> constraints) {
  using Pair = std::pair<std::string_view, std::string_view>;  // topology key, action
  // The standard library has no hash for std::pair. Mixing in shifted bits of the first hash makes
  // the order of the halves matter; a plain XOR would give 0 whenever both were equal. The set
  // still compares the pairs themselves, so a collision costs time but cannot mark a constraint
  // wrongly.
  struct PairHash {
    std::size_t operator()(const Pair& p) const {
      const std::size_t h = std::hash<std::string_view>{}(p.first);
      return h ^ (std::hash<std::string_view>{}(p.second) + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2));
    }
  };
  std::vector<bool> repeated(constraints.size());
  std::unordered_set<Pair, PairHash> later;
  later.reserve(constraints.size());
  // The index is unsigned, so it is tested before it is decremented: it runs from size - 1 down to
  // 0, and an empty list does not enter the loop.
  for (std::size_t i = constraints.size(); i-- > 0;) {
    // insert reports false in second when the pair was already there.
    repeated[i] = !later.insert(Pair{constraints[i].TopologyKey, constraints[i].WhenUnsatisfiable}).second;
  }
  return repeated;
}

// Since the flag looks ahead, the last of several equal constraints is the one not reported: three
// equal ones give problems at indexes 0 and 1.
ErrorList validateSpreadConstraintNotRepeat(const Path& path, const TopologySpreadConstraint& constraint,
                                            bool repeatedLater) {
  if (!repeatedLater) return {};
  // For zone and DoNotSchedule the value reads {zone, DoNotSchedule}.
  return {kube::Duplicate(path, fmt::format("{{{}, {}}}", constraint.TopologyKey, constraint.WhenUnsatisfiable))};
}

// Unset passes with whatever action. When set, the two tests are independent: 0 with
// ScheduleAnyway gives two problems on the same path.
ErrorList validateMinDomains(const Path& path, std::optional<std::int32_t> minDomains, const std::string& action) {
  if (!minDomains) return {};
  ErrorList errs;
  if (*minDomains <= 0) errs.push_back(Invalid(path, *minDomains, "must be greater than zero"));
  if (action != "DoNotSchedule") {
    errs.push_back(Invalid(path, *minDomains,
                           fmt::format("can only use minDomains if whenUnsatisfiable={}, not {}", "DoNotSchedule",
                                       action)));
  }
  return errs;
}

// Unset is accepted, but a policy that is present and empty is reported.
ErrorList validateNodeInclusionPolicy(const Path& path, const std::optional<std::string>& policy) {
  if (!policy || *policy == "Honor" || *policy == "Ignore") return {};
  return {NotSupported(path, *policy, {"Honor", "Ignore"})};
}

// Differs from validateLabelKeys in two ways: a missing selector is reported but the key names are
// still checked, and a single appearance of a key in the selector is enough for a problem.
ErrorList validateMatchLabelKeysInTopologySpread(const Path& path, const std::vector<std::string>& matchLabelKeys,
                                                 const std::optional<LabelSelector>& labelSelector) {
  if (matchLabelKeys.empty()) return {};
  ErrorList errs;
  std::set<std::string> selectorKeys;
  if (labelSelector) {
    for (const auto& [key, value] : labelSelector->MatchLabels) selectorKeys.insert(key);
    // Keys of labels and of expressions go into one set, as a clash with either is reported alike.
    for (const auto& expression : labelSelector->MatchExpressions) selectorKeys.insert(expression.Key);
  } else {
    errs.push_back(Forbidden(path, "must not be specified when labelSelector is not set"));
  }
  for (std::size_t j = 0; j < matchLabelKeys.size(); ++j) {
    const std::string& key = matchLabelKeys[j];
    Append(errs, kube::ValidateLabelName(key, path.Index(j)));
    // With matchLabelKeys [h, app] and app among the selector's labels, the problem is at index 1.
    // Without a selector the set is empty and this does not fire.
    if (selectorKeys.contains(key)) {
      errs.push_back(Invalid(path.Index(j), key, "exists in both matchLabelKeys and labelSelector"));
    }
  }
  return errs;
}

}  // namespace zelctl::scheduling

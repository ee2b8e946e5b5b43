#pragma once

#include <map>
#include <string>
#include <vector>

#include "platform/errors/errors.hpp"
#include "platform/kube/field.hpp"
#include "platform/yaml/convert.hpp"
#include "platform/yaml/value.hpp"

namespace zelctl::platform::kube {

// metav1.LabelSelectorRequirement: fields in the API's order.
struct LabelSelectorRequirement {
  std::string Key;
  std::string Operator;  // In, NotIn, Exists, DoesNotExist
  std::vector<std::string> Values;

  bool operator==(const LabelSelectorRequirement&) const = default;
};

// metav1.LabelSelector.
struct LabelSelector {
  std::map<std::string, std::string> MatchLabels;
  std::vector<LabelSelectorRequirement> MatchExpressions;

  bool operator==(const LabelSelector&) const = default;
};

// From and to the YAML tree by the API's member names; empty optional
// members are left out when writing ("key" and "operator" are always there).
errors::Result<void> Decode(const yaml::Decoder& d, LabelSelectorRequirement& out);
errors::Result<void> Decode(const yaml::Decoder& d, LabelSelector& out);
yaml::Value Encode(const LabelSelectorRequirement& requirement);
yaml::Value Encode(const LabelSelector& selector);

struct LabelSelectorValidationOptions {
  // Leave the values of match expressions untested.
  bool AllowInvalidLabelValueInSelector = false;
};

// The key by the qualified-name rule: one Invalid error per failed condition.
ErrorList ValidateLabelName(const std::string& name, const Path& path);

// Every key and value of labels (keys in ascending order), reported at path.
ErrorList ValidateLabels(const std::map<std::string, std::string>& labels, const Path& path);

// The operator, values and key of one match expression.
ErrorList ValidateLabelSelectorRequirement(const LabelSelectorRequirement& requirement,
                                           const LabelSelectorValidationOptions& options, const Path& path);

// matchLabels at path.matchLabels, then each expression at
// path.matchExpressions[i].
ErrorList ValidateLabelSelector(const LabelSelector& selector, const LabelSelectorValidationOptions& options,
                                const Path& path);

}  // namespace zelctl::platform::kube

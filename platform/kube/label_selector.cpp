/*
 * Converts label selectors to and from YAML and checks them against the API's rules. One field
 * table per struct serves both directions, so reading and writing share their member names.
 * Decoding does not validate: an unknown operator is decoded and only reported by the validators.
 * These work from the selector down to single keys and values, extend the path on the way and
 * collect errors instead of stopping at the first.
 */
#include "platform/kube/label_selector.hpp"

#include "platform/kube/validation.hpp"
#include "platform/yaml/fields.hpp"

namespace zelctl::platform::kube {
namespace {

constexpr auto kRequirementFields = yaml::FieldList(yaml::Required("key", &LabelSelectorRequirement::Key),
                                                    yaml::Required("operator", &LabelSelectorRequirement::Operator),
                                                    yaml::Optional("values", &LabelSelectorRequirement::Values));

constexpr auto kSelectorFields = yaml::FieldList(yaml::Optional("matchLabels", &LabelSelector::MatchLabels),
                                                 yaml::Optional("matchExpressions", &LabelSelector::MatchExpressions));

}  // namespace

errors::Result<void> Decode(const yaml::Decoder& d, LabelSelectorRequirement& out) {
  return kRequirementFields.Decode(d, out);
}
errors::Result<void> Decode(const yaml::Decoder& d, LabelSelector& out) { return kSelectorFields.Decode(d, out); }
yaml::Value Encode(const LabelSelectorRequirement& requirement) { return kRequirementFields.Encode(requirement); }
yaml::Value Encode(const LabelSelector& selector) { return kSelectorFields.Encode(selector); }

ErrorList ValidateLabelName(const std::string& name, const Path& path) {
  ErrorList errs;
  for (auto& msg : IsQualifiedName(name)) errs.push_back(Invalid(path, name, std::move(msg)));
  return errs;
}

ErrorList ValidateLabels(const std::map<std::string, std::string>& labels, const Path& path) {
  ErrorList errs;
  for (const auto& [key, value] : labels) {
    // Key and value errors share the path of the whole map; only the quoted text in the error
    // tells which entry is meant.
    Append(errs, ValidateLabelName(key, path));
    for (auto& msg : IsValidLabelValue(value)) errs.push_back(Invalid(path, value, std::move(msg)));
  }
  return errs;
}

ErrorList ValidateLabelSelectorRequirement(const LabelSelectorRequirement& requirement,
                                           const LabelSelectorValidationOptions& options, const Path& path) {
  ErrorList errs;
  const std::string& op = requirement.Operator;
  // Operators are matched exactly, so "in" ends in the last branch as invalid.
  if (op == "In" || op == "NotIn") {
    if (requirement.Values.empty()) {
      errs.push_back(Required(path.Child("values"), "must be specified when `operator` is 'In' or 'NotIn'"));
    }
  } else if (op == "Exists" || op == "DoesNotExist") {
    if (!requirement.Values.empty()) {
      errs.push_back(
          Forbidden(path.Child("values"), "may not be specified when `operator` is 'Exists' or 'DoesNotExist'"));
    }
  } else {
    errs.push_back(Invalid(path.Child("operator"), op, "not a valid selector operator"));
  }
  // Checked whatever the operator was, so a single requirement can report a bad operator, key and
  // values together, in that order.
  Append(errs, ValidateLabelName(requirement.Key, path.Child("key")));
  // The option lifts only the syntax check of values. The rules above on whether values may be
  // present still hold.
  if (!options.AllowInvalidLabelValueInSelector) {
    for (std::size_t i = 0; i < requirement.Values.size(); ++i) {
      const std::string& value = requirement.Values[i];
      for (auto& msg : IsValidLabelValue(value)) {
        errs.push_back(Invalid(path.Child("values").Index(i), value, std::move(msg)));
      }
    }
  }
  return errs;
}

ErrorList ValidateLabelSelector(const LabelSelector& selector, const LabelSelectorValidationOptions& options,
                                const Path& path) {
  // The options are not passed on here, so values in matchLabels are checked even when those of
  // expressions are not.
  ErrorList errs = ValidateLabels(selector.MatchLabels, path.Child("matchLabels"));
  for (std::size_t i = 0; i < selector.MatchExpressions.size(); ++i) {
    Append(errs, ValidateLabelSelectorRequirement(selector.MatchExpressions[i], options,
                                                  path.Child("matchExpressions").Index(i)));
  }
  return errs;
}

}  // namespace zelctl::platform::kube

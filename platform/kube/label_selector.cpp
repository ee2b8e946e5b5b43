#include "platform/kube/label_selector.hpp"

#include "platform/kube/validation.hpp"

namespace zelctl::platform::kube {

errors::Result<void> Decode(const yaml::Decoder& d, LabelSelectorRequirement& out) {
  return d.Fields().Field("key", out.Key).Field("operator", out.Operator).Field("values", out.Values).Done();
}

errors::Result<void> Decode(const yaml::Decoder& d, LabelSelector& out) {
  return d.Fields().Field("matchLabels", out.MatchLabels).Field("matchExpressions", out.MatchExpressions).Done();
}

yaml::Value Encode(const LabelSelectorRequirement& requirement) {
  yaml::Record r;
  r.Set("key", requirement.Key);
  r.Set("operator", requirement.Operator);
  r.SetOmitEmpty("values", yaml::EncodeSequence(requirement.Values));
  return r;
}

yaml::Value Encode(const LabelSelector& selector) {
  yaml::Record r;
  r.SetOmitEmpty("matchLabels", yaml::EncodeMap(selector.MatchLabels));
  r.SetOmitEmpty("matchExpressions", yaml::EncodeSequence(selector.MatchExpressions));
  return r;
}

ErrorList ValidateLabelName(const std::string& name, const Path& path) {
  ErrorList errs;
  for (auto& msg : IsQualifiedName(name)) errs.push_back(Invalid(path, name, std::move(msg)));
  return errs;
}

ErrorList ValidateLabels(const std::map<std::string, std::string>& labels, const Path& path) {
  ErrorList errs;
  for (const auto& [key, value] : labels) {
    Append(errs, ValidateLabelName(key, path));
    for (auto& msg : IsValidLabelValue(value)) errs.push_back(Invalid(path, value, std::move(msg)));
  }
  return errs;
}

ErrorList ValidateLabelSelectorRequirement(const LabelSelectorRequirement& requirement,
                                           const LabelSelectorValidationOptions& options, const Path& path) {
  ErrorList errs;
  const std::string& op = requirement.Operator;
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
  Append(errs, ValidateLabelName(requirement.Key, path.Child("key")));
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
  ErrorList errs = ValidateLabels(selector.MatchLabels, path.Child("matchLabels"));
  for (std::size_t i = 0; i < selector.MatchExpressions.size(); ++i) {
    Append(errs, ValidateLabelSelectorRequirement(selector.MatchExpressions[i], options,
                                                  path.Child("matchExpressions").Index(i)));
  }
  return errs;
}

}  // namespace zelctl::platform::kube

/*
 * Turns a YAML document into a JSON tree wrapped in an Object and reads the object's identity from
 * that tree. DecodeObject parses, converts with ToJSON and accepts only a mapping with a non-empty
 * kind. ToJSON and its helper for mappings call each other down the tree, and the first error ends
 * the conversion. The getters look values up on each call and store nothing.
 */
#include "platform/kube/object.hpp"

#include <cmath>

#include "platform/text/text.hpp"
#include "platform/yaml/reader.hpp"

namespace zelctl::platform::kube {

namespace {

// Gives "" for a missing key, for a non-object on the way and for a final value that is not a
// string. Callers cannot tell these apart: `kind: 5` counts as no kind.
std::string textAt(const nlohmann::json& object, std::initializer_list<std::string_view> path) {
  const nlohmann::json* node = &object;
  for (std::string_view key : path) {
    if (!node->is_object()) return "";
    auto it = node->find(key);
    if (it == node->end()) return "";
    node = &*it;
  }
  return node->is_string() ? node->get<std::string>() : "";
}

}  // namespace

// Replaces each pair of backticks and the text between them, so that "bad `abc` here" becomes "bad
// value here".
std::string WithoutQuotedValues(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size();) {
    std::size_t open = text.find('`', i);
    std::size_t close = open == std::string_view::npos ? open : text.find('`', open + 1);
    // Also true when no backtick is left, as close then copies open. An unpaired backtick stays in
    // the text: "`a` `b" gives "value `b".
    if (close == std::string_view::npos) {
      out.append(text.substr(i));
      break;
    }
    out.append(text.substr(i, open - i));
    out.append("value");
    i = close + 1;
  }
  return out;
}

namespace {

// nlohmann::json stores any bytes and throws only when dumped, so bad text is refused here, where
// it can still be returned as an error.
errors::Result<void> checkText(const std::string& s) {
  if (!text::ValidUTF8(s)) return errors::Unexpected("yaml: invalid UTF-8 in the document");
  return {};
}

errors::Result<nlohmann::json> mapping(const auto& entries) {
  nlohmann::json out = nlohmann::json::object();
  for (const auto& [key, item] : entries) {
    if (auto ok = checkText(key); !ok) return errors::Unexpected(ok.error());
    auto converted = ToJSON(item);
    if (!converted) return converted;
    // Members end up sorted by key, not in document order, and a repeated key would replace the
    // earlier value.
    out[key] = std::move(*converted);
  }
  return out;
}

}  // namespace

std::string Object::GetAPIVersion() const { return textAt(content_, {"apiVersion"}); }
std::string Object::GetKind() const { return textAt(content_, {"kind"}); }
std::string Object::GetName() const { return textAt(content_, {"metadata", "name"}); }
std::string Object::GetNamespace() const { return textAt(content_, {"metadata", "namespace"}); }

GroupVersionKind Object::GetGroupVersionKind() const {
  auto [group, version] = ParseGroupVersion(GetAPIVersion());
  return {std::move(group), std::move(version), GetKind()};
}

std::pair<std::string, std::string> ParseGroupVersion(std::string_view apiVersion) {
  // Splits at the first slash: "apps/v1" gives {"apps", "v1"}, and "v1" gives an empty group.
  std::size_t slash = apiVersion.find('/');
  if (slash == std::string_view::npos) return {"", std::string(apiVersion)};
  return {std::string(apiVersion.substr(0, slash)), std::string(apiVersion.substr(slash + 1))};
}

errors::Result<nlohmann::json> ToJSON(const yaml::Value& value) {
  switch (value.kind()) {
    case yaml::Kind::Null:
      return nlohmann::json(nullptr);
    case yaml::Kind::Bool:
      return nlohmann::json(value.AsBool());
    case yaml::Kind::Int:
      return nlohmann::json(value.AsInt());
    case yaml::Kind::Float: {
      double d = value.AsFloat();
      // JSON has no NaN or infinity, and nlohmann::json would write them as null without an error.
      if (std::isnan(d)) return errors::Unexpected("json: unsupported value: NaN");
      if (std::isinf(d)) return errors::Unexpected(d > 0 ? "json: unsupported value: +Inf" : "json: unsupported value: -Inf");
      return nlohmann::json(d);
    }
    case yaml::Kind::String:
      if (auto ok = checkText(value.AsString()); !ok) return errors::Unexpected(ok.error());
      return nlohmann::json(value.AsString());
    case yaml::Kind::Sequence: {
      nlohmann::json out = nlohmann::json::array();
      for (const auto& item : value.AsSequence()) {
        auto converted = ToJSON(item);
        if (!converted) return converted;
        out.push_back(std::move(*converted));
      }
      return out;
    }
    case yaml::Kind::Record:
      return mapping(value.AsRecord());
    case yaml::Kind::Map:
      return mapping(value.AsMap());
  }
  return nlohmann::json(nullptr);
}

errors::Result<Object> DecodeObject(std::string_view document) {
  auto parsed = yaml::Parse(document);
  // Parser messages can quote the document, so quoted values are taken out. ToJSON's messages are
  // fixed texts and pass unchanged.
  if (!parsed) return errors::Unexpected(WithoutQuotedValues(parsed.error().Text()));
  auto json = ToJSON(*parsed);
  if (!json) return errors::Unexpected(json.error());
  // Null is let through and becomes an empty object below, so such a document is reported as
  // lacking a kind, not as a wrong type.
  if (!json->is_object() && !json->is_null()) {
    return errors::Unexpected(std::string("cannot unmarshal ") + json->type_name() + " into an object");
  }
  Object object(json->is_null() ? nlohmann::json::object() : std::move(*json));
  if (object.GetKind().empty()) return errors::Unexpected("Object 'Kind' is missing");
  return object;
}

}  // namespace zelctl::platform::kube

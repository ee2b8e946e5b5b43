#pragma once

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "platform/errors/errors.hpp"
#include "platform/yaml/value.hpp"

namespace zelctl::platform::kube {

struct GroupKind {
  std::string group;
  std::string kind;
  bool operator==(const GroupKind&) const = default;
};

struct GroupVersionKind {
  std::string group;
  std::string version;
  std::string kind;
  GroupKind GetGroupKind() const { return {group, kind}; }
  bool operator==(const GroupVersionKind&) const = default;
};

struct GroupVersionResource {
  std::string group;
  std::string version;
  std::string resource;
  bool operator==(const GroupVersionResource&) const = default;
};

// An object of any kind, held as its JSON tree.
class Object {
 public:
  Object() : content_(nlohmann::json::object()) {}
  explicit Object(nlohmann::json content) : content_(std::move(content)) {}

  const nlohmann::json& Content() const { return content_; }
  nlohmann::json& Content() { return content_; }

  // The fields every object has; "" when missing or not a text.
  std::string GetAPIVersion() const;
  std::string GetKind() const;
  std::string GetName() const;
  std::string GetNamespace() const;
  // The group and version of apiVersion ("v1" is the core group "").
  GroupVersionKind GetGroupVersionKind() const;

 private:
  nlohmann::json content_;
};

// "apps/v1" -> {"apps", "v1"}; "v1" -> {"", "v1"}.
std::pair<std::string, std::string> ParseGroupVersion(std::string_view apiVersion);

// A YAML value as JSON. Fails on numbers JSON cannot hold ("json:
// unsupported value: NaN") and on text that is not valid UTF-8.
errors::Result<nlohmann::json> ToJSON(const yaml::Value& value);

// A YAML reader's error text with the scalars it quotes between backquotes
// replaced by "value": kubeconfigs and manifests hold secrets.
std::string WithoutQuotedValues(std::string_view text);

// One YAML (or JSON) document decoded into an object. The document must be
// a mapping with a kind ("Object 'Kind' is missing"). Failures never show
// the document's content: it may be a Secret.
errors::Result<Object> DecodeObject(std::string_view document);

}  // namespace zelctl::platform::kube

#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/errors/errors.hpp"
#include "platform/yaml/convert.hpp"
#include "platform/yaml/value.hpp"

// The Helmfile document (state file): the records the manifest generator
// builds and the engine loads. Member names are the document's keys; Encode
// writes the keys in member order and leaves out empty optional ones.
namespace zelctl::platform::helmfile {

// A chart repository: an HTTP(S) Helm repository or, with oci set, an OCI
// registry location given without a scheme ("registry.example.com/charts").
struct Repository {
  std::string name;
  std::string url;
  std::string caFile;
  std::string username;
  std::string password;
  std::string registryConfig;
  bool oci = false;

  bool operator==(const Repository&) const = default;
};

// Settings applied to every release that does not set its own.
struct HelmDefaults {
  std::string kubeContext;
  std::vector<std::string> args;  // extra arguments for helm upgrade
  bool verify = false;
  bool wait = false;
  bool waitForJobs = false;
  std::int64_t timeout = 0;  // seconds; 0 leaves Helm's own default
  bool force = false;
  bool atomic = false;
  bool cleanupOnFail = false;
  std::optional<bool> createNamespace;  // unset means true
  bool deleteWait = false;
  std::int64_t deleteTimeout = 0;  // seconds

  // True while every field holds its zero value: the record is then left
  // out of the document.
  bool IsEmpty() const;
  bool operator==(const HelmDefaults&) const = default;
};

// One --set: the value is a scalar, given to Helm as written; Helm's --set
// parser decides its type, so 'false' and false both reach the chart as false.
struct SetValue {
  std::string name;
  yaml::Value value;

  bool operator==(const SetValue&) const = default;
};

struct Release {
  std::string chart;  // "<repository>/<chart>", a local path, or oci://...
  std::string version;
  std::optional<std::int64_t> timeout;  // seconds
  std::optional<bool> installed;        // unset means true
  std::optional<bool> atomic;
  std::vector<std::string> needs;  // "name" or "namespace/name"
  std::string name;
  std::string namespace_;  // the key "namespace"
  // Each entry is a mapping (an inline values document) or a text (the path
  // of a values file).
  std::vector<yaml::Value> values;
  std::vector<SetValue> set;
  // Labels of the document, for people reading it; they are not given to
  // Helm (owner labels reach Helm through the sync arguments).
  std::map<std::string, std::string> labels;
  std::optional<bool> wait;
  std::optional<bool> waitForJobs;
  std::optional<bool> createNamespace;

  bool operator==(const Release&) const = default;
};

struct Document {
  std::vector<Repository> repositories;
  HelmDefaults helmDefaults;
  std::map<std::string, std::string> commonLabels;
  std::vector<Release> releases;
  // Release templates are not applied by this engine (a release that merges
  // one in with "<<" is refused); the mapping is kept as read and always
  // written, as an empty mapping by default.
  yaml::Value templates = yaml::Map{};

  bool operator==(const Document&) const = default;
};

// ---- conversion to and from the value tree ----
yaml::Value Encode(const Repository& repository);
yaml::Value Encode(const HelmDefaults& defaults);
yaml::Value Encode(const SetValue& set);
yaml::Value Encode(const Release& release);
yaml::Value Encode(const Document& document);

// Decoding rejects keys the engine does not know, so that a document never
// silently means less than its author wrote:
//   "releases[0]: unsupported key \"hooks\""
errors::Result<void> Decode(const yaml::Decoder& d, Repository& out);
errors::Result<void> Decode(const yaml::Decoder& d, HelmDefaults& out);
errors::Result<void> Decode(const yaml::Decoder& d, SetValue& out);
errors::Result<void> Decode(const yaml::Decoder& d, Release& out);
errors::Result<void> Decode(const yaml::Decoder& d, Document& out);

// Reads a document from YAML text: parses it, renders the environment
// templates in its texts (see template.hpp) and decodes it. name is used in
// error texts ("failed to load <name>: ...").
errors::Result<Document> ParseDocument(std::string_view text, std::string_view name);

}  // namespace zelctl::platform::helmfile

/*
 * Converts the document's records to and from the YAML value tree and loads whole documents from
 * text. Each record type has one field table that serves both directions, so a key added there is
 * both written and accepted. ParseDocument parses the text, renders the environment templates
 * inside the tree and only then decodes it. Rendering has to come first, so that the decoders
 * check and store the final texts. Failures at each stage come back as errors that carry the
 * document's name.
 */
#include "platform/helmfile/document.hpp"

#include <fmt/format.h>

#include "platform/helmfile/template.hpp"
#include "platform/yaml/fields.hpp"
#include "platform/yaml/reader.hpp"

namespace zelctl::platform::helmfile {
namespace {

// Each record's keys, in the order they are written. Optional keys are left
// out when empty, Required ones always written; helmDefaults is left out
// until one of its fields is set, and then written with its flags.

constexpr auto kRepositoryFields = yaml::FieldList(
    yaml::Optional("name", &Repository::name), yaml::Optional("url", &Repository::url),
    yaml::Optional("caFile", &Repository::caFile), yaml::Optional("username", &Repository::username),
    yaml::Optional("password", &Repository::password), yaml::Optional("registryConfig", &Repository::registryConfig),
    yaml::Optional("oci", &Repository::oci));

// The plain flags and numbers are Required, so a document that sets only timeouts also spells out
// "wait: false" and the rest. createNamespace stays Optional because unset has a meaning of its
// own, which writing false would change.
constexpr auto kHelmDefaultsFields = yaml::FieldList(
    yaml::Optional("kubeContext", &HelmDefaults::kubeContext), yaml::Optional("args", &HelmDefaults::args),
    yaml::Required("verify", &HelmDefaults::verify), yaml::Required("wait", &HelmDefaults::wait),
    yaml::Required("waitForJobs", &HelmDefaults::waitForJobs), yaml::Required("timeout", &HelmDefaults::timeout),
    yaml::Required("force", &HelmDefaults::force), yaml::Required("atomic", &HelmDefaults::atomic),
    yaml::Required("cleanupOnFail", &HelmDefaults::cleanupOnFail),
    yaml::Optional("createNamespace", &HelmDefaults::createNamespace),
    yaml::Required("deleteWait", &HelmDefaults::deleteWait),
    yaml::Required("deleteTimeout", &HelmDefaults::deleteTimeout));

// An empty or null value drops the key, while false and "0" are real values and are written.
constexpr auto kSetValueFields =
    yaml::FieldList(yaml::Optional("name", &SetValue::name), yaml::Optional("value", &SetValue::value));

// The order here is the key order of a written release, which the encoding test pins down. The
// member is called namespace_ because the bare word is reserved in C++.
constexpr auto kReleaseFields = yaml::FieldList(
    yaml::Optional("chart", &Release::chart), yaml::Optional("version", &Release::version),
    yaml::Optional("timeout", &Release::timeout), yaml::Optional("installed", &Release::installed),
    yaml::Optional("atomic", &Release::atomic), yaml::Optional("needs", &Release::needs),
    yaml::Optional("name", &Release::name), yaml::Optional("namespace", &Release::namespace_),
    yaml::Optional("values", &Release::values), yaml::Optional("set", &Release::set),
    yaml::Optional("labels", &Release::labels), yaml::Optional("wait", &Release::wait),
    yaml::Optional("waitForJobs", &Release::waitForJobs),
    yaml::Optional("createNamespace", &Release::createNamespace));

constexpr auto kDocumentFields = yaml::FieldList(
    yaml::Optional("repositories", &Document::repositories), yaml::Optional("helmDefaults", &Document::helmDefaults),
    yaml::Optional("commonLabels", &Document::commonLabels), yaml::Optional("releases", &Document::releases),
    yaml::Required("templates", &Document::templates));

}  // namespace

// Comparing with a default-constructed record covers fields added later without a change here. An
// explicit createNamespace counts as set, even when it is true.
bool HelmDefaults::IsEmpty() const { return *this == HelmDefaults{}; }

yaml::Value Encode(const Repository& repository) { return kRepositoryFields.Encode(repository); }
yaml::Value Encode(const HelmDefaults& defaults) { return kHelmDefaultsFields.Encode(defaults); }
yaml::Value Encode(const SetValue& set) { return kSetValueFields.Encode(set); }
yaml::Value Encode(const Release& release) { return kReleaseFields.Encode(release); }
yaml::Value Encode(const Document& document) { return kDocumentFields.Encode(document); }

errors::Result<void> Decode(const yaml::Decoder& d, Repository& out) { return kRepositoryFields.DecodeStrict(d, out); }
errors::Result<void> Decode(const yaml::Decoder& d, HelmDefaults& out) {
  return kHelmDefaultsFields.DecodeStrict(d, out);
}

errors::Result<void> Decode(const yaml::Decoder& d, SetValue& out) {
  if (auto r = kSetValueFields.DecodeStrict(d, out); !r) return r;
  // Refuses lists and mappings: "value: [1]" gives "cannot decode list into scalar" with the path
  // of the value. Null passes this check and is turned into the empty text below.
  if (!out.value.IsScalar()) return errors::Unexpected(d.Member("value").Mismatch("scalar"));
  // A set value without a value sets the empty text (never Helm's null,
  // which would remove the chart's own value).
  if (out.value.IsNull()) out.value = "";
  return {};
}

errors::Result<void> Decode(const yaml::Decoder& d, Release& out) {
  if (auto r = kReleaseFields.DecodeStrict(d, out); !r) return r;
  for (size_t i = 0; i < out.values.size(); ++i) {
    const yaml::Value& entry = out.values[i];
    // Checked here because the values field takes a value of whatever kind; an entry such as 3
    // would otherwise be stored. The index in the message counts from 0.
    if (!entry.IsMapping() && !entry.IsString()) {
      return errors::Unexpected(fmt::format("{}.values[{}]: a values entry must be a mapping or a file path",
                                            d.path(), i));
    }
  }
  return {};
}

errors::Result<void> Decode(const yaml::Decoder& d, Document& out) { return kDocumentFields.DecodeStrict(d, out); }

errors::Result<Document> ParseDocument(std::string_view text, std::string_view name) {
  auto tree = yaml::Parse(text);
  if (!tree) return errors::Unexpected(errors::Wrap(fmt::format("failed to parse {}", name), tree.error()));
  // A null tree passes, skips rendering and goes straight on to decoding. A list at the top level
  // is refused here.
  if (!tree->IsNull() && !tree->IsMapping()) {
    return errors::Unexpected(fmt::format("failed to load {}: the document is not a mapping", name));
  }
  // Release templates may hold actions meant for another engine; they are
  // not used here, so they are not rendered either.
  if (tree->IsMapping()) {
    EnvLookup env = ProcessEnv();
    auto renderMember = [&](const std::string& key, yaml::Value& value) -> errors::Result<void> {
      // The templates member keeps its text as read, even where that looks like an action.
      if (key == "templates") return {};
      // The key starts the path used in error texts, as in "releases[0].set[0].value".
      return RenderTree(value, env, key);
    };
    // A mapping may be held as a Map or as a Record, each with its own accessor. Both loops change
    // the values in place through references, so decoding sees the rendered texts.
    if (tree->IsMap()) {
      for (auto& [key, value] : tree->AsMap()) {
        if (auto r = renderMember(key, value); !r) return errors::Unexpected(errors::Wrap(name, r.error()));
      }
    } else {
      for (auto& [key, value] : tree->AsRecord()) {
        if (auto r = renderMember(key, value); !r) return errors::Unexpected(errors::Wrap(name, r.error()));
      }
    }
  }
  Document document;
  // Strict decoding reports unknown keys here, after rendering, so a document with both faults
  // shows the template error.
  if (auto r = yaml::DecodeValue(*tree, document); !r) {
    return errors::Unexpected(errors::Wrap(fmt::format("failed to load {}", name), r.error()));
  }
  return document;
}

}  // namespace zelctl::platform::helmfile

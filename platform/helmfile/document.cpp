#include "platform/helmfile/document.hpp"

#include <fmt/format.h>

#include "platform/helmfile/template.hpp"
#include "platform/yaml/reader.hpp"

namespace zelctl::platform::helmfile {
namespace {

yaml::Value labelsValue(const std::map<std::string, std::string>& labels) { return yaml::EncodeMap(labels); }

void setOptional(yaml::Record& r, const char* key, const std::optional<bool>& v) {
  if (v) r.Set(key, *v);
}

}  // namespace

bool HelmDefaults::IsEmpty() const { return *this == HelmDefaults{}; }

yaml::Value Encode(const Repository& repository) {
  yaml::Record r;
  r.SetOmitEmpty("name", repository.name);
  r.SetOmitEmpty("url", repository.url);
  r.SetOmitEmpty("caFile", repository.caFile);
  r.SetOmitEmpty("username", repository.username);
  r.SetOmitEmpty("password", repository.password);
  r.SetOmitEmpty("registryConfig", repository.registryConfig);
  r.SetOmitEmpty("oci", repository.oci);
  return r;
}

yaml::Value Encode(const HelmDefaults& defaults) {
  yaml::Record r;
  r.SetOmitEmpty("kubeContext", defaults.kubeContext);
  r.SetOmitEmpty("args", yaml::EncodeSequence(defaults.args));
  r.Set("verify", defaults.verify);
  r.Set("wait", defaults.wait);
  r.Set("waitForJobs", defaults.waitForJobs);
  r.Set("timeout", defaults.timeout);
  r.Set("force", defaults.force);
  r.Set("atomic", defaults.atomic);
  r.Set("cleanupOnFail", defaults.cleanupOnFail);
  setOptional(r, "createNamespace", defaults.createNamespace);
  r.Set("deleteWait", defaults.deleteWait);
  r.Set("deleteTimeout", defaults.deleteTimeout);
  return r;
}

yaml::Value Encode(const SetValue& set) {
  yaml::Record r;
  r.SetOmitEmpty("name", set.name);
  // The value is a text: only the empty text is left out ('false' is kept).
  if (!set.value.IsNull() && !(set.value.IsString() && set.value.AsString().empty())) r.Set("value", set.value);
  return r;
}

yaml::Value Encode(const Release& release) {
  yaml::Record r;
  r.SetOmitEmpty("chart", release.chart);
  r.SetOmitEmpty("version", release.version);
  if (release.timeout) r.Set("timeout", *release.timeout);
  setOptional(r, "installed", release.installed);
  setOptional(r, "atomic", release.atomic);
  r.SetOmitEmpty("needs", yaml::EncodeSequence(release.needs));
  r.SetOmitEmpty("name", release.name);
  r.SetOmitEmpty("namespace", release.namespace_);
  r.SetOmitEmpty("values", yaml::EncodeSequence(release.values));
  r.SetOmitEmpty("set", yaml::EncodeSequence(release.set));
  r.SetOmitEmpty("labels", labelsValue(release.labels));
  setOptional(r, "wait", release.wait);
  setOptional(r, "waitForJobs", release.waitForJobs);
  setOptional(r, "createNamespace", release.createNamespace);
  return r;
}

yaml::Value Encode(const Document& document) {
  yaml::Record r;
  r.SetOmitEmpty("repositories", yaml::EncodeSequence(document.repositories));
  if (!document.helmDefaults.IsEmpty()) r.Set("helmDefaults", Encode(document.helmDefaults));
  r.SetOmitEmpty("commonLabels", labelsValue(document.commonLabels));
  r.SetOmitEmpty("releases", yaml::EncodeSequence(document.releases));
  r.Set("templates", document.templates.IsNull() ? yaml::Value(yaml::Map{}) : document.templates);
  return r;
}

errors::Result<void> Decode(const yaml::Decoder& d, Repository& out) {
  return d.Fields()
      .Field("name", out.name)
      .Field("url", out.url)
      .Field("caFile", out.caFile)
      .Field("username", out.username)
      .Field("password", out.password)
      .Field("registryConfig", out.registryConfig)
      .Field("oci", out.oci)
      .DoneStrict();
}

errors::Result<void> Decode(const yaml::Decoder& d, HelmDefaults& out) {
  return d.Fields()
      .Field("kubeContext", out.kubeContext)
      .Field("args", out.args)
      .Field("verify", out.verify)
      .Field("wait", out.wait)
      .Field("waitForJobs", out.waitForJobs)
      .Field("timeout", out.timeout)
      .Field("force", out.force)
      .Field("atomic", out.atomic)
      .Field("cleanupOnFail", out.cleanupOnFail)
      .Field("createNamespace", out.createNamespace)
      .Field("deleteWait", out.deleteWait)
      .Field("deleteTimeout", out.deleteTimeout)
      .DoneStrict();
}

errors::Result<void> Decode(const yaml::Decoder& d, SetValue& out) {
  if (auto r = d.Fields().Field("name", out.name).Allow("value").DoneStrict(); !r) return r;
  yaml::Decoder value = d.Member("value");
  if (!value.value().IsScalar()) return errors::Unexpected(value.Mismatch("scalar"));
  // A set value without a value sets the empty text (never Helm's null,
  // which would remove the chart's own value).
  out.value = value.value().IsNull() ? yaml::Value("") : value.value();
  return {};
}

errors::Result<void> Decode(const yaml::Decoder& d, Release& out) {
  auto r = d.Fields()
               .Field("chart", out.chart)
               .Field("version", out.version)
               .Field("timeout", out.timeout)
               .Field("installed", out.installed)
               .Field("atomic", out.atomic)
               .Field("needs", out.needs)
               .Field("name", out.name)
               .Field("namespace", out.namespace_)
               .Field("values", out.values)
               .Field("set", out.set)
               .Field("labels", out.labels)
               .Field("wait", out.wait)
               .Field("waitForJobs", out.waitForJobs)
               .Field("createNamespace", out.createNamespace)
               .DoneStrict();
  if (!r) return r;
  for (size_t i = 0; i < out.values.size(); ++i) {
    const yaml::Value& entry = out.values[i];
    if (!entry.IsMapping() && !entry.IsString()) {
      return errors::Unexpected(fmt::format("{}.values[{}]: a values entry must be a mapping or a file path",
                                            d.path(), i));
    }
  }
  return {};
}

errors::Result<void> Decode(const yaml::Decoder& d, Document& out) {
  return d.Fields()
      .Field("repositories", out.repositories)
      .Field("helmDefaults", out.helmDefaults)
      .Field("commonLabels", out.commonLabels)
      .Field("releases", out.releases)
      .Field("templates", out.templates)
      .DoneStrict();
}

errors::Result<Document> ParseDocument(std::string_view text, std::string_view name) {
  auto tree = yaml::Parse(text);
  if (!tree) return errors::Unexpected(errors::Wrap(fmt::format("failed to parse {}", name), tree.error()));
  if (!tree->IsNull() && !tree->IsMapping()) {
    return errors::Unexpected(fmt::format("failed to load {}: the document is not a mapping", name));
  }
  // Release templates may hold actions meant for another engine; they are
  // not used here, so they are not rendered either.
  if (tree->IsMapping()) {
    EnvLookup env = ProcessEnv();
    auto renderMember = [&](const std::string& key, yaml::Value& value) -> errors::Result<void> {
      if (key == "templates") return {};
      return RenderTree(value, env, key);
    };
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
  if (auto r = yaml::DecodeValue(*tree, document); !r) {
    return errors::Unexpected(errors::Wrap(fmt::format("failed to load {}", name), r.error()));
  }
  return document;
}

}  // namespace zelctl::platform::helmfile

/*
 * Builds a client for one cluster from a kubeconfig and applies manifests through it. New gathers
 * the options, loads the configuration, connects and runs discovery once; the mapper made from
 * that answer serves every later Apply and is not refreshed here. Apply passes each scanned object
 * to applyObject, which looks up its resource, tries to create it and turns to a patch only when
 * the object already exists. Failures travel back as results, with kind and name added on the way.
 */
#include "pkg/kubernetes/client.hpp"

#include <sys/stat.h>

#include <cerrno>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "pkg/kubernetes/object_scanner.hpp"
#include "platform/kube/rest_config.hpp"
#include "platform/kube/status.hpp"
#include "platform/text/text.hpp"

namespace zelctl::kubernetes {

namespace kube = platform::kube;

// The closure keeps its own path and copies it on each call, so one option can be used for several
// configurations.
Option WithKubeConfigPath(std::string path) {
  return [path = std::move(path)](Config& config) { config.Kubeconfig = path; };
}

Option WithKubeContext(std::string name) {
  return [name = std::move(name)](Config& config) { config.Kubecontext = name; };
}

namespace {

// Both forms are kept because New connects with rest but still needs the context names from raw.
struct Loaded {
  kube::Config raw;
  kube::RestConfig rest;
};

errors::Result<Loaded> load(const context::Context& ctx, const Config& config) {
  kube::LoadingRules rules = kube::DefaultLoadingRules();
  if (!config.Kubeconfig.empty()) {
    rules.explicit_path = config.Kubeconfig;
    // Examined first: a path that cannot be examined is not loaded at all.
    struct stat st {};
    // The errno of stat goes into the error, which lets New tell a missing file from other
    // failures.
    if (::stat(config.Kubeconfig.c_str(), &st) != 0) {
      return errors::Unexpected(platform::text::PathError("stat", config.Kubeconfig, errno));
    }
  }
  auto raw = kube::Load(rules);
  if (!raw) return errors::Unexpected(raw.error());
  auto rest = kube::BuildRestConfig(*raw, {config.Kubecontext}, ctx);
  if (!rest) return errors::Unexpected(rest.error());
  return Loaded{std::move(*raw), std::move(*rest)};
}

}  // namespace

errors::Result<std::shared_ptr<Client>> New(const context::Context& ctx, const std::vector<Option>& options) {
  Config config;
  // Options run in order, so the last one to set a field wins.
  for (const auto& option : options) option(config);

  auto loaded = load(ctx, config);
  if (!loaded) {
    // Only ENOENT gets its own message; any other cause, such as a file without read permission,
    // is reduced to the general one below.
    if (platform::text::ErrnoOf(loaded.error()) == ENOENT) return errors::Unexpected("kubeconfig does not exist");
    return errors::Unexpected("failed to load kubeconfig");
  }

  auto rest = kube::RestClient::New(loaded->rest);
  if (!rest) return errors::Unexpected(rest.error());
  // The constructor is private and New is a friend, so a plain new works here where make_shared
  // could not reach it.
  std::shared_ptr<Client> client(new Client());
  client->dynamic_ = std::make_shared<kube::DynamicClient>(*rest);
  auto discovered = kube::Discover(ctx, **rest);
  if (!discovered) return errors::Unexpected(discovered.error());
  client->mapper_ = std::make_shared<kube::RESTMapper>(std::move(discovered->groups));

  client->currentClusterContext_ =
      config.Kubecontext.empty() ? loaded->raw.current_context : config.Kubecontext;
  // Moves the contexts out of loaded, so they must not be read from it after this line.
  client->clusterContexts_ = std::move(loaded->raw.contexts);
  return client;
}

// The map is ordered by key, so the names come out sorted, not in the order of the file.
std::vector<std::string> Client::ListAvailableContexts() const {
  std::vector<std::string> names;
  names.reserve(clusterContexts_.size());
  for (const auto& [name, context] : clusterContexts_) names.push_back(name);
  return names;
}

errors::Result<void> Client::Apply(const context::Context& ctx, std::istream& reader) {
  return ObjectScanner(reader).ForEach(
      ctx, [this](const context::Context& c, const kube::Object& object) { return applyObject(c, object); });
}

errors::Result<void> Client::applyObject(const context::Context& ctx, const kube::Object& object) {
  const std::string kind = object.GetKind();
  const std::string name = object.GetName();
  auto mapping = mapper_->Mapping(object.GetGroupVersionKind().GetGroupKind());
  if (!mapping) {
    return errors::Unexpected(fmt::format("error creating REST mapping for {} {}: {}", kind, name, mapping.error().Text()));
  }
  // For a kind that is not namespaced, a namespace written in the manifest is ignored and an empty
  // one is sent.
  const std::string ns = mapping->namespaced ? object.GetNamespace() : "";

  auto created = dynamic_->Create(ctx, mapping->resource, ns, object);
  if (created) return {};
  // Only "already exists" leads on to the patch; any other refusal ends here, so a rejected object
  // is not sent a second time.
  if (!kube::IsAlreadyExists(created.error())) {
    return errors::Unexpected(fmt::format("error creating {} {}: {}", kind, name, created.error().Text()));
  }

  std::string body;
  try {
    // dump throws on text that is not valid UTF-8; catching it here keeps the failure a result
    // like the others.
    body = object.Content().dump();
  } catch (const nlohmann::json::exception&) {
    // The library's message would show the offending bytes.
    return errors::Unexpected(fmt::format("error encoding {} {}: a text is not valid UTF-8", kind, name));
  }
  // The true asks for a forced apply, which takes over fields that another manager owns instead of
  // failing with a conflict.
  kube::PatchOptions patch{std::string(kFieldManager), true};
  auto patched = dynamic_->Patch(ctx, mapping->resource, ns, name, kube::kApplyPatchType, std::move(body), patch);
  if (!patched) {
    return errors::Unexpected(
        fmt::format("error applying patch update to {} {}: {}", kind, name, patched.error().Text()));
  }
  return {};
}

}  // namespace zelctl::kubernetes

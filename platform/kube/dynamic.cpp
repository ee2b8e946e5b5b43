#include "platform/kube/dynamic.hpp"

#include <algorithm>
#include <atomic>
#include <system_error>
#include <thread>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "platform/kube/status.hpp"
#include "platform/text/text.hpp"
#include "platform/url/url.hpp"

namespace zelctl::platform::kube {

using nlohmann::json;

std::string ResourcePath(const GroupVersionResource& gvr, std::string_view ns, std::string_view name) {
  std::string path = gvr.group.empty() ? "/api/" + gvr.version : "/apis/" + gvr.group + "/" + gvr.version;
  if (!ns.empty()) path += "/namespaces/" + PathEscape(ns);
  path += "/" + gvr.resource;
  if (!name.empty()) path += "/" + PathEscape(name);
  return path;
}

namespace {

std::string qualified(const GroupVersionResource& gvr) {
  return gvr.group.empty() ? gvr.resource : gvr.resource + "." + gvr.group;
}

// An object the server answered with; anything else is a broken answer.
errors::Result<Object> decodeObject(const RestResponse& response) {
  std::string repaired;
  json body = json::parse(text::ToValidUTF8(response.body, repaired), nullptr, false);
  if (!body.is_object()) return errors::Unexpected("the server answered with something that is not an object");
  return Object(std::move(body));
}

// What a write names of its object: its kind, name and namespace, each
// empty where the write does not give it.
struct Identity {
  std::string kind;
  std::string name;
  std::string ns;
};

// A write succeeded only when the server answered with the object written:
// its kind, and its name and namespace where the write gave them (the
// version may be another of the same resource). Anything else, a Status,
// a list, an empty object, another object, means it was not written.
errors::Result<Object> checkWritten(errors::Result<Object> answer, const Identity& want) {
  if (!answer) return answer;
  const Identity got{answer->GetKind(), answer->GetName(), answer->GetNamespace()};
  const struct {
    std::string_view label;
    const std::string& want;
    const std::string& got;
  } fields[] = {{"kind", want.kind, got.kind}, {"name", want.name, got.name}, {"namespace", want.ns, got.ns}};
  bool same = true;
  // The server's texts are quoted and cut short, as error lines quote answers.
  std::vector<std::string> wanted, answered;
  for (const auto& f : fields) {
    if (f.want.empty()) continue;
    same = same && f.got == f.want;
    wanted.push_back(fmt::format("{} {}", f.label, text::Quote(f.want)));
    answered.push_back(fmt::format("{} {}", f.label, text::Quote(http::QuotedBody(f.got))));
  }
  if (same) return answer;
  return errors::Unexpected(fmt::format("the server did not answer with the object written: expected {}; got {}",
                                        text::Join(wanted, ", "), text::Join(answered, ", ")));
}

}  // namespace

errors::Result<Object> DynamicClient::send(const context::Context& ctx, RestRequest request) {
  auto response = rest_->Do(ctx, request);
  if (!response) return errors::Unexpected(response.error());
  return decodeObject(*response);
}

errors::Result<Object> DynamicClient::Create(const context::Context& ctx, const GroupVersionResource& gvr,
                                             std::string_view ns, const Object& object) {
  RestRequest request;
  request.method = "POST";
  request.path = ResourcePath(gvr, ns, "");
  request.content_type = "application/json";
  // Strings were checked as UTF-8 when the object was read; replacing
  // cannot change a valid text.
  request.body = object.Content().dump(-1, ' ', false, json::error_handler_t::replace);
  request.resource = qualified(gvr);
  return checkWritten(send(ctx, std::move(request)), {object.GetKind(), object.GetName(), std::string(ns)});
}

errors::Result<Object> DynamicClient::Patch(const context::Context& ctx, const GroupVersionResource& gvr,
                                            std::string_view ns, std::string_view name, std::string_view patchType,
                                            std::string body, const PatchOptions& options) {
  RestRequest request;
  request.method = "PATCH";
  request.path = ResourcePath(gvr, ns, name);
  // Parameters in key order, as form encoders write them.
  std::string query;
  if (!options.field_manager.empty()) query = "fieldManager=" + url::QueryEscape(options.field_manager);
  if (options.force) query += std::string(query.empty() ? "" : "&") + "force=" + (*options.force ? "true" : "false");
  request.query = std::move(query);
  request.content_type = std::string(patchType);
  // An apply patch is the whole object, kind included; other patches name
  // only what changes.
  std::string kind;
  if (patchType == kApplyPatchType) {
    if (auto applied = DecodeObject(body)) kind = applied->GetKind();
  }
  request.body = std::move(body);
  request.resource = qualified(gvr);
  request.name = std::string(name);
  return checkWritten(send(ctx, std::move(request)), {std::move(kind), std::string(name), std::string(ns)});
}

namespace {

struct Document {
  std::string content_type;
  json body;
};

// GET of a discovery document. notFound is set (and nothing returned) for
// the answers that mean "not offered here".
errors::Result<std::optional<Document>> fetch(const context::Context& ctx, RestClient& rest, const std::string& path,
                                              std::string_view accept) {
  RestRequest request;
  request.path = path;
  request.accept = std::string(accept);
  auto response = rest.Do(ctx, request);
  if (!response) {
    if (IsNotFound(response.error()) || IsForbidden(response.error())) return std::optional<Document>();
    return errors::Unexpected(response.error());
  }
  std::string repaired;
  json body = json::parse(text::ToValidUTF8(response->body, repaired), nullptr, false);
  if (body.is_discarded()) {
    return errors::Unexpected("malformed discovery document: " + path + " is not JSON");
  }
  return std::optional<Document>(Document{response->content_type, std::move(body)});
}

}  // namespace

errors::Result<Discovery> Discover(const context::Context& ctx, RestClient& rest) {
  Discovery out;
  std::vector<APIGroupResources> legacy;
  for (const char* path : {"/api", "/apis"}) {
    auto document = fetch(ctx, rest, path, kDiscoveryAccept);
    if (!document) return errors::Unexpected(document.error());
    if (!*document) continue;
    const Document& doc = **document;
    if (IsAggregatedDiscovery(doc.content_type)) {
      std::vector<std::string> stale;
      auto groups = ParseAggregatedDiscovery(doc.body, stale);
      if (!groups) return errors::Unexpected(groups.error());
      for (const auto& gv : stale) out.failed.push_back(gv + ": stale");
      out.groups.insert(out.groups.end(), groups->begin(), groups->end());
      continue;
    }
    if (path == std::string_view("/api")) {
      auto core = ParseAPIVersions(doc.body);
      if (!core) return errors::Unexpected(core.error());
      legacy.push_back(std::move(*core));
    } else {
      auto groups = ParseAPIGroupList(doc.body);
      if (!groups) return errors::Unexpected(groups.error());
      legacy.insert(legacy.end(), groups->begin(), groups->end());
    }
  }
  // The legacy documents list group versions only; their resources come
  // one list each, fetched side by side over a few connections.
  struct Job {
    std::size_t group;
    std::string version;
    errors::Result<std::vector<APIResource>> resources = std::vector<APIResource>();
  };
  std::vector<Job> jobs;
  for (std::size_t g = 0; g < legacy.size(); ++g) {
    for (const auto& version : legacy[g].versions) jobs.push_back(Job{g, version});
  }
  std::atomic<std::size_t> next{0};
  auto work = [&] {
    for (std::size_t i = next++; i < jobs.size(); i = next++) {
      Job& job = jobs[i];
      const std::string& group = legacy[job.group].name;
      std::string path = group.empty() ? "/api/" + job.version : "/apis/" + group + "/" + job.version;
      auto document = fetch(ctx, rest, path, "application/json");
      job.resources = !document ? errors::Result<std::vector<APIResource>>(errors::Unexpected(document.error()))
                      : !*document
                          ? errors::Result<std::vector<APIResource>>(
                                errors::Unexpected("the server could not find the requested resource"))
                          : ParseAPIResourceList((*document)->body);
    }
  };
  {
    std::vector<std::jthread> workers;
    try {
      for (std::size_t n = 1; n < std::min(jobs.size(), kDiscoveryConcurrency); ++n) workers.emplace_back(work);
    } catch (const std::system_error&) {
      // No thread to be had: fewer lists at once, the same outcome.
    }
    work();
  }
  if (auto err = ctx.Err()) return errors::Unexpected(*err);

  std::vector<std::vector<std::string>> answered(legacy.size());
  for (Job& job : jobs) {
    APIGroupResources& group = legacy[job.group];
    if (!job.resources) {
      std::string gv = group.name.empty() ? job.version : group.name + "/" + job.version;
      out.failed.push_back(gv + ": " + job.resources.error().Text());
      continue;
    }
    answered[job.group].push_back(job.version);
    group.version_resources[job.version] = std::move(*job.resources);
  }
  for (std::size_t g = 0; g < legacy.size(); ++g) {
    if (answered[g].empty()) continue;
    legacy[g].versions = std::move(answered[g]);
    out.groups.push_back(std::move(legacy[g]));
  }
  return out;
}

}  // namespace zelctl::platform::kube

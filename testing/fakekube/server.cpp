/*
 * Imitates enough of a Kubernetes API server for clients to discover resources and to read, create
 * and server-side apply objects kept in memory. Handle takes a request through its stages: it may
 * be held, then it gets a canned answer, a 401, a discovery document or a resource call, and its
 * outcome is recorded. Stored objects remember which managers own each field, and apply works out
 * conflicts and removals from that. One mutex guards this state and is kept for the whole answer;
 * held requests wait under another, and the destructor has to wake them before the server can
 * stop.
 */
#include "testing/fakekube/server.hpp"

#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <httplib.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <set>
#include <tuple>

#include <fmt/format.h>

#include "platform/crypto/base64.hpp"
#include "platform/crypto/uuid.hpp"
#include "platform/kube/object.hpp"
#include "platform/text/text.hpp"
#include "platform/yaml/reader.hpp"

namespace zelctl::fakekube {

using nlohmann::json;

namespace {

// ---- what the server serves ----

struct Resource {
  // Empty for the core group, whose URLs start with /api/v1 instead of /apis/GROUP/VERSION.
  std::string group;
  std::string version;
  std::string name;  // plural, as in URLs
  std::string singular;
  std::string kind;
  bool namespaced;
  // Only announced in discovery. findResource compares the plural name, so a URL that says "cm" is
  // 404.
  std::vector<std::string> short_names;

  std::string GroupVersion() const { return group.empty() ? version : group + "/" + version; }
  // "deployments.apps", or "secrets" in the core group, as messages say.
  std::string Qualified() const { return group.empty() ? name : name + "." + group; }
};

// Versions of a group appear in preference order, the preferred first.
const std::vector<Resource> kResources = {
    {"", "v1", "namespaces", "namespace", "Namespace", false, {"ns"}},
    {"", "v1", "secrets", "secret", "Secret", true, {}},
    {"", "v1", "configmaps", "configmap", "ConfigMap", true, {"cm"}},
    {"", "v1", "serviceaccounts", "serviceaccount", "ServiceAccount", true, {"sa"}},
    {"apps", "v1", "deployments", "deployment", "Deployment", true, {"deploy"}},
    {"rbac.authorization.k8s.io", "v1", "clusterroles", "clusterrole", "ClusterRole", false, {}},
    {"rbac.authorization.k8s.io", "v1", "roles", "role", "Role", true, {}},
    {"autoscaling", "v2", "horizontalpodautoscalers", "horizontalpodautoscaler", "HorizontalPodAutoscaler", true,
     {"hpa"}},
    {"autoscaling", "v1", "horizontalpodautoscalers", "horizontalpodautoscaler", "HorizontalPodAutoscaler", true,
     {"hpa"}},
};

const std::vector<std::string> kVerbs = {"create", "delete", "deletecollection", "get",
                                         "list",   "patch",  "update",           "watch"};

// Groups in order of first appearance, each with its versions in order.
std::vector<std::pair<std::string, std::vector<std::string>>> groups() {
  std::vector<std::pair<std::string, std::vector<std::string>>> out;
  for (const auto& r : kResources) {
    auto it = std::find_if(out.begin(), out.end(), [&](const auto& g) { return g.first == r.group; });
    // A list keeps the table's order, which a map would sort away. The second rbac row adds
    // nothing, as v1 is there already, while autoscaling ends as {v2, v1} with v2 preferred.
    if (it == out.end()) {
      out.push_back({r.group, {r.version}});
    } else if (std::find(it->second.begin(), it->second.end(), r.version) == it->second.end()) {
      it->second.push_back(r.version);
    }
  }
  return out;
}

// The pointer leads into the constant table, so it stays valid; null means that no row has this
// group, version and plural.
const Resource* findResource(const std::string& group, const std::string& version, const std::string& name) {
  for (const auto& r : kResources) {
    if (r.group == group && r.version == version && r.name == name) return &r;
  }
  return nullptr;
}

bool groupVersionExists(const std::string& group, const std::string& version) {
  for (const auto& r : kResources) {
    if (r.group == group && r.version == version) return true;
  }
  return false;
}

// ---- objects ----

using Key = std::tuple<std::string, std::string, std::string, std::string>;  // group, resource, ns, name

// Owners has entries for leaves only, as leaves finds them. The namespaces made by the constructor
// have none, so applying over them cannot conflict.
struct Stored {
  json object;
  // Field path (JSON pointer) -> managers that own it.
  std::map<std::string, std::set<std::string>> owners;
};

// Identity and server-set fields belong to nobody.
bool ownable(const std::string& pointer) {
  // Whole pointers are compared, not prefixes. That is enough for managedFields too, since leaves
  // takes a list as one value.
  static const std::set<std::string> kServerFields = {
      "/apiVersion",           "/kind",          "/metadata/name",       "/metadata/namespace", "/metadata/uid",
      "/metadata/resourceVersion", "/metadata/creationTimestamp", "/metadata/generation", "/metadata/managedFields"};
  return !kServerFields.contains(pointer);
}

// Escapes as JSON pointers require: the label key "app.kubernetes.io/name" becomes
// "app.kubernetes.io~1name". With a plain "/" it would read as two levels.
std::string escapePointer(const std::string& key) {
  std::string out;
  for (char c : key) {
    if (c == '~') {
      out += "~0";
    } else if (c == '/') {
      out += "~1";
    } else {
      out += c;
    }
  }
  return out;
}

// Leaves of an object: scalars and lists (lists are taken whole).
void leaves(const json& node, const std::string& pointer, std::map<std::string, json>& out) {
  if (node.is_object() && !node.empty()) {
    for (const auto& [key, child] : node.items()) leaves(child, pointer + "/" + escapePointer(key), out);
    return;
  }
  // An empty object is no leaf and gets no owner, though a merge still writes it.
  if (node.is_object()) return;
  if (ownable(pointer)) out[pointer] = node;
}

// ".data.key" as conflict messages show a field.
std::string dotted(const std::string& pointer) {
  // Parsing undoes the escapes, so "/metadata/labels/a~1b" is shown as ".metadata.labels.a/b".
  // Tokens come off the end, which is why each goes in at the front.
  json::json_pointer p(pointer);
  std::vector<std::string> tokens;
  while (!p.empty()) {
    tokens.insert(tokens.begin(), p.back());
    p.pop_back();
  }
  std::string out;
  for (const auto& t : tokens) out += "." + t;
  return out;
}

// Merges objects key by key; a scalar or a list replaces what was there. {"a": {"x": 1, "y": 2}}
// with {"a": {"x": 3}} gives {"a": {"x": 3, "y": 2}}. A null is stored as null and removes
// nothing.
void mergeInto(json& target, const json& patch) {
  if (!target.is_object() || !patch.is_object()) {
    target = patch;
    return;
  }
  for (const auto& [key, value] : patch.items()) {
    if (target.contains(key) && target[key].is_object() && value.is_object()) {
      mergeInto(target[key], value);
    } else {
      target[key] = value;
    }
  }
}

// Erases one leaf and leaves its parent in place, even when that becomes {}. The pointer must have
// at least one token, which those from leaves have, as they start at an object. If the parent is
// gone or no longer an object, nothing happens.
void erasePointer(json& object, const std::string& pointer) {
  json::json_pointer p(pointer);
  std::string last = p.back();
  p.pop_back();
  if (object.contains(p) && object[p].is_object()) object[p].erase(last);
}

std::string uuid() {
  auto id = platform::crypto::NewRandomUUID();
  return id ? id->String() : "";
}

// The fields the server sets on a new object.
void setCreated(json& object) {
  object["metadata"]["uid"] = uuid();
  object["metadata"]["creationTimestamp"] = platform::text::FormatRFC3339(std::chrono::system_clock::now());
}

// ---- HTTP helpers ----

std::vector<std::string> splitPath(const std::string& path) {
  std::vector<std::string> out;
  // Starts behind the leading "/" and drops empty parts, so "/api//v1/" gives {api, v1}.
  std::size_t start = 1;
  while (start <= path.size()) {
    std::size_t end = path.find('/', start);
    if (end == std::string::npos) end = path.size();
    if (end > start) out.push_back(path.substr(start, end - start));
    start = end + 1;
  }
  return out;
}

json statusBody(int code, const std::string& reason, const std::string& message, json details = nullptr) {
  json body = {{"kind", "Status"},   {"apiVersion", "v1"},  {"metadata", json::object()}, {"status", "Failure"},
               {"message", message}, {"reason", reason}};
  // Null details leave the member out, while an empty object, as notFound passes, is written as
  // {}.
  if (!details.is_null()) body["details"] = std::move(details);
  body["code"] = code;
  return body;
}

json detailsFor(const Resource& r, const std::string& name) {
  json d = json::object();
  if (!name.empty()) d["name"] = name;
  if (!r.group.empty()) d["group"] = r.group;
  // In a Status, this field holds the plural resource name, such as "secrets", not the object's
  // kind.
  d["kind"] = r.name;
  return d;
}

std::string quote(const std::string& s) { return platform::text::Quote(s); }

// The aggregated discovery media type a client asks for, if any ("v2" or
// "v2beta1").
std::string aggregatedVersion(const std::string& accept) {
  // Takes the Accept ranges in the order they are written and ignores q values: the first that
  // asks for a known aggregated version decides.
  std::size_t start = 0;
  while (start < accept.size()) {
    std::size_t end = accept.find(',', start);
    if (end == std::string::npos) end = accept.size();
    std::string range = accept.substr(start, end - start);
    if (range.find("as=APIGroupDiscoveryList") != std::string::npos &&
        range.find("g=apidiscovery.k8s.io") != std::string::npos) {
      // Tested before v2, since "v=v2" is also found inside "v=v2beta1".
      if (range.find("v=v2beta1") != std::string::npos) return "v2beta1";
      if (range.find("v=v2") != std::string::npos) return "v2";
    }
    start = end + 1;
  }
  return "";
}

std::string commonName(const SSL* ssl) {
  if (ssl == nullptr) return "";
  X509* cert = SSL_get0_peer_certificate(ssl);
  // The verify result is X509_V_OK also when the client sent no certificate, so only the null
  // check tells these two apart. The certificate is borrowed from the connection and must not be
  // freed here.
  if (cert == nullptr || SSL_get_verify_result(ssl) != X509_V_OK) return "";
  char cn[256] = {0};
  // A subject without a common name gives -1 and counts as no user.
  if (X509_NAME_get_text_by_NID(X509_get_subject_name(cert), NID_commonName, cn, sizeof cn) < 0) return "";
  return cn;
}

}  // namespace

// ---- the server ----

struct Server::State {
  // Filled before the server starts and not changed later, so URL and Kubeconfig read it without a
  // lock.
  Options options;
  std::unique_ptr<testutil::TestServer> http;
  int port = 0;

  // Guards the members from here to resource_version. Handle keeps it while it answers, so
  // requests are worked on one at a time, and the test's calls see whole writes only.
  mutable std::mutex mu;
  // "*" in either place matches any resource or any verb.
  std::set<std::pair<std::string, std::string>> forbidden;  // resource, verb
  // Written as in apiVersion: "apps/v1", or plain "v1" for the core group.
  std::set<std::string> failing;
  std::vector<std::tuple<std::string, std::string, Server::Canned>> canned;  // method, path end, answer
  std::vector<RecordedRequest> requests;
  std::map<Key, Stored> objects;
  // One counter for all objects, raised on each write: the first object written gets 101.
  long resource_version = 100;

  // Held requests wait on their own lock, so that the others go on.
  mutable std::mutex holdMu;
  std::condition_variable holdCv;
  std::vector<std::pair<std::string, std::string>> holds;  // method, path end
  // Only goes up: it counts the requests that were ever held, also after their release.
  int held = 0;
  bool stopping = false;

  void waitIfHeld(const httplib::Request& req) {
    std::unique_lock<std::mutex> lock(holdMu);
    for (const auto& [method, end] : holds) {
      if (req.method == method && req.path.ends_with(end)) {
        ++held;
        // Only the destructor ends this wait. The request then goes on through Handle and is
        // recorded at its end, so until then it shows in Held() but not in Requests().
        holdCv.wait(lock, [this] { return stopping; });
        return;
      }
    }
  }

  void Handle(const httplib::Request& req, httplib::Response& res);

 private:
  // Refers to the request and response of the running handler, so it must not outlive Handle. An
  // empty user means that nobody was recognised.
  struct Call {
    const httplib::Request& req;
    httplib::Response& res;
    std::string user;
  };

  void reply(Call& call, int status, const json& body, const std::string& type = "application/json") {
    call.res.status = status;
    call.res.set_content(body.dump(), type.c_str());
  }
  void fail(Call& call, int code, const std::string& reason, const std::string& message, json details = nullptr) {
    reply(call, code, statusBody(code, reason, message, std::move(details)));
  }
  void notFound(Call& call) {
    fail(call, 404, "NotFound", "the server could not find the requested resource", json::object());
  }

  // A verified client certificate wins, and a token sent along with it is not looked at. The
  // result is empty when neither fits.
  std::string authenticate(const httplib::Request& req) const {
    std::string cn = commonName(req.ssl);
    if (!cn.empty()) return cn;
    std::string auth = req.get_header_value("Authorization");
    // Without the check for an empty token, a server that has none would accept the bare header
    // "Bearer ".
    if (!options.token.empty() && auth == "Bearer " + options.token) return options.token_user;
    return "";
  }

  void discovery(Call& call, const std::vector<std::string>& seg);
  json aggregated(bool core, const std::string& version) const;
  json resourceList(const std::string& group, const std::string& version) const;
  void openapi(Call& call, const std::vector<std::string>& seg);
  void resource(Call& call, const Resource& r, const std::string& ns, const std::string& name);
  void create(Call& call, const Resource& r, const std::string& ns);
  void apply(Call& call, const Resource& r, const std::string& ns, const std::string& name);
  // Keys carry no version, so an autoscaler created through autoscaling/v2 is found through v1 as
  // well. The answer names the URL's version; the other fields are returned as stored.
  json present(const Resource& r, const json& object) const {
    json out = object;
    out["apiVersion"] = r.GroupVersion();
    return out;
  }
  // Namespaces are cluster-wide objects themselves, so the namespace part of their key is empty.
  bool namespaceExists(const std::string& ns) const { return objects.contains({"", "namespaces", "", ns}); }
  std::optional<json> parseBody(Call& call, bool yamlAllowed);
  bool admissible(Call& call, const Resource& r, const std::string& ns, json& object);
  // The caller must hold mu, as Handle does for create and apply.
  void stamp(json& object) {
    object["metadata"]["resourceVersion"] = std::to_string(++resource_version);
  }
};

void Server::State::Handle(const httplib::Request& req, httplib::Response& res) {
  // Comes before mu is taken: a request that waited while holding it would block all others and
  // the test's own calls.
  waitIfHeld(req);
  std::lock_guard<std::mutex> lock(mu);
  Call call{req, res, authenticate(req)};
  // The raw query, not decoded: "/api/v1/secrets?limit=5" is recorded as "limit=5".
  std::size_t q = req.target.find('?');
  RecordedRequest record{req.method,
                         req.path,
                         q == std::string::npos ? "" : req.target.substr(q + 1),
                         req.get_header_value("Content-Type"),
                         req.get_header_value("Accept"),
                         call.user.empty() ? "system:anonymous" : call.user,
                         req.body,
                         0,
                         req.get_header_value("Authorization")};
  // Looked up before authentication, so a canned answer also reaches a client that would otherwise
  // get 401. Of several matches, the one added first is used.
  auto answer = std::find_if(canned.begin(), canned.end(), [&req](const auto& c) {
    return std::get<0>(c) == req.method && req.path.ends_with(std::get<1>(c));
  });
  if (answer != canned.end()) {
    const Server::Canned& a = std::get<2>(*answer);
    res.status = a.status;
    for (const auto& [name, value] : a.headers) res.set_header(name, value);
    res.set_content(a.body, "application/json");
  } else if (call.user.empty() && options.require_auth) {
    fail(call, 401, "Unauthorized", "Unauthorized");
  } else {
    if (call.user.empty()) call.user = "system:anonymous";
    std::vector<std::string> seg = splitPath(req.path);
    // Up to /api/v1 and /apis/apps/v1 a path asks for discovery; one more part makes it a
    // resource. Other roots, such as /version and /openapi, go to discovery too.
    if (seg.empty() || (seg[0] != "api" && seg[0] != "apis") || (seg[0] == "api" && seg.size() <= 2) ||
        (seg[0] == "apis" && seg.size() <= 3)) {
      discovery(call, seg);
    } else {
      // /api/v1/... or /apis/GROUP/VERSION/...
      std::string group = seg[0] == "api" ? "" : seg[1];
      std::string version = seg[0] == "api" ? seg[1] : seg[2];
      // Holds at least one part, since the shorter paths went to discovery, so rest[0] below
      // exists.
      std::vector<std::string> rest(seg.begin() + (seg[0] == "api" ? 2 : 3), seg.end());
      std::string ns, name, plural;
      // "namespaces/dev/secrets/a" gives ns dev, plural secrets and name a. "namespaces/dev" has
      // only two parts and falls to the branch below, where it names the namespace object itself.
      if (rest.size() >= 3 && rest[0] == "namespaces") {
        ns = rest[1];
        plural = rest[2];
        if (rest.size() == 4) name = rest[3];
        // A fifth part, as in "namespaces/dev/deployments/web/scale", would be a subresource; the
        // empty plural makes it 404.
        if (rest.size() > 4) plural.clear();
      } else if (rest.size() <= 2) {
        plural = rest[0];
        if (rest.size() == 2) name = rest[1];
      }
      const Resource* r = plural.empty() ? nullptr : findResource(group, version, plural);
      // A cluster-wide resource below a namespace is 404. A namespaced one without a namespace
      // passes, since a GET for it lists all namespaces.
      if (r == nullptr || (!r->namespaced && !ns.empty())) {
        notFound(call);
      } else {
        resource(call, *r, ns, name);
      }
    }
  }
  // Read only now, when one of the branches above has set it; canned answers and refusals are
  // recorded as well.
  record.status = res.status;
  requests.push_back(std::move(record));
}

void Server::State::discovery(Call& call, const std::vector<std::string>& seg) {
  if (call.req.method != "GET") return notFound(call);
  // Stays empty when the client does not ask for the aggregated form or the option turns it off;
  // both then get the older documents.
  std::string wanted = options.aggregated_discovery ? aggregatedVersion(call.req.get_header_value("Accept")) : "";
  if (seg.size() == 1 && seg[0] == "version") {
    return reply(call, 200,
                 {{"major", "1"}, {"minor", "30"}, {"gitVersion", "v1.30.0"}, {"gitCommit", "0000000000000000000000000000000000000000"},
                  {"gitTreeState", "clean"}, {"buildDate", "2024-04-17T00:00:00Z"}, {"goVersion", "go1.22.2"},
                  {"compiler", "gc"}, {"platform", "linux/amd64"}});
  }
  if (!seg.empty() && seg[0] == "openapi") return openapi(call, seg);
  if ((seg.size() == 1 && (seg[0] == "api" || seg[0] == "apis")) && !wanted.empty()) {
    return reply(call, 200, aggregated(seg[0] == "api", wanted),
                 "application/json;g=apidiscovery.k8s.io;v=" + wanted + ";as=APIGroupDiscoveryList");
  }
  if (seg.size() == 1 && seg[0] == "api") {
    return reply(call, 200,
                 {{"kind", "APIVersions"},
                  {"versions", {"v1"}},
                  {"serverAddressByClientCIDRs", {{{"clientCIDR", "0.0.0.0/0"}, {"serverAddress", fmt::format("127.0.0.1:{}", port)}}}}});
  }
  // The first version becomes the preferred one, so the list must not be empty; groups() gives
  // each group at least one.
  auto groupJSON = [](const std::string& name, const std::vector<std::string>& versions) {
    json list = json::array();
    for (const auto& v : versions) list.push_back({{"groupVersion", name + "/" + v}, {"version", v}});
    return json{{"name", name}, {"versions", list}, {"preferredVersion", list.at(0)}};
  };
  if (seg.size() == 1 && seg[0] == "apis") {
    json list = json::array();
    for (const auto& [name, versions] : groups()) {
      // The core group is left out, as it is announced under /api.
      if (!name.empty()) list.push_back(groupJSON(name, versions));
    }
    return reply(call, 200, {{"kind", "APIGroupList"}, {"apiVersion", "v1"}, {"groups", list}});
  }
  if (seg.size() == 2 && seg[0] == "apis") {
    for (const auto& [name, versions] : groups()) {
      if (name == seg[1] && !name.empty()) {
        json group = groupJSON(name, versions);
        group["kind"] = "APIGroup";
        group["apiVersion"] = "v1";
        return reply(call, 200, group);
      }
    }
    return notFound(call);
  }
  // "/api/v1" gives the group "" and version v1, "/apis/apps/v1" gives apps and v1. "-" stands for
  // no group at all, because the empty string already means the core group.
  std::string group = seg.size() == 2 && seg[0] == "api" ? "" : seg.size() == 3 ? seg[1] : "-";
  std::string version = seg.size() == 2 && seg[0] == "api" ? seg[1] : seg.size() == 3 ? seg[2] : "";
  if (group == "-" || !groupVersionExists(group, version)) return notFound(call);
  std::string gv = group.empty() ? version : group + "/" + version;
  // Here a failing group-version is a 503, in the aggregated form a stale entry without resources.
  // Only discovery is affected: its objects can still be read and written.
  if (failing.contains(gv)) {
    return fail(call, 503, "ServiceUnavailable", "the server is currently unable to handle the request");
  }
  reply(call, 200, resourceList(group, version));
}

json Server::State::resourceList(const std::string& group, const std::string& version) const {
  json resources = json::array();
  for (const auto& r : kResources) {
    if (r.group != group || r.version != version) continue;
    json entry = {{"name", r.name}, {"singularName", r.singular}, {"namespaced", r.namespaced}, {"kind", r.kind},
                  {"verbs", kVerbs}};
    if (!r.short_names.empty()) entry["shortNames"] = r.short_names;
    resources.push_back(entry);
  }
  std::string gv = group.empty() ? version : group + "/" + version;
  return {{"kind", "APIResourceList"}, {"apiVersion", "v1"}, {"groupVersion", gv}, {"resources", resources}};
}

// Just enough OpenAPI v3 for kubectl to see that the server validates
// fields itself (the fieldValidation parameter of each PATCH), so that it
// sends fieldValidation=Strict instead of validating against schemas.
void Server::State::openapi(Call& call, const std::vector<std::string>& seg) {
  // The index lists its documents under these paths and a request for a document is compared with
  // them, so both sides have to build them here.
  auto gvPath = [](const std::string& group, const std::string& version) {
    return group.empty() ? "api/" + version : "apis/" + group + "/" + version;
  };
  if (seg.size() == 2 && seg[1] == "v3") {
    json paths = json::object();
    for (const auto& [group, versions] : groups()) {
      for (const auto& v : versions) {
        std::string path = gvPath(group, v);
        // The handler matches on the path without its query, so the hash plays no part in finding
        // the document.
        paths[path] = {{"serverRelativeURL", "/openapi/v3/" + path + "?hash=0123456789ABCDEF"}};
      }
    }
    return reply(call, 200, {{"paths", paths}});
  }
  std::string joined;
  // Puts the rest of the path together again: /openapi/v3/apis/apps/v1 becomes "apis/apps/v1".
  for (std::size_t i = 2; i < seg.size(); ++i) joined += (i > 2 ? "/" : "") + seg[i];
  if (seg.size() < 3 || seg[1] != "v3") return notFound(call);
  json paths = json::object();
  for (const auto& r : kResources) {
    if (gvPath(r.group, r.version) != joined) continue;
    std::string base = "/" + joined + (r.namespaced ? "/namespaces/{namespace}/" : "/") + r.name + "/{name}";
    paths[base] = {{"patch",
                    {{"x-kubernetes-group-version-kind", {{"group", r.group}, {"version", r.version}, {"kind", r.kind}}},
                     {"parameters",
                      {{{"name", "fieldManager"}, {"in", "query"}, {"schema", {{"type", "string"}}}},
                       {{"name", "fieldValidation"}, {"in", "query"}, {"schema", {{"type", "string"}}}},
                       {{"name", "force"}, {"in", "query"}, {"schema", {{"type", "boolean"}}}}}}}}};
  }
  // No resource lies under the path asked for, so the group-version is unknown.
  if (paths.empty()) return notFound(call);
  reply(call, 200, {{"openapi", "3.0.0"}, {"info", {{"title", "Kubernetes"}, {"version", "v1.30.0"}}}, {"paths", paths}});
}

json Server::State::aggregated(bool core, const std::string& version) const {
  json items = json::array();
  for (const auto& [name, versions] : groups()) {
    // /api shows the core group alone, /apis all the others.
    if (core != name.empty()) continue;
    json versionList = json::array();
    for (const auto& v : versions) {
      std::string gv = name.empty() ? v : name + "/" + v;
      if (failing.contains(gv)) {
        versionList.push_back({{"version", v}, {"freshness", "Stale"}});
        continue;
      }
      json resources = json::array();
      for (const auto& r : kResources) {
        if (r.group != name || r.version != v) continue;
        json entry = {{"resource", r.name},
                      {"responseKind", {{"group", r.group}, {"version", r.version}, {"kind", r.kind}}},
                      {"scope", r.namespaced ? "Namespaced" : "Cluster"},
                      {"singularResource", r.singular},
                      {"verbs", kVerbs}};
        if (!r.short_names.empty()) entry["shortNames"] = r.short_names;
        resources.push_back(entry);
      }
      versionList.push_back({{"version", v}, {"resources", resources}, {"freshness", "Current"}});
    }
    json metadata = {{"creationTimestamp", nullptr}};
    if (!name.empty()) metadata["name"] = name;
    items.push_back({{"metadata", metadata}, {"versions", versionList}});
  }
  return {{"kind", "APIGroupDiscoveryList"},
          {"apiVersion", "apidiscovery.k8s.io/" + version},
          {"metadata", json::object()},
          {"items", items}};
}

void Server::State::resource(Call& call, const Resource& r, const std::string& ns, const std::string& name) {
  const std::string& method = call.req.method;
  // A GET is a list or a get depending on whether the URL has a name. PUT and DELETE are routed
  // here too, map to no verb and end in the 405 below.
  std::string verb = method == "GET" ? (name.empty() ? "list" : "get")
                     : method == "POST" ? "create"
                     : method == "PATCH" ? "patch"
                                         : "";
  // POST belongs to a collection and PATCH to one object. A namespaced object can only be created
  // below its namespace, so POST /api/v1/secrets is 405.
  if (verb.empty() || (verb == "create" && !name.empty()) || (verb == "patch" && name.empty()) ||
      (verb == "create" && r.namespaced && ns.empty())) {
    return fail(call, 405, "MethodNotAllowed", "the server does not allow this method on the requested resource",
                detailsFor(r, name));
  }
  auto refused = [&](const std::string& resource) {
    return forbidden.contains({resource, "*"}) || forbidden.contains({resource, verb});
  };
  // Decided before the object is looked up, so a forbidden get is 403 whether or not the object
  // exists. Rules hold the plural without its group, as in "deployments".
  if (refused("*") || refused(r.name)) {
    std::string what = name.empty() ? r.Qualified() : r.Qualified() + " " + quote(name);
    std::string scope = ns.empty() ? "at the cluster scope" : "in the namespace " + quote(ns);
    return fail(call, 403, "Forbidden",
                fmt::format("{} is forbidden: User {} cannot {} resource {} in API group {} {}", what,
                            quote(call.user), verb, quote(r.name), quote(r.group), scope),
                detailsFor(r, name));
  }
  if (verb == "get") {
    auto it = objects.find({r.group, r.name, ns, name});
    if (it == objects.end()) {
      return fail(call, 404, "NotFound", fmt::format("{} {} not found", r.Qualified(), quote(name)),
                  detailsFor(r, name));
    }
    return reply(call, 200, present(r, it->second.object));
  }
  if (verb == "list") {
    // The map is sorted by its key, so items come ordered by namespace and then by name.
    json items = json::array();
    for (const auto& [key, stored] : objects) {
      if (std::get<0>(key) != r.group || std::get<1>(key) != r.name) continue;
      // An empty ns keeps the objects of all namespaces.
      if (!ns.empty() && std::get<2>(key) != ns) continue;
      json item = stored.object;
      // The list's own kind and apiVersion speak for its items, as in lists from Kubernetes.
      item.erase("apiVersion");
      item.erase("kind");
      items.push_back(std::move(item));
    }
    return reply(call, 200,
                 {{"kind", r.kind + "List"},
                  {"apiVersion", r.GroupVersion()},
                  {"metadata", {{"resourceVersion", std::to_string(resource_version)}}},
                  {"items", items}});
  }
  if (verb == "create") return create(call, r, ns);
  apply(call, r, ns, name);
}

// Answers a bad body with 400 itself, so a caller that gets nullopt just returns.
std::optional<json> Server::State::parseBody(Call& call, bool yamlAllowed) {
  json body;
  if (yamlAllowed) {
    auto value = platform::yaml::Parse(call.req.body);
    auto converted = value ? platform::kube::ToJSON(*value) : platform::errors::Result<json>(std::unexpected(value.error()));
    if (converted) body = std::move(*converted);
  } else {
    // With exceptions off, broken JSON gives a discarded value. Like the null that a failed YAML
    // parse leaves, it is not an object, so one check below covers both.
    body = json::parse(call.req.body, nullptr, false);
  }
  if (!body.is_object()) {
    fail(call, 400, "BadRequest", "the body of the request could not be decoded as an object");
    return std::nullopt;
  }
  return body;
}

// What every write checks: the object's kind and version are the
// resource's, a namespace it names is the URL's, and that namespace exists.
// The object's namespace is then the URL's (none for cluster-wide ones).
bool Server::State::admissible(Call& call, const Resource& r, const std::string& ns, json& object) {
  platform::kube::Object view(object);
  // The body must fit the URL exactly: an autoscaling/v1 object sent to the v2 URL is 400.
  if (view.GetKind() != r.kind || view.GetAPIVersion() != r.GroupVersion()) {
    fail(call, 400, "BadRequest",
         fmt::format("the API version in the data ({}) does not match the expected API version ({}) or the kind "
                     "({}) does not match ({})",
                     view.GetAPIVersion(), r.GroupVersion(), view.GetKind(), r.kind));
    return false;
  }
  if (!r.namespaced) {
    // Happens before the object is stored, so a cluster-wide object never keeps a namespace that
    // its sender wrote into it.
    if (object["metadata"].is_object()) object["metadata"].erase("namespace");
    return true;
  }
  if (!view.GetNamespace().empty() && view.GetNamespace() != ns) {
    fail(call, 400, "BadRequest", "the namespace of the provided object does not match the namespace sent on the request");
    return false;
  }
  if (!namespaceExists(ns)) {
    fail(call, 404, "NotFound", fmt::format("namespaces {} not found", quote(ns)), {{"name", ns}, {"kind", "namespaces"}});
    return false;
  }
  object["metadata"]["namespace"] = ns;
  return true;
}

void Server::State::create(Call& call, const Resource& r, const std::string& ns) {
  std::string type = call.req.get_header_value("Content-Type");
  // Compares the beginning only, so "application/json; charset=utf-8" passes too.
  if (type.rfind("application/json", 0) != 0 && type.rfind("application/yaml", 0) != 0) {
    return fail(call, 415, "UnsupportedMediaType",
                fmt::format("the body of the request was in an unknown format - accepted media types include: "
                            "application/json, application/yaml"));
  }
  auto body = parseBody(call, type.rfind("application/yaml", 0) == 0);
  if (!body) return;
  json& object = *body;
  std::string name = platform::kube::Object(object).GetName();
  if (name.empty()) {
    return fail(call, 422, "Invalid",
                fmt::format("{} {} is invalid: metadata.name: Required value: name or generateName is required",
                            r.kind, quote("")),
                detailsFor(r, ""));
  }
  if (!admissible(call, r, ns, object)) return;
  Key key{r.group, r.name, ns, name};
  // The key has no version, so an object created through one version of its group is already there
  // for the other.
  if (objects.contains(key)) {
    return fail(call, 409, "AlreadyExists", fmt::format("{} {} already exists", r.Qualified(), quote(name)),
                detailsFor(r, name));
  }
  std::string manager = call.req.has_param("fieldManager") ? call.req.get_param_value("fieldManager") : "";
  if (manager.empty()) {
    std::string agent = call.req.get_header_value("User-Agent");
    // Without a fieldManager the client's name serves, up to the first "/": "kubectl/v1.30.0
    // (linux)" gives "kubectl". A User-Agent without "/" is taken whole.
    manager = agent.substr(0, agent.find('/'));
    if (manager.empty()) manager = "unknown";
  }
  Stored stored;
  std::map<std::string, json> fields;
  leaves(object, "", fields);
  // The creator owns each leaf it sent, so a later apply by another manager with a different value
  // conflicts.
  for (const auto& [pointer, value] : fields) stored.owners[pointer].insert(manager);
  setCreated(object);
  stamp(object);
  stored.object = object;
  objects.emplace(key, std::move(stored));
  reply(call, 201, present(r, object));
}

void Server::State::apply(Call& call, const Resource& r, const std::string& ns, const std::string& name) {
  // Must match exactly, unlike in create, so no parameters may follow the type. Other kinds of
  // patch are refused here as well.
  if (call.req.get_header_value("Content-Type") != "application/apply-patch+yaml") {
    return fail(call, 415, "UnsupportedMediaType",
                "the body of the request was in an unknown format - accepted media types include: "
                "application/apply-patch+yaml");
  }
  std::string manager = call.req.get_param_value("fieldManager");
  if (manager.empty()) {
    return fail(call, 400, "BadRequest", "PATCH " + call.req.path + ": fieldManager is required for apply requests");
  }
  // Only the word "true" forces; a missing parameter or "1" does not.
  bool force = call.req.get_param_value("force") == "true";
  auto body = parseBody(call, true);
  if (!body) return;
  json& applied = *body;
  // A body without a name counts as the empty name and is refused as well.
  if (std::string named = platform::kube::Object(applied).GetName(); named != name) {
    return fail(call, 400, "BadRequest",
                fmt::format("the name of the object ({}) does not match the name on the URL ({})", named, name));
  }
  if (!admissible(call, r, ns, applied)) return;
  std::map<std::string, json> fields;
  leaves(applied, "", fields);

  Key key{r.group, r.name, ns, name};
  auto it = objects.find(key);
  bool isNew = it == objects.end();
  // A new object has no owners yet, so there is nothing to conflict with and nothing to remove.
  if (isNew) {
    json object = applied;
    setCreated(object);
    it = objects.emplace(key, Stored{object, {}}).first;
  } else {
    // Fields another manager owns with a different value conflict unless forced.
    std::map<std::string, std::vector<std::string>> conflicts;  // manager -> fields
    for (const auto& [pointer, value] : fields) {
      auto owned = it->second.owners.find(pointer);
      if (owned == it->second.owners.end()) continue;
      json::json_pointer p(pointer);
      // Applying the value that is already there is no conflict; the manager then becomes a
      // further owner. If kubectl owns .data.a as "1", another manager may apply "1", but "2"
      // conflicts.
      bool same = it->second.object.contains(p) && it->second.object[p] == value;
      for (const auto& other : owned->second) {
        if (other != manager && !same) conflicts[other].push_back(dotted(pointer));
      }
    }
    // Nothing has been changed up to here, so a 409 leaves the object and its owners as they were.
    if (!conflicts.empty() && !force) {
      std::size_t count = 0;
      std::string detail;
      for (const auto& [other, list] : conflicts) {
        // Counts pairs of manager and field: a field that two other managers own adds two.
        count += list.size();
        detail += fmt::format("\nconflicts with {}:", quote(other));
        for (const auto& field : list) detail += "\n- " + field;
      }
      std::string message = fmt::format("Apply failed with {} conflicts:{}", count, detail);
      if (count == 1) {
        const auto& [other, list] = *conflicts.begin();
        message = fmt::format("Apply failed with 1 conflict: conflict with {}: {}", quote(other), list.front());
      }
      return fail(call, 409, "Conflict", message, detailsFor(r, name));
    }
    // Fields this manager no longer applies go, unless someone else keeps them.
    for (auto owned = it->second.owners.begin(); owned != it->second.owners.end();) {
      // Suppose a manager applied a and b and now sends only a. If it was b's only owner, b is
      // erased from the object; if another manager owns b too, only this ownership ends.
      if (owned->second.contains(manager) && !fields.contains(owned->first)) {
        owned->second.erase(manager);
        if (owned->second.empty()) {
          erasePointer(it->second.object, owned->first);
          // erase returns the next entry, so the step at the end of the loop has to be skipped.
          owned = it->second.owners.erase(owned);
          continue;
        }
      }
      ++owned;
    }
    json patch = applied;
    // admissible has already made the namespace the URL's, which is part of the key, so there is
    // nothing to merge.
    patch["metadata"].erase("namespace");
    // Has to follow the removals. When /spec/a turns from a scalar into an object with /spec/a/b,
    // the old leaf /spec/a is erased first; after the merge, the same erase would take the new
    // object with it.
    mergeInto(it->second.object, patch);
  }
  for (const auto& [pointer, value] : fields) {
    auto& owners = it->second.owners[pointer];
    // Forcing makes this manager the sole owner of each field it sent, also where another held the
    // same value.
    if (force) owners.clear();
    owners.insert(manager);
  }
  // Each apply that gets here raises the version, even one that changes no field.
  stamp(it->second.object);
  reply(call, isNew ? 201 : 200, present(r, it->second.object));
}

// ---- public interface ----

Server::Server(Options options) : state_(std::make_unique<State>()) {
  // The options must be in place first, as the TLS choice below and the handlers read them.
  state_->options = std::move(options);
  for (const char* ns : {"default", "kube-system"}) {
    json object = {{"apiVersion", "v1"},
                   {"kind", "Namespace"},
                   {"metadata", {{"name", ns}, {"uid", uuid()}, {"resourceVersion", "1"},
                                 {"creationTimestamp", "2024-01-01T00:00:00Z"}}},
                   {"status", {{"phase", "Active"}}}};
    // Stored directly, without create, so they have no field owners and keep resourceVersion "1".
    state_->objects.emplace(Key{"", "namespaces", "", ns}, Stored{object, {}});
  }

  if (const auto& pki = state_->options.tls) {
    state_->http = std::make_unique<testutil::TestServer>(pki->serverCert, pki->serverKey, pki->caCert);
    // Certificates are checked when a client offers one; clients without
    // one may still come with a token.
    auto& tls = static_cast<httplib::SSLServer&>(state_->http->Routes());
    // SSL_VERIFY_PEER alone lets a handshake without a certificate through but breaks off one
    // whose certificate does not verify.
    SSL_CTX_set_verify(tls.ssl_context(), SSL_VERIFY_PEER, nullptr);
  } else {
    state_->http = std::make_unique<testutil::TestServer>();
  }

  State* state = state_.get();
  auto handler = [state](const httplib::Request& req, httplib::Response& res) { state->Handle(req, res); };
  httplib::Server& routes = state_->http->Routes();
  // PUT and DELETE are routed too, so they get a Status body and are recorded like the rest.
  routes.Get(".*", handler).Post(".*", handler).Patch(".*", handler).Put(".*", handler).Delete(".*", handler);
  // An idle connection takes up a worker thread, here for a second at most.
  routes.set_keep_alive_timeout(1);
  // Small responses in two TLS records would otherwise wait for a delayed ACK.
  routes.set_tcp_nodelay(true);
  // Starts after routes and TLS are set up, as requests can arrive from here on.
  state_->http->Start();
  state_->port = state_->http->Port();
}

Server::~Server() {
  {
    // Setting the flag under holdMu means that a request about to wait either sees it or is
    // already waiting when the wake-up comes.
    std::lock_guard<std::mutex> lock(state_->holdMu);
    state_->stopping = true;
  }
  state_->holdCv.notify_all();
  // Stopped first: its handlers, the held ones too, use the state.
  state_->http.reset();
}

std::string Server::URL() const {
  return fmt::format("{}://127.0.0.1:{}", state_->options.tls ? "https" : "http", state_->port);
}

std::string Server::Kubeconfig() const {
  using platform::crypto::Base64Encode;
  // Both pieces bring their own indentation of four spaces, which has to fit the frame they are
  // put into below.
  std::string cluster = "    server: " + URL() + "\n";
  std::string user;
  if (state_->options.tls) {
    cluster += "    certificate-authority-data: " + Base64Encode(state_->options.tls->caCert) + "\n";
  }
  // With a token the client certificate is left out, even over TLS, so requests made with this
  // file authenticate by the token.
  if (!state_->options.token.empty()) {
    user = "    token: " + state_->options.token + "\n";
  } else if (state_->options.tls) {
    user = "    client-certificate-data: " + Base64Encode(state_->options.tls->clientCert) +
           "\n    client-key-data: " + Base64Encode(state_->options.tls->clientKey) + "\n";
  } else {
    // An empty mapping, since a bare "user:" with nothing below it would read as null in YAML.
    user = "    {}\n";
  }
  return "apiVersion: v1\nkind: Config\ncurrent-context: fake\n"
         "clusters:\n- name: fake\n  cluster:\n" + cluster +
         "contexts:\n- name: fake\n  context:\n    cluster: fake\n    user: fake\n"
         "users:\n- name: fake\n  user:\n" + user;
}

// Takes the plural name and a verb as resource works it out, such as "list"; it applies from the
// next request on.
void Server::Forbid(const std::string& resource, const std::string& verb) {
  std::lock_guard<std::mutex> lock(state_->mu);
  state_->forbidden.insert({resource, verb});
}

void Server::FailGroupVersion(const std::string& groupVersion) {
  std::lock_guard<std::mutex> lock(state_->mu);
  state_->failing.insert(groupVersion);
}

// Matches the end of the path, so "/secrets" holds secret lists in any namespace. Requests that
// are already past the check are not caught.
void Server::Hold(const std::string& method, const std::string& pathEnd) {
  std::lock_guard<std::mutex> lock(state_->holdMu);
  state_->holds.emplace_back(method, pathEnd);
}

int Server::Held() const {
  std::lock_guard<std::mutex> lock(state_->holdMu);
  return state_->held;
}

// Answers are searched in the order they were added, so a second one for the same method and path
// end has no effect. Requests it serves do not touch the stored objects.
void Server::Answer(const std::string& method, const std::string& pathEnd, Canned answer) {
  std::lock_guard<std::mutex> lock(state_->mu);
  state_->canned.emplace_back(method, pathEnd, std::move(answer));
}

// Returns a copy made under the lock, which later requests do not change.
std::vector<RecordedRequest> Server::Requests() const {
  std::lock_guard<std::mutex> lock(state_->mu);
  return state_->requests;
}

void Server::ClearRequests() {
  std::lock_guard<std::mutex> lock(state_->mu);
  state_->requests.clear();
}

// Returns the object as stored, or nullopt. For cluster-wide resources ns must be empty, as in
// their keys.
std::optional<json> Server::Object(const std::string& group, const std::string& resource, const std::string& ns,
                                   const std::string& name) const {
  std::lock_guard<std::mutex> lock(state_->mu);
  auto it = state_->objects.find({group, resource, ns, name});
  if (it == state_->objects.end()) return std::nullopt;
  return it->second.object;
}

std::vector<std::pair<std::string, std::string>> Server::FieldOwners(const std::string& group,
                                                                     const std::string& resource,
                                                                     const std::string& ns,
                                                                     const std::string& name) const {
  std::lock_guard<std::mutex> lock(state_->mu);
  std::vector<std::pair<std::string, std::string>> out;
  auto it = state_->objects.find({group, resource, ns, name});
  if (it == state_->objects.end()) return out;
  // Sorted by pointer and then by manager; a field with two owners gives two entries. An unknown
  // object and one without owners both give an empty list.
  for (const auto& [pointer, managers] : it->second.owners) {
    for (const auto& m : managers) out.emplace_back(dotted(pointer), m);
  }
  return out;
}

}  // namespace zelctl::fakekube

#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "testing/httptest/httptest.hpp"

namespace zelctl::fakekube {

// A Kubernetes API server for tests, on 127.0.0.1 and a free port, that
// behaves like the real one on the paths clients of this project and
// kubectl use: version and discovery (legacy and aggregated) for core/v1,
// apps/v1, rbac.authorization.k8s.io/v1 and autoscaling v2 and v1;
// namespaced and cluster-wide objects held in memory; get, list, create
// (AlreadyExists when the object is there) and server-side apply with field
// ownership and conflicts; failures as Status objects.
//
// Namespaces "default" and "kube-system" exist from the start.

struct Options {
  // Serve HTTPS with the server certificate of this PKI; client
  // certificates signed by its authority identify their common name.
  std::optional<testutil::TestPKI> tls;
  // Refuse requests that do not authenticate, with 401: a bearer token
  // equal to token (seen as token_user) or, over TLS, a client certificate.
  // Clients send a kubeconfig's token over TLS only, so over plain http a
  // token cannot get past require_auth.
  bool require_auth = false;
  std::string token;
  std::string token_user = "token-user";
  // Offer the aggregated discovery documents to clients that ask for them.
  bool aggregated_discovery = true;
};

// One request as the server saw it.
struct RecordedRequest {
  std::string method;
  std::string path;
  std::string query;         // as sent, without the "?"
  std::string content_type;
  std::string accept;
  std::string user;          // who it authenticated as ("system:anonymous" if nobody)
  std::string body;
  int status = 0;
  std::string authorization;  // the Authorization header as it came
};

class Server {
 public:
  explicit Server(Options options = {});
  ~Server();  // stops the server
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // "http://127.0.0.1:PORT" or "https://127.0.0.1:PORT".
  std::string URL() const;

  // A kubeconfig for this server: over TLS with the PKI's CA. Its user has
  // the token when one is configured (over plain http too, where clients
  // leave it out), else over TLS the PKI's client certificate.
  std::string Kubeconfig() const;

  // ---- switches ----
  // Requests on the resource ("secrets", or "*" for every resource) are
  // refused with 403 Forbidden, for one verb ("create", "patch", "get",
  // "list") or all. Discovery stays open.
  void Forbid(const std::string& resource, const std::string& verb = "*");
  // The group version ("apps/v1", "v1") fails discovery: 503 for its
  // resource list, and "Stale" in the aggregated documents.
  void FailGroupVersion(const std::string& groupVersion);
  // Requests of the method whose path ends with pathEnd wait, unanswered,
  // until the server stops; Held() counts those that have come so far.
  void Hold(const std::string& method, const std::string& pathEnd);
  int Held() const;
  // Requests of the method whose path ends with pathEnd get this answer
  // instead of the server's own, and change nothing: a redirect, another
  // object, a Status, as something in front of a server could answer.
  struct Canned {
    int status = 200;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;  // sent as application/json
  };
  void Answer(const std::string& method, const std::string& pathEnd, Canned answer);

  // ---- inspection ----
  std::vector<RecordedRequest> Requests() const;
  void ClearRequests();
  // The stored object, if any. group "" is the core group.
  std::optional<nlohmann::json> Object(const std::string& group, const std::string& resource,
                                       const std::string& ns, const std::string& name) const;
  // The field manager owning each field path of the object (for apply tests).
  std::vector<std::pair<std::string, std::string>> FieldOwners(const std::string& group, const std::string& resource,
                                                               const std::string& ns, const std::string& name) const;

  struct State;

 private:
  std::unique_ptr<State> state_;
};

}  // namespace zelctl::fakekube

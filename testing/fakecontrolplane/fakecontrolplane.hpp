#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "testing/httptest/httptest.hpp"

// A fake of the Zelkor Control Plane for tests and for trying zelctl by
// hand: the requests zelctl makes, over an in-memory store of teams, the
// user's account, service accounts and clusters, on 127.0.0.1.
//
// Every request is recorded. Each route can be overridden (status, content
// type, body, extra headers, a delay before answering) so that tests can
// play the failures of the real service. Routes are one table in
// fakecontrolplane.cpp; adding one is adding a row.
namespace zelctl::fakecontrolplane {

using Clock = std::chrono::system_clock;

struct Options {
  // The API key accepted in "qorl-api-key".
  std::string apiKey = "fake0000-0000-0000-0000-000000000000";
  // The "aud" the token exchange requires of an assertion.
  std::string audience;
  // "expires_in" of the access tokens the exchange gives.
  std::int64_t tokenLifetimeSeconds = 3600;
  // The service's clock, for the lifetimes of assertions and tokens.
  std::function<Clock::time_point()> now = [] { return Clock::now(); };
};

using RecordedRequest = testutil::SentRequest;

// What replaces (parts of) a route's answer. Unset fields keep the route's
// own; a route with status, content type and body all set is not run.
struct Override {
  std::optional<int> status;
  std::optional<std::string> contentType;
  std::optional<std::string> body;
  std::vector<std::pair<std::string, std::string>> headers;
  // Waited before answering; a stopping server ends the wait.
  std::chrono::milliseconds delay{0};
  // Sends the status, the headers (Content-Length naming the whole body)
  // and only this many bytes of the body, then closes the connection: an
  // answer cut short.
  std::optional<std::size_t> truncateBodyAt{};
  // The route's first this many requests get its own answer: the override
  // starts with the one after them.
  std::size_t skip = 0;
};

// A route by its method and its path pattern as listed by Routes(), e.g.
// {"GET", "/v1/teams/{id}"}.
struct RouteKey {
  std::string method;
  std::string pattern;
  friend auto operator<=>(const RouteKey&, const RouteKey&) = default;
};

// The method and pattern of every route the fake serves.
std::vector<RouteKey> Routes();

struct Team {
  std::string id;
  std::string name;
  std::string role = "RESOURCE_OWNER";
  std::vector<std::string> members;
  std::vector<std::string> owners;
};

struct ServiceAccount {
  nlohmann::ordered_json record;  // as listed: "id", "name", "owner", ...
  std::string publicKeyPEM;       // key-based accounts
};

struct Cluster {
  std::string id;
  std::string name;
  std::string description;
  std::string serviceAccountID;
  std::string status = "PENDING";
};

class Server {
 public:
  explicit Server(Options options = {});
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Serves on 127.0.0.1:port (0: a free port). False when the port is taken.
  bool Start(int port = 0);
  // "http://127.0.0.1:PORT/", ending in "/" as the real addresses do.
  std::string URL() const;
  const Options& options() const { return options_; }

  void SetOverride(const RouteKey& route, Override override);
  void ClearOverride(const RouteKey& route);

  std::vector<RecordedRequest> Requests() const;
  // The recorded requests of one route.
  std::vector<RecordedRequest> Requests(const RouteKey& route) const;

  // The store. Each call takes the store's lock.
  std::string UserID() const;
  std::string AddTeam(const std::string& name, bool userIsMember = true);
  std::string AddServiceAccount(const std::string& name, const std::string& owner, const std::string& publicKeyPEM);
  std::string AddCluster(const std::string& name, const std::string& status = "PENDING");
  void SetClusterStatus(const std::string& id, const std::string& status);
  void SetUserAccountExists(bool exists);
  std::vector<Team> Teams() const;
  std::vector<ServiceAccount> ServiceAccounts() const;
  std::vector<Cluster> Clusters() const;
  // The access tokens the exchange has issued.
  std::vector<std::string> IssuedTokens() const;

  // ---- for the route handlers (fakecontrolplane.cpp) ----
  struct Reply {
    int status = 200;
    std::string contentType = "application/json";
    std::string body;
    std::vector<std::pair<std::string, std::string>> headers;
  };
  struct State;

 private:
  void dispatch(const httplib::Request& req, httplib::Response& res);

  Options options_;
  std::unique_ptr<State> state_;
  testutil::TestServer http_;
};

}  // namespace zelctl::fakecontrolplane

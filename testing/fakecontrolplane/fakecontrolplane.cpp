/*
 * Serves the control plane's HTTP and GraphQL interface from memory, so that a client can be
 * tested against it. A request enters dispatch, is matched against the route table, recorded, and
 * then answered by a handler, by a test's override, or by a mix of both. Handlers read and change
 * one State, guarded by one mutex that dispatch holds while they run. The public methods of Server
 * take the same mutex to seed that State and to hand out copies of it. A client signs in by
 * posting a signed assertion to the token route and then presents the token it gets, or it sends
 * the API key with each request.
 */
#include "testing/fakecontrolplane/fakecontrolplane.hpp"

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <random>

#include "testing/jwtcheck/jwtcheck.hpp"

namespace zelctl::fakecontrolplane {

using json = nlohmann::ordered_json;
using Reply = Server::Reply;

struct Server::State {
  explicit State(const Options& o) : options(o) {}
  // Refers to the Server's own options, so a State must not outlive the Server that made it.
  const Options& options;

  mutable std::mutex mu;
  std::condition_variable wake;  // ends delays when the server stops
  bool stopping = false;

  // Kept in order of arrival and not trimmed. dispatch counts entries here to decide when an
  // override with a skip starts to apply.
  std::vector<std::pair<RouteKey, RecordedRequest>> requests;
  std::map<RouteKey, Override> overrides;

  std::string companyID;
  std::string userID;
  bool userExists = true;
  std::vector<Team> teams;
  std::vector<ServiceAccount> accounts;
  std::vector<Cluster> clusters;
  std::map<std::string, Clock::time_point> tokens;  // access token -> expiry
  // Tokens in the order they were issued, which the map above cannot tell because it sorts by
  // token text.
  std::vector<std::string> issued;
  std::set<std::string> seenJti;
  std::mt19937_64 random{std::random_device{}()};

  // Makes a random UUID of version 4 from 16 random bytes. The caller must hold mu, because
  // drawing a number changes the generator.
  std::string newID() {
    // Draws unsigned values because the standard does not allow character types as the result type
    // of this distribution.
    std::uniform_int_distribution<unsigned> byte(0, 255);
    unsigned char b[16];
    for (auto& x : b) x = static_cast<unsigned char>(byte(random));
    // The top four bits become the version, 4, and the next line sets the top two bits of byte 8
    // to the variant, binary 10. A drawn 0xab becomes 0x4b here, and 0xff becomes 0xbf there.
    b[6] = static_cast<unsigned char>((b[6] & 0x0f) | 0x40);
    b[8] = static_cast<unsigned char>((b[8] & 0x3f) | 0x80);
    // 32 hex digits, 4 dashes and the terminating zero make 37.
    char out[37];
    std::snprintf(out, sizeof out, "%02x%02x%02x%02x-%02x%02x-%02x%02x-%02x%02x-%02x%02x%02x%02x%02x%02x", b[0], b[1],
                  b[2], b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11], b[12], b[13], b[14], b[15]);
    return out;
  }
  // The prefix followed by the 32 hex digits of a fresh id, without its dashes.
  std::string newSecret(const char* prefix) {
    std::string id = newID();
    id.erase(std::remove(id.begin(), id.end(), '-'), id.end());
    return prefix + id;
  }
  std::string timestamp(Clock::time_point t) const {
    std::time_t secs = Clock::to_time_t(t);
    std::tm tm{};
    gmtime_r(&secs, &tm);
    char out[32];
    std::strftime(out, sizeof out, "%Y-%m-%dT%H:%M:%SZ", &tm);
    return out;
  }
  // The pointer goes into the vector, so it is valid only until teams is next changed. Null means
  // no team has the id.
  Team* team(const std::string& id) {
    auto it = std::find_if(teams.begin(), teams.end(), [&](const Team& t) { return t.id == id; });
    return it == teams.end() ? nullptr : &*it;
  }
  // Looks the id up inside the JSON record, as an account keeps it nowhere else here. The pointer
  // is valid until accounts is next changed.
  ServiceAccount* account(const std::string& id) {
    auto it = std::find_if(accounts.begin(), accounts.end(), [&](const ServiceAccount& a) {
      return a.record.value("id", "") == id;
    });
    return it == accounts.end() ? nullptr : &*it;
  }
};

namespace {

// Lives for one handler call and refers to the request and state that dispatch owns. Handlers
// index params directly, so a handler that reads params[0] needs a pattern with a {...} segment.
struct Call {
  const httplib::Request& req;
  std::vector<std::string> params;  // the {...} segments of the pattern, in order
  Server::State& state;
};

Reply jsonReply(int status, const json& body) { return Reply{status, "application/json", body.dump(), {}}; }

// The error shape of the REST routes, for example {"errors":[{"code":404,"message":"team not
// found"}]}. The token route and GraphQL operations answer errors in shapes of their own.
Reply errorReply(int status, const std::string& message) {
  return jsonReply(status, json{{"errors", json::array({json{{"code", status}, {"message", message}}})}});
}

json teamJSON(const Server::State& s, const Team& t) {
  return json{{"companyId", s.companyID}, {"id", t.id},     {"members", t.members},
              {"name", t.name},          {"owners", t.owners}, {"role", t.role}};
}

// Turns the parser's exception into an empty optional, so handlers can answer malformed input with
// a 400.
std::optional<json> parseJSON(const std::string& body) {
  try {
    return json::parse(body);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

// application/x-www-form-urlencoded, strictly: every pair has "=", escapes
// are complete.
std::optional<std::map<std::string, std::string>> parseForm(const std::string& body) {
  auto unescape = [](std::string_view s) -> std::optional<std::string> {
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
      if (s[i] == '+') {
        out += ' ';
      } else if (s[i] == '%') {
        // Both digits are checked first because std::stoi would accept a sign or a space, or
        // throw. "%41" becomes "A", while "%4" at the end of the text is refused.
        if (i + 2 >= s.size() || !isxdigit(static_cast<unsigned char>(s[i + 1])) ||
            !isxdigit(static_cast<unsigned char>(s[i + 2]))) {
          return std::nullopt;
        }
        out += static_cast<char>(std::stoi(std::string(s.substr(i + 1, 2)), nullptr, 16));
        i += 2;
      } else {
        out += s[i];
      }
    }
    return out;
  };
  std::map<std::string, std::string> out;
  std::string_view rest = body;
  while (!rest.empty()) {
    // Pairs are split before unescaping, so an escaped "&" or "=" stays part of the value.
    // "a=1&&b=2" is refused for its empty middle pair, while one trailing "&" simply leaves
    // nothing to read.
    std::string_view pair = rest.substr(0, rest.find('&'));
    rest = pair.size() == rest.size() ? std::string_view() : rest.substr(pair.size() + 1);
    size_t eq = pair.find('=');
    // The first "=" divides name from value, so "a=b=c" gives a the value "b=c".
    if (eq == std::string_view::npos) return std::nullopt;
    auto name = unescape(pair.substr(0, eq));
    auto value = unescape(pair.substr(eq + 1));
    // A repeated name is refused rather than letting either value win.
    if (!name || !value || out.count(*name)) return std::nullopt;
    out[*name] = *value;
  }
  return out;
}

// ---- routes ----

Reply tokenExchange(Call& c) {
  // Trades a signed assertion for an access token. Checks run from the form, through the issuer's
  // key and the signature, to the claims, and the first that fails decides the answer. A malformed
  // form gives 400, a refused assertion 401.
  Server::State& s = c.state;
  auto refuse = [](const std::string& why) {
    return jsonReply(401, json{{"error", "invalid_grant"}, {"error_description", why}});
  };
  if (c.req.get_header_value("Content-Type") != "application/x-www-form-urlencoded") {
    return jsonReply(400, json{{"error", "invalid_request"}, {"error_description", "form expected"}});
  }
  auto form = parseForm(c.req.body);
  if (!form || form->size() != 2 || !form->count("assertion") ||
      form->at("grant_type") != "urn:ietf:params:oauth:grant-type:jwt-bearer") {
    return jsonReply(400, json{{"error", "invalid_request"}, {"error_description", "malformed grant"}});
  }
  const std::string& assertion = form->at("assertion");
  // Who claims to sign, before the signature is checked against their key.
  auto claims = testutil::PeekClaims(assertion);
  // Indexing adds a null for an absent key, so a missing iss and one that is not a string are
  // refused alike.
  if (!claims || !claims->is_object() || !(*claims)["iss"].is_string()) return refuse("malformed assertion");
  // The issuer is the id of a service account, and that account's stored key is the one the
  // signature must match.
  ServiceAccount* account = s.account((*claims)["iss"].get<std::string>());
  // An account made with an OCI token has no key, so it cannot sign in this way and gets the same
  // answer as an unknown one.
  if (account == nullptr || account->publicKeyPEM.empty()) return refuse("unknown client");

  auto verified = testutil::VerifyJWT(assertion, account->publicKeyPEM);
  if (!verified) return refuse("bad signature: " + verified.error());
  const json& h = verified->header;
  const json& cl = verified->claims;
  if (h.value("typ", "") != "JWT") return refuse("typ is not JWT");
  if (cl.value("sub", "") != cl.value("iss", "")) return refuse("sub differs from iss");
  if (cl.value("aud", "") != s.options.audience) return refuse("wrong audience");
  if (!cl.contains("iat") || !cl["iat"].is_number_integer() || !cl.contains("exp") ||
      !cl["exp"].is_number_integer()) {
    return refuse("iat and exp must be numbers");
  }
  std::int64_t now =
      std::chrono::duration_cast<std::chrono::seconds>(s.options.now().time_since_epoch()).count();
  std::int64_t iat = cl["iat"], exp = cl["exp"];
  // With now at 1000, an exp of 1000 already counts as expired.
  if (exp <= now) return refuse("assertion expired");
  // Allows a client clock up to 60 seconds ahead and a lifetime of at most 300 seconds. With now
  // at 1000, iat 1060 passes and 1061 does not; iat 1000 with exp 1300 passes, with 1301 it does
  // not.
  if (iat > now + 60 || exp - iat > 300) return refuse("assertion lifetime out of bounds");
  std::string jti = cl.value("jti", "");
  // Comes last because insert uses the jti up: an assertion refused for an earlier reason has not
  // spent its own. An empty jti is never inserted.
  if (jti.empty() || !s.seenJti.insert(jti).second) return refuse("jti missing or reused");

  std::string token = s.newSecret("fake-access-");
  // The expiry is fixed by the options' clock, so a test that moves that clock forward can make a
  // token expire without waiting.
  s.tokens[token] = s.options.now() + std::chrono::seconds(s.options.tokenLifetimeSeconds);
  s.issued.push_back(token);
  return jsonReply(200, json{{"access_token", token},
                             {"token_type", "Bearer"},
                             {"expires_in", s.options.tokenLifetimeSeconds}});
}

Reply getUserAccount(Call& c) {
  Server::State& s = c.state;
  if (!s.userExists) return errorReply(404, "user account not found");
  // Membership is not stored with the user: both lists are worked out from the teams, so they
  // follow any team added since.
  json membered = json::array(), owned = json::array();
  for (const Team& t : s.teams) {
    if (std::count(t.members.begin(), t.members.end(), s.userID)) membered.push_back(t.id);
    if (std::count(t.owners.begin(), t.owners.end(), s.userID)) owned.push_back(t.id);
  }
  return jsonReply(200, json{{"company", json{{"id", s.companyID}, {"name", "Fake Company"}, {"productEntitlements", json::array()}}},
                             {"user", json{{"companyId", s.companyID},
                                           {"emailAddress", "user@example.com"},
                                           {"id", s.userID},
                                           {"memberedTeams", membered},
                                           {"ownedTeams", owned},
                                           {"username", "user@example.com"}}}});
}

Reply listTeams(Call& c) {
  json teams = json::array();
  for (const Team& t : c.state.teams) teams.push_back(teamJSON(c.state, t));
  return jsonReply(200, json{{"teams", teams}});
}

Reply getTeam(Call& c) {
  const Team* t = c.state.team(c.params[0]);
  if (t == nullptr) return errorReply(404, "team not found");
  return jsonReply(200, teamJSON(c.state, *t));
}

Reply createTeam(Call& c) {
  auto body = parseJSON(c.req.body);
  if (!body || !body->is_object() || !(*body)["name"].is_string() || (*body)["name"].get<std::string>().empty()) {
    return errorReply(400, "a team needs a name");
  }
  Team t;
  t.id = c.state.newID();
  t.name = (*body)["name"];
  t.role = body->value("role", "");
  // An absent or null members list adds nobody. The creating user is not added on their own.
  for (const auto& m : body->value("members", json::array())) t.members.push_back(m);
  if ((*body)["owners"].is_array()) {
    for (const auto& o : (*body)["owners"]) t.owners.push_back(o);
  }
  c.state.teams.push_back(t);
  return jsonReply(201, teamJSON(c.state, t));
}

json withoutKey(const ServiceAccount& a) { return a.record; }

// Rebuilds the record with the key placed just before scopes, since ordered_json writes fields in
// the order they were added. A record without scopes gets the key at the end, and an account
// without a key gets no publicKey field at all.
json withKey(const ServiceAccount& a) {
  json out;
  for (const auto& [k, v] : a.record.items()) {
    if (k == "scopes" && !a.publicKeyPEM.empty()) out["publicKey"] = a.publicKeyPEM;
    out[k] = v;
  }
  if (!out.contains("publicKey") && !a.publicKeyPEM.empty()) out["publicKey"] = a.publicKeyPEM;
  return out;
}

Reply listServiceAccounts(Call& c) {
  json out = json::array();
  for (const ServiceAccount& a : c.state.accounts) out.push_back(withoutKey(a));
  return jsonReply(200, out);
}

Reply createServiceAccount(Call& c) {
  // There are two kinds of account: one with an OCI token, which gets its token in this reply, and
  // one that brings a public key. The owner must name an existing team, while names need not be
  // unique.
  Server::State& s = c.state;
  auto body = parseJSON(c.req.body);
  if (!body || !body->is_object()) return errorReply(400, "invalid JSON body");
  std::string name = body->value("name", "");
  std::string owner = body->value("owner", "");
  if (name.empty()) return errorReply(400, "name is required");
  if (s.team(owner) == nullptr) return errorReply(400, "owner team does not exist");
  bool oci = body->value("authenticationType", "") == "ociToken";
  std::string publicKey = body->value("publicKey", "");
  // Only the PEM header line is looked for here; the key itself is not parsed until an assertion
  // is verified with it.
  if (!oci && publicKey.find("-----BEGIN PUBLIC KEY-----") == std::string::npos) {
    return errorReply(400, "publicKey must be a PEM public key");
  }
  ServiceAccount a;
  // A key sent along with an OCI account is dropped, which keeps such an account out of the token
  // exchange.
  a.publicKeyPEM = oci ? "" : publicKey;
  std::string id = s.newID();
  std::int64_t lifetime = body->value("credentialLifetime", 0);
  auto now = s.options.now();
  // Echoed only if the client sent it. The fields from here on are added in alphabetical order,
  // which is the order they are printed in.
  if (body->contains("authenticationType")) a.record["authenticationType"] = (*body)["authenticationType"];
  a.record["companyId"] = s.companyID;
  a.record["credentialLifetime"] = lifetime;
  // The lifetime counts days: 90 becomes 2160 hours. Left out, it is 0, and the expiry is the time
  // of creation.
  a.record["credentialsExpiringOn"] = s.timestamp(now + std::chrono::hours(24 * lifetime));
  a.record["enabled"] = true;
  a.record["id"] = id;
  a.record["name"] = name;
  a.record["owner"] = owner;
  a.record["scopes"] = body->value("scopes", json::array());
  a.record["updatedBy"] = s.userID;
  a.record["updatedOn"] = s.timestamp(now);
  s.accounts.push_back(a);
  if (oci) {
    // The registry token is not kept in State, so this reply is the one place it can be read.
    return jsonReply(200, json{{"id", id}, {"ociAccountName", "fake-" + name}, {"ociRegistryToken", s.newSecret("oci-")}});
  }
  return jsonReply(200, json{{"id", id}});
}

Reply getServiceAccount(Call& c) {
  const ServiceAccount* a = c.state.account(c.params[0]);
  if (a == nullptr) return errorReply(404, "service account not found");
  return jsonReply(200, withKey(*a));
}

Reply deleteServiceAccount(Call& c) {
  auto& accounts = c.state.accounts;
  auto before = accounts.size();
  // A change in size tells whether anything matched. Tokens are stored without their account, so
  // those obtained before the deletion are accepted until they expire.
  std::erase_if(accounts, [&](const ServiceAccount& a) { return a.record.value("id", "") == c.params[0]; });
  if (accounts.size() == before) return errorReply(404, "service account not found");
  // With no body and no content type, dispatch leaves the content of the response unset.
  return Reply{204, "", "", {}};
}

// The view a creation returns. It leaves out the service account id, which is kept in Cluster for
// tests to read through Clusters().
json clusterFields(const Server::State& s, const Cluster& cl) {
  return json{{"__typename", "Cluster"},  {"id", cl.id},           {"name", cl.name},
              {"description", cl.description}, {"uploaderID", s.userID}, {"lastCheckInTime", nullptr},
              {"registeredOnTime", nullptr},   {"status", cl.status},    {"agentVersion", ""}};
}

Reply graphQL(Call& c) {
  // Chooses the operation by operationName alone; the query text must be a string but is not
  // parsed. Failures inside an operation come back with HTTP status 200, null data and an errors
  // list, so a client has to look in the body. Only a body that is no GraphQL request gets a 400.
  Server::State& s = c.state;
  auto body = parseJSON(c.req.body);
  auto fail = [](const std::string& message) {
    return jsonReply(200, json{{"data", nullptr}, {"errors", json::array({json{{"message", message}}})}});
  };
  if (!body || !body->is_object() || !(*body)["query"].is_string()) return errorReply(400, "not a GraphQL request");
  std::string op = body->value("operationName", "");
  const json vars = body->value("variables", json::object());
  if (op == "Cluster") {
    const json filter = vars.value("filter", json::object());
    json nodes = json::array();
    for (const Cluster& cl : s.clusters) {
      bool match = true;
      for (const char* field : {"name", "id"}) {
        // An absent or null condition does not restrict the search, so an empty filter returns
        // every cluster. When both name and id are given, both must be equal.
        if (!filter.contains(field) || filter[field].is_null()) continue;
        const json& cond = filter[field];
        if (cond.value("operator", "") != "EQUALS") return fail("only EQUALS is supported");
        const std::string& have = std::string(field) == "name" ? cl.name : cl.id;
        if (cond.value("value", "") != have) match = false;
      }
      if (match) nodes.push_back(json{{"id", cl.id}, {"status", cl.status}});
    }
    return jsonReply(200, json{{"data", json{{"searchClusters", json{{"nodes", nodes}}}}}});
  }
  if (op == "CreateCluster") {
    json created = json::array();
    // Each cluster is stored before the next input is looked at. Two inputs named "a" in one
    // request therefore fail on the second, with the first already stored.
    for (const json& in : vars.value("input", json::array())) {
      std::string name = in.value("name", "");
      if (name.empty()) return fail("cluster name is required");
      for (const Cluster& cl : s.clusters) {
        if (cl.name == name) return fail("a cluster named " + name + " already exists");
      }
      // A new cluster stays PENDING until a test calls SetClusterStatus; nothing here moves it on
      // by itself.
      Cluster cl{s.newID(), name, in.value("description", ""), in.value("serviceAccountID", ""), "PENDING"};
      s.clusters.push_back(cl);
      created.push_back(clusterFields(s, cl));
    }
    return jsonReply(200, json{{"data", json{{"createCluster", created}}}});
  }
  return fail("unknown operation " + op);
}

// A pattern segment that starts with "{" matches any one segment of the path. Method and pattern
// together also form the RouteKey under which requests are recorded and overridden.
struct Route {
  const char* method;
  const char* pattern;
  bool needsCredential;
  Reply (*handle)(Call&);
};

// Every request zelctl makes of the control plane.
constexpr Route kRoutes[] = {
    {"POST", "/v1/oauth/token/serviceaccount", false, tokenExchange},
    {"GET", "/v1/useraccounts", true, getUserAccount},
    {"GET", "/v1/teams", true, listTeams},
    {"POST", "/v1/teams", true, createTeam},
    {"GET", "/v1/teams/{id}", true, getTeam},
    {"GET", "/v1/serviceaccounts", true, listServiceAccounts},
    {"POST", "/v1/serviceaccounts", true, createServiceAccount},
    {"GET", "/v1/serviceaccounts/{id}", true, getServiceAccount},
    {"DELETE", "/v1/serviceaccounts/{id}", true, deleteServiceAccount},
    {"POST", "/graphql", true, graphQL},
};

// The views point into the given path, which has to outlive them. Empty segments are dropped, so
// "/v1/teams/" reads the same as "/v1/teams".
std::vector<std::string_view> segments(std::string_view path) {
  std::vector<std::string_view> out;
  while (!path.empty()) {
    size_t slash = path.find('/');
    std::string_view seg = path.substr(0, slash);
    if (!seg.empty()) out.push_back(seg);  // "//graphql" reads as "/graphql"
    // Needed for the last segment: npos + 1 wraps to 0, so without the break nothing would be
    // removed and the loop would not end.
    if (slash == std::string_view::npos) break;
    path.remove_prefix(slash + 1);
  }
  return out;
}

// The first matching row wins. No two rows can match the same request now; a literal path that a
// {...} row would also match has to be placed before it. params is written only on a match.
const Route* match(std::string_view method, std::string_view path, std::vector<std::string>& params) {
  auto have = segments(path);
  for (const Route& r : kRoutes) {
    if (method != r.method) continue;
    auto want = segments(r.pattern);
    if (want.size() != have.size()) continue;
    std::vector<std::string> found;
    bool ok = true;
    for (size_t i = 0; i < want.size() && ok; ++i) {
      if (want[i].starts_with('{')) {
        found.emplace_back(have[i]);
      } else {
        ok = want[i] == have[i];
      }
    }
    if (ok) {
      params = std::move(found);
      return &r;
    }
  }
  return nullptr;
}

// Either credential is enough. A wrong API key is not refused outright: the Authorization header
// is still tried.
bool credentialAccepted(const Server::State& s, const httplib::Request& req) {
  if (req.has_header("qorl-api-key") && req.get_header_value("qorl-api-key") == s.options.apiKey) return true;
  std::string auth = req.get_header_value("Authorization");
  if (!auth.starts_with("Bearer ")) return false;
  auto it = s.tokens.find(auth.substr(7));
  // A token is refused from the very instant of its expiry, so a lifetime of 0 gives one that does
  // not work at all.
  return it != s.tokens.end() && s.options.now() < it->second;
}

}  // namespace

// Gives tests the exact keys for overrides and request lookups, with patterns such as
// "/v1/teams/{id}" and not concrete paths.
std::vector<RouteKey> Routes() {
  std::vector<RouteKey> out;
  for (const Route& r : kRoutes) out.push_back({r.method, r.pattern});
  return out;
}

// State is built on a reference to options_, so the class has to declare options_ before state_.
Server::Server(Options options) : options_(std::move(options)), state_(std::make_unique<State>(options_)) {
  state_->companyID = state_->newID();
  state_->userID = state_->newID();
  http_.HandleAll([this](const httplib::Request& req, httplib::Response& res) { dispatch(req, res); });
}

Server::~Server() {
  {
    // Setting the flag under the mutex keeps a delayed request from testing it and then going to
    // sleep just before the notification. Once woken, dispatch returns without filling in a
    // response.
    std::lock_guard lock(state_->mu);
    state_->stopping = true;
  }
  state_->wake.notify_all();
}

bool Server::Start(int port) { return http_.Start(port); }

// Ends in a slash, so a client that simply appends "/graphql" asks for "//graphql", which
// segments() accepts.
std::string Server::URL() const { return http_.URL() + "/"; }

void Server::dispatch(const httplib::Request& req, httplib::Response& res) {
  State& s = *state_;
  RecordedRequest rec = testutil::Capture(req);
  std::vector<std::string> params;
  const Route* route = match(req.method, req.path, params);
  // A request that matches no route is keyed by its own method and path, so it too can be looked
  // up or overridden.
  RouteKey key = route ? RouteKey{route->method, route->pattern} : RouteKey{req.method, req.path};

  std::unique_lock lock(s.mu);
  // Recorded before any delay, credential check or handler, so refused, unknown and still waiting
  // requests are counted too.
  s.requests.emplace_back(key, std::move(rec));
  std::optional<Override> over;
  // Works on a copy, because the delay below releases the mutex and a test may replace or clear
  // the override meanwhile.
  if (auto it = s.overrides.find(key); it != s.overrides.end()) over = it->second;
  if (over && over->skip > 0) {
    // The current request is already in the list. With a skip of 2, the first and second see the
    // normal answer and the third the override. Requests made before the override was set count as
    // well.
    const auto seen = std::count_if(s.requests.begin(), s.requests.end(), [&](const auto& r) { return r.first == key; });
    if (static_cast<std::size_t>(seen) <= over->skip) over.reset();
  }
  if (over && over->delay.count() > 0) {
    // Waiting releases the mutex, so other requests are served during the delay. It ends early
    // only when the server stops.
    s.wake.wait_for(lock, over->delay, [&] { return s.stopping; });
    if (s.stopping) return;
  }

  Reply reply;
  // An override that sets status, content type and body replaces the answer whole: neither the
  // credential check nor the handler runs, and State stays as it was. With less than that the
  // handler does run, so overriding only the status of POST /v1/teams with 500 still creates the
  // team.
  if (over && over->status && over->contentType && over->body) {
    reply = Reply{};
  } else if (route == nullptr) {
    reply = errorReply(404, "not found");
  } else if (route->needsCredential && !credentialAccepted(s, req)) {
    reply = errorReply(401, "unauthorized");
  } else {
    Call call{req, std::move(params), s};
    reply = route->handle(call);
  }
  if (over) {
    if (over->status) reply.status = *over->status;
    if (over->contentType) reply.contentType = *over->contentType;
    if (over->body) reply.body = *over->body;
    reply.headers.insert(reply.headers.end(), over->headers.begin(), over->headers.end());
  }
  // The reply is a local copy from here on, so writing it out need not block other requests.
  lock.unlock();

  res.status = reply.status;
  for (const auto& [n, v] : reply.headers) res.set_header(n, v);
  if (over && over->truncateBodyAt) {
    // The response announces the full length but stops early: a 100-byte body cut at 40 declares
    // 100 and sends 40. The provider owns a copy of the body, because it runs after dispatch has
    // returned.
    const std::size_t keep = std::min(*over->truncateBodyAt, reply.body.size());
    // A provider that gives up ends the exchange by closing the connection.
    res.set_content_provider(reply.body.size(), reply.contentType,
                             [body = reply.body, keep](size_t offset, size_t, httplib::DataSink& sink) {
                               if (offset < keep) sink.write(body.data() + offset, keep - offset);
                               return false;
                             });
    return;
  }
  if (!reply.body.empty() || !reply.contentType.empty()) res.set_content(reply.body, reply.contentType);
}

void Server::SetOverride(const RouteKey& route, Override override) {
  // Replaces any earlier override of the route as a whole and stays in force until cleared or
  // replaced. A request already waiting out a delay keeps the one it started with.
  std::lock_guard lock(state_->mu);
  state_->overrides[route] = std::move(override);
}

void Server::ClearOverride(const RouteKey& route) {
  std::lock_guard lock(state_->mu);
  state_->overrides.erase(route);
}

std::vector<RecordedRequest> Server::Requests() const {
  std::lock_guard lock(state_->mu);
  std::vector<RecordedRequest> out;
  for (const auto& [k, r] : state_->requests) out.push_back(r);
  return out;
}

// The key must be the pattern for a known route: "/v1/teams/{id}" finds lookups of any team, while
// a concrete id finds none.
std::vector<RecordedRequest> Server::Requests(const RouteKey& route) const {
  std::lock_guard lock(state_->mu);
  std::vector<RecordedRequest> out;
  for (const auto& [k, r] : state_->requests) {
    if (k == route) out.push_back(r);
  }
  return out;
}

std::string Server::UserID() const {
  std::lock_guard lock(state_->mu);
  return state_->userID;
}

// Makes the user a plain member, not an owner, so the team then appears under memberedTeams alone
// in the user's account.
std::string Server::AddTeam(const std::string& name, bool userIsMember) {
  std::lock_guard lock(state_->mu);
  Team t;
  t.id = state_->newID();
  t.name = name;
  if (userIsMember) t.members.push_back(state_->userID);
  state_->teams.push_back(t);
  return t.id;
}

std::string Server::AddServiceAccount(const std::string& name, const std::string& owner,
                                      const std::string& publicKeyPEM) {
  // Stores the account without the checks that the POST route makes: the owner need not exist and
  // the key may be empty. An empty key gives an account that cannot exchange assertions.
  std::lock_guard lock(state_->mu);
  ServiceAccount a;
  std::string id = state_->newID();
  a.record = json{{"companyId", state_->companyID}, {"credentialLifetime", 0}, {"enabled", true}, {"id", id},
                  {"name", name}, {"owner", owner}, {"scopes", json::array()}};
  a.publicKeyPEM = publicKeyPEM;
  state_->accounts.push_back(a);
  return id;
}

std::string Server::AddCluster(const std::string& name, const std::string& status) {
  // Takes any status and does not check for a name already in use, unlike the CreateCluster
  // operation.
  std::lock_guard lock(state_->mu);
  Cluster cl{state_->newID(), name, "", "", status};
  state_->clusters.push_back(cl);
  return cl.id;
}

void Server::SetClusterStatus(const std::string& id, const std::string& status) {
  std::lock_guard lock(state_->mu);
  // An id that is not known changes nothing and is not reported.
  for (Cluster& cl : state_->clusters) {
    if (cl.id == id) cl.status = status;
  }
}

void Server::SetUserAccountExists(bool exists) {
  // Affects only the user account route, which then answers 404; credentials and the other routes
  // go on working.
  std::lock_guard lock(state_->mu);
  state_->userExists = exists;
}

std::vector<Team> Server::Teams() const {
  // Returns a copy, as do the getters below, so the caller can read it while requests go on
  // changing the server.
  std::lock_guard lock(state_->mu);
  return state_->teams;
}

std::vector<ServiceAccount> Server::ServiceAccounts() const {
  std::lock_guard lock(state_->mu);
  return state_->accounts;
}

std::vector<Cluster> Server::Clusters() const {
  std::lock_guard lock(state_->mu);
  return state_->clusters;
}

std::vector<std::string> Server::IssuedTokens() const {
  // Includes tokens that have expired since, in the order they were issued.
  std::lock_guard lock(state_->mu);
  return state_->issued;
}

}  // namespace zelctl::fakecontrolplane

/*
 * Runs the REST accounts client against a fake control plane on a real socket and checks both
 * sides of the exchange: what the caller gets back and what the server received. One table drives
 * the five operations through status codes, undecodable bodies and cut transfers, using Call
 * adapters to give them a common shape. The other tests cover headers and request bodies, name
 * matching, base addresses, failures of the send and the order of options. A test that needs an
 * answer other than the fake's own sets an override for the route before it calls.
 */
#include "internal/controlplane/accounts/providers/rest/rest.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <functional>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "internal/controlplane/auth/providers/apitoken/apitoken.hpp"
#include "pkg/version/version.hpp"
#include "testing/wirecases/wirecases.hpp"

namespace zelctl::controlplane::accounts::providers::rest {
namespace {

namespace errors = platform::errors;
using fakecontrolplane::Override;
using fakecontrolplane::RouteKey;
using platform::context::Background;
using platform::context::Context;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

const RouteKey kUser{"GET", "/v1/useraccounts"};
const RouteKey kTeams{"GET", "/v1/teams"};
const RouteKey kCreate{"POST", "/v1/teams"};
const RouteKey kTeam{"GET", "/v1/teams/{id}"};
// Parse returns a result that is dereferenced unchecked while the constants are set up, so the
// text has to be a valid UUID.
const UUID kOwner = *UUID::Parse("0b7c6a1e-2f3d-4e5f-8a9b-0c1d2e3f4a5b");
const UUID kOther = *UUID::Parse("11111111-2222-4333-8444-555555555555");

// TESTDATA is a macro that has to be defined for this build as the directory of the expected
// request bodies.
std::string golden(const std::string& name) { return testutil::ReadFile(std::string(TESTDATA) + "/" + name); }

// The key comes from the fake's own options, so the two agree; the address is separate so that a
// test can aim the same client elsewhere.
std::shared_ptr<Client> withKey(const fakecontrolplane::Server& fake, std::string server) {
  auto auth = std::make_shared<auth::providers::apitoken::Client>(auth::providers::apitoken::Options{fake.options().apiKey});
  return NewWithOptions(std::move(server), {WithAuthProvider(auth)});
}

std::shared_ptr<Client> withKey(const fakecontrolplane::Server& fake) { return withKey(fake, fake.URL()); }

using Call = std::function<errors::Result<>(Client&, const Context&)>;

// The adapters drop the record and keep only the error, so operations with different result types
// fit in one table and one loop.
const Call kPing = [](Client& c, const Context& ctx) { return c.Ping(ctx); };
const Call kGetUserAccount = [](Client& c, const Context& ctx) -> errors::Result<> {
  auto r = c.GetUserAccount(ctx);
  return r ? errors::Result<>() : std::unexpected(r.error());
};
// The arguments are fixed because the table cares about the answer only; the body that is sent has
// its own test below.
const Call kCreateTeam = [](Client& c, const Context& ctx) -> errors::Result<> {
  auto r = c.CreateTeam(ctx, "Ops", "RESOURCE_OWNER", {kOwner});
  return r ? errors::Result<>() : std::unexpected(r.error());
};
// Asks for "Ops", so a listing in the table that is meant to be refused may hold that very name:
// the refusal then comes from the status or type, not from a missing match.
const Call kGetTeam = [](Client& c, const Context& ctx) -> errors::Result<> {
  auto r = c.GetTeam(ctx, "Ops");
  return r ? errors::Result<>() : std::unexpected(r.error());
};
const Call kGetTeamByID = [](Client& c, const Context& ctx) -> errors::Result<> {
  auto r = c.GetTeamByID(ctx, kOwner);
  return r ? errors::Result<>() : std::unexpected(r.error());
};

// One row of the table: the answer the fake gives on a route, the operation that meets it, and the
// expected outcome.
struct StatusCase {
  const char* name;
  // Serves both to install the override and to count requests, so it must be the route that call
  // really uses.
  RouteKey route;
  Override over;
  Call call;
  // May contain "URL/", which the loop replaces with the fake's base address, known only once the
  // server runs.
  std::string want;  // the error's text; empty: success
  // Asks for ErrNotFound itself, not just for an error with the same text.
  bool notFound = false;
};

const std::string kFetchFailed = "failed to fetch target team information from zelkor control plane: ";
const std::string kCreateFailed = "failed to create a new team in zelkor control plane: ";
const std::string kUnreachable = "could not reach the Zelkor Control Plane";
const std::string kEndOfInput =
    "json: unexpected end of JSON input";
// The length is 100000 + 8 = 100008 bytes, of which 4096 are quoted, leaving the 95912 named in
// kLongQuoted. Changing the text here changes that number.
const std::string kLong = std::string(100000, 'x') + " the end";
// The message quotes the first 4 KiB of it and says how much was left out.
const std::string kLongQuoted = std::string(4096, 'x') + " [... 95912 more bytes]";

TEST(AccountsREST, EveryStatusAndAnswerTheOperationsMeet) {
  // The rows go operation by operation. In the truncated ones the number is how many body bytes
  // are sent before the cut: the first body has 26 bytes, so after 10 of them 16 remain, and the
  // second has 12, so after 0 all 12 remain.
  const StatusCase cases[] = {
      {"ping on 204", kUser, testutil::Answer(204, "", ""), kPing, ""},
      {"ping on 200 that does not decode", kUser, testutil::Answer(200, "application/json", "{"), kPing, ""},
      {"ping on 401", kUser, testutil::Answer(401, "application/json", "{}"), kPing, kUnreachable},
      {"ping on 403", kUser, testutil::Answer(403, "text/plain", "no"), kPing, kUnreachable},
      {"ping on 500", kUser, testutil::Answer(500, "text/plain", "oops"), kPing, kUnreachable},
      {"ping on 404", kUser, testutil::Answer(404, "text/plain", ""), kPing, kUnreachable},

      {"user on 404", kUser, testutil::Answer(404, "application/json", R"({"errors":[]})"), kGetUserAccount, "not found", true},
      {"user on 404 as text", kUser, testutil::Answer(404, "text/plain", "gone"), kGetUserAccount, "not found", true},
      {"user on 500", kUser, testutil::Answer(500, "text/plain", "oops"), kGetUserAccount, kFetchFailed + "[oops]"},
      {"user on 409 quotes the body whole", kUser, testutil::Answer(409, "application/json", R"({"errors":[{"code":409}]})"),
       kGetUserAccount, kFetchFailed + R"([{"errors":[{"code":409}]}])"},
      {"user on 201", kUser, testutil::Answer(201, "application/json", R"({"user":{}})"), kGetUserAccount, "nil response body"},
      {"user on 204", kUser, testutil::Answer(204, "", ""), kGetUserAccount, "nil response body"},
      {"user as text", kUser, testutil::Answer(200, "text/plain", R"({"user":{}})"), kGetUserAccount, "nil response body"},
      {"user that does not decode", kUser, testutil::Answer(200, "application/json", "{"), kGetUserAccount, kEndOfInput},
      {"user as an array", kUser, testutil::Answer(200, "application/json", "[]"), kGetUserAccount,
       "json: cannot unmarshal array into a value of type UserAccountResponse"},
      {"user with an identifier that is no UUID", kUser, testutil::Answer(200, "application/json", R"({"user":{"id":"u-1"}})"),
       kGetUserAccount, "json: invalid UUID at UserAccountResponse.user.id: invalid UUID length: 3"},
      {"user with teams as a text", kUser, testutil::Answer(200, "application/json", R"({"user":{"memberedTeams":"a"}})"),
       kGetUserAccount, "json: cannot unmarshal string into UserAccountResponse.user.memberedTeams of type []UUID"},
      {"user whose company has no identifier", kUser,
       testutil::Answer(200, "application/json", R"({"company":{"id":7}})"), kGetUserAccount,
       "json: cannot unmarshal number 7 into UserAccountResponse.company.id of type UUID"},

      {"create answered 200", kCreate, testutil::StatusOnly(200), kCreateTeam, "nil response body"},
      {"create on 409", kCreate, testutil::Answer(409, "text/plain", "team exists"), kCreateTeam, kCreateFailed + "team exists"},
      {"create on 404 is no not-found", kCreate, testutil::Answer(404, "text/plain", "nope"), kCreateTeam,
       kCreateFailed + "nope"},
      {"create on 500 quotes the start of a long body", kCreate, testutil::Answer(500, "text/plain", kLong), kCreateTeam,
       kCreateFailed + kLongQuoted},
      {"create that does not decode", kCreate, testutil::Answer(201, "application/json", "{"), kCreateTeam, kEndOfInput},
      {"create with a name that is a number", kCreate, testutil::Answer(201, "application/json", R"({"name":1})"), kCreateTeam,
       "json: cannot unmarshal number 1 into TeamInformation.name of type string"},

      {"teams on 404", kTeams, testutil::Answer(404, "text/plain", ""), kGetTeam, "not found", true},
      {"teams on 500", kTeams, testutil::Answer(500, "text/plain", "oops"), kGetTeam, kFetchFailed + "oops"},
      {"teams on 201", kTeams, testutil::Answer(201, "application/json", R"({"teams":[{"name":"Ops"}]})"), kGetTeam,
       "nil response body"},
      {"teams as text", kTeams, testutil::Answer(200, "text/plain", R"({"teams":[{"name":"Ops"}]})"), kGetTeam,
       "nil response body"},
      {"no teams key", kTeams, testutil::Answer(200, "application/json", "{}"), kGetTeam, "not found", true},
      {"teams null", kTeams, testutil::Answer(200, "application/json", R"({"teams":null})"), kGetTeam, "not found", true},
      {"teams as an object", kTeams, testutil::Answer(200, "application/json", R"({"teams":{"name":"Ops"}})"), kGetTeam,
       "json: cannot unmarshal object into TeamsResponse.teams of type []TeamInformation"},
      {"team with an identifier that is no UUID", kTeams,
       testutil::Answer(200, "application/json", R"({"teams":[{"name":"Ops","id":"ops"}]})"), kGetTeam,
       "json: invalid UUID at TeamsResponse.teams[0].id: invalid UUID length: 3"},
      {"teams cut short", kTeams, testutil::Truncated(R"({"teams":[{"name":"Ops"}]})", 10), kGetTeam,
       "Get \"URL/v1/teams\": transfer closed with 16 bytes remaining to read"},
      {"teams cut before the body", kTeams, testutil::Truncated(R"({"teams":[]})", 0), kGetTeam,
       "Get \"URL/v1/teams\": transfer closed with 12 bytes remaining to read"},

      {"team on 404", kTeam, testutil::Answer(404, "application/json", R"({"errors":[]})"), kGetTeamByID, "not found", true},
      {"team on 500", kTeam, testutil::Answer(500, "text/plain", "oops"), kGetTeamByID, kFetchFailed + "oops"},
      {"team on 201", kTeam, testutil::Answer(201, "application/json", R"({"name":"Ops"})"), kGetTeamByID, "nil response body"},
      {"team as text", kTeam, testutil::Answer(200, "text/plain", R"({"name":"Ops"})"), kGetTeamByID, "nil response body"},
      {"team in a list", kTeam, testutil::Answer(200, "application/json", R"([{"name":"Ops"}])"), kGetTeamByID,
       "json: cannot unmarshal array into a value of type TeamInformation"},
      {"team with owners as numbers", kTeam, testutil::Answer(200, "application/json", R"({"owners":[1]})"), kGetTeamByID,
       "json: cannot unmarshal number 1 into TeamInformation.owners[0] of type UUID"},
      {"team with a date that is no time", kTeam, testutil::Answer(200, "application/json", R"({"modificationDate":"today"})"),
       kGetTeamByID,
       R"(json: invalid time at TeamInformation.modificationDate: parsing time "today": not an RFC 3339 date and time)"},
      {"team found", kTeam, testutil::Answer(200, "application/json", R"({"name":"Ops"})"), kGetTeamByID, ""},
  };
  for (const StatusCase& c : cases) {
    // A new server for each row keeps overrides and recorded requests from leaking into the next
    // one.
    fakecontrolplane::Server fake;
    ASSERT_TRUE(fake.Start());
    fake.SetOverride(c.route, c.over);
    auto provider = withKey(fake);
    auto r = c.call(*provider, Background());
    // Exactly one request shows that the operation reached the expected route and did not try
    // again, even after a 500 or a cut transfer.
    ASSERT_EQ(fake.Requests(c.route).size(), 1u) << c.name;
    if (c.want.empty()) {
      // The streamed message is evaluated only when the check fails, so error() is not called on a
      // successful result.
      EXPECT_TRUE(r) << c.name << ": " << r.error().Text();
      continue;
    }
    ASSERT_FALSE(r) << c.name;
    std::string want = c.want;
    // All four characters go, slash included, because URL() already ends in a slash; otherwise the
    // expected text would hold two.
    if (auto at = want.find("URL/"); at != std::string::npos) want.replace(at, 4, fake.URL());
    EXPECT_EQ(r.error().Text(), want) << c.name;
    // Compared in both directions: a 404 on create has to fail without being ErrNotFound.
    EXPECT_EQ(r.error().Is(ErrNotFound()), c.notFound) << c.name;
    if (c.notFound) {
      // Is would also accept an annotated error, so identity is checked separately.
      EXPECT_TRUE(r.error().SameAs(ErrNotFound())) << c.name << ": returned bare";
    }
  }
}

TEST(AccountsREST, ReadsTheUserWithTheKeyAndTheUserAgent) {
  fakecontrolplane::Server fake;
  ASSERT_TRUE(fake.Start());
  // The fake returns the new team's identifier and lists it among the user's membered teams but
  // not the owned ones, which lets the two fields be told apart.
  const std::string member = fake.AddTeam("Ops");
  auto account = withKey(fake)->GetUserAccount(Background());
  ASSERT_TRUE(account) << account.error().Text();
  ASSERT_TRUE(account->User);
  EXPECT_EQ(account->User->Id->String(), fake.UserID());
  EXPECT_THAT(*account->User->MemberedTeams, ElementsAre(*UUID::Parse(member)));
  EXPECT_TRUE(account->User->OwnedTeams->empty());

  auto seen = fake.Requests(kUser);
  ASSERT_EQ(seen.size(), 1u);
  // ElementsAre with a single value also proves that the header was sent once and not repeated.
  EXPECT_THAT(seen[0].Header("User-Agent"), ElementsAre(version::UserAgent()));
  EXPECT_THAT(seen[0].Header("qorl-api-key"), ElementsAre(fake.options().apiKey));
}

TEST(AccountsREST, CreatesATeamWithTheBodyTheInterfaceExpects) {
  fakecontrolplane::Server fake;
  ASSERT_TRUE(fake.Start());
  auto provider = withKey(fake);
  // The name holds <, > and &, which some JSON writers escape, so the golden file pins down how
  // they are written.
  auto team = provider->CreateTeam(Background(), "Platform <Ops> & Co", "RESOURCE_OWNER", {kOwner, kOther});
  ASSERT_TRUE(team) << team.error().Text();
  ASSERT_TRUE(team->Id);
  EXPECT_EQ(team->Name, "Platform <Ops> & Co");
  // The second request has no owners, the case in which CreateTeam leaves the field unset.
  auto solo = provider->CreateTeam(Background(), "Solo", "RESOURCE_OWNER", {});
  ASSERT_TRUE(solo) << solo.error().Text();

  auto seen = fake.Requests(kCreate);
  ASSERT_EQ(seen.size(), 2u);
  // Compared as text, so key order and spacing count as well as the values.
  EXPECT_EQ(seen[0].body, golden("create_team.json"));
  EXPECT_EQ(seen[1].body, golden("create_team_without_owners.json"));
  EXPECT_THAT(seen[0].Header("Content-Type"), ElementsAre("application/json"));
  auto teams = fake.Teams();
  ASSERT_EQ(teams.size(), 2u);
  EXPECT_EQ(teams[0].id, team->Id->String());
  // ElementsAre is sensitive to order: the owners have to arrive as they were passed.
  EXPECT_THAT(teams[0].owners, ElementsAre(kOwner.String(), kOther.String()));
}

TEST(AccountsREST, GetTeamMatchesTheNameExactlyAndOnlyOnce) {
  struct Case {
    std::vector<std::string> teams;
    std::string name;
    int want;  // index of the team found; -1 ambiguous; -2 not found
  };
  // The rows cover a double match with another spelling in between, case differences in both
  // directions, a trailing space, an empty list, and duplicates of a name that was not asked for.
  // The last one finds "b" at index 1 although "a" occurs twice.
  const Case cases[] = {
      {{"Platform", "platform", "Platform"}, "Platform", -1},
      {{"Platform", "platform"}, "platform", 1},
      {{"Platform", "platform"}, "Platform", 0},
      {{"Platform", "platform"}, "PLATFORM", -2},
      {{"Platform "}, "Platform", -2},
      {{}, "Platform", -2},
      {{"a", "b", "a"}, "b", 1},
  };
  for (const Case& c : cases) {
    fakecontrolplane::Server fake;
    ASSERT_TRUE(fake.Start());
    std::vector<std::string> ids;
    // The identifiers are kept in the order of c.teams, so want can index them directly.
    for (const std::string& name : c.teams) ids.push_back(fake.AddTeam(name));
    auto team = withKey(fake)->GetTeam(Background(), c.name);
    if (c.want >= 0) {
      ASSERT_TRUE(team) << c.name << ": " << team.error().Text();
      // The identifier tells which team was picked, which the name alone would not.
      EXPECT_EQ(team->Id->String(), ids[c.want]) << c.name;
      continue;
    }
    ASSERT_FALSE(team) << c.name;
    // Only the negative values get this far, since the found case has already moved on.
    const errors::Error& want = c.want == -1 ? ErrAmbiguousTeamName() : ErrNotFound();
    EXPECT_TRUE(team.error().SameAs(want)) << c.name << ": " << team.error().Text();
  }
  EXPECT_EQ(ErrAmbiguousTeamName().Text(), "ambiguous team name, use the team identifier");
}

TEST(AccountsREST, ATeamWithoutANameNeverMatches) {
  fakecontrolplane::Server fake;
  ASSERT_TRUE(fake.Start());
  // Asking for "" passes over the first team, which has no name key, and the second, whose name is
  // null, and matches the third. If a missing name counted as empty, the answer would be the
  // ambiguity error instead.
  fake.SetOverride(kTeams, testutil::Answer(200, "application/json", R"({"teams":[{"id":null},{"name":null},{"name":""}]})"));
  auto team = withKey(fake)->GetTeam(Background(), "");
  ASSERT_TRUE(team) << team.error().Text();
  EXPECT_EQ(team->Name, "");
}

TEST(AccountsREST, ABaseAddressWithAPathKeepsIt) {
  fakecontrolplane::Server fake;
  ASSERT_TRUE(fake.Start());
  // The base has no slash after "api", yet the path has to be kept and joined with one. The lookup
  // itself fails; the recorded target is what matters here.
  auto team = withKey(fake, fake.URL() + "api")->GetTeam(Background(), "Ops");
  ASSERT_FALSE(team);
  auto seen = fake.Requests();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].method, "GET");
  EXPECT_EQ(seen[0].target, "/api/v1/teams");
}

TEST(AccountsREST, AnEmptyBaseAddressSendsNothing) {
  fakecontrolplane::Server fake;
  ASSERT_TRUE(fake.Start());
  auto provider = withKey(fake, "");
  // All five operations are tried, because each one asks for its own client and so meets the
  // address check itself.
  for (const Call& call : {kPing, kGetUserAccount, kCreateTeam, kGetTeam, kGetTeamByID}) {
    auto r = call(*provider, Background());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().Text(), "no api server url value was present when creating the accounts client");
  }
  EXPECT_TRUE(fake.Requests().empty());
}

TEST(AccountsREST, WithoutAnAuthenticatorRequestsCarryNoCredential) {
  fakecontrolplane::Server fake;
  ASSERT_TRUE(fake.Start());
  // With no options AuthClient stays null, and the request still has to go out, only without a
  // key.
  auto provider = NewWithOptions(fake.URL(), {});
  auto r = provider->Ping(Background());
  ASSERT_FALSE(r);
  // The fake turns the request down, which Ping reports like any other status outside 2xx.
  EXPECT_EQ(r.error().Text(), kUnreachable);
  auto seen = fake.Requests(kUser);
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_THAT(seen[0].Header("User-Agent"), ElementsAre(version::UserAgent()));
  EXPECT_TRUE(seen[0].Header("qorl-api-key").empty());
  EXPECT_TRUE(seen[0].Header("Authorization").empty());
}

// Takes three failures from different stages: authentication before anything is sent, a context
// that is already cancelled, and a connection that cannot be made.
TEST(AccountsREST, FailuresOfTheSendComeBackUnchanged) {
  fakecontrolplane::Server fake;
  ASSERT_TRUE(fake.Start());
  auto emptyKey = std::make_shared<auth::providers::apitoken::Client>(auth::providers::apitoken::Options{""});
  auto r = NewWithOptions(fake.URL(), {WithAuthProvider(emptyKey)})->GetTeam(Background(), "Ops");
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().Is(auth::providers::apitoken::ErrEmptyToken()));
  // The empty key stops the call before the network, so the server has seen nothing.
  EXPECT_TRUE(fake.Requests().empty());

  auto [ctx, cancel] = platform::context::WithCancel(Background());
  // Cancelled before the call starts, so the outcome does not depend on timing.
  cancel();
  auto cancelled = withKey(fake)->Ping(ctx);
  ASSERT_FALSE(cancelled);
  EXPECT_TRUE(cancelled.error().Is(platform::context::Canceled()));

  auto refused = withKey(fake, "http://127.0.0.1:1/")->GetTeamByID(Background(), kOwner);
  ASSERT_FALSE(refused);
  // Only the start is compared, since the rest of the text describes the connection failure
  // itself.
  EXPECT_THAT(refused.error().Text(), HasSubstr("Get \"http://127.0.0.1:1/v1/teams/" + kOwner.String() + "\": "));
}

// A server on 127.0.0.1 that reads one request and hangs up without a word.
class HangUp {
 public:
  // Binds and listens before the thread starts, so a client that connects ahead of accept waits in
  // the queue instead of being refused.
  HangUp() {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    // Zeroing leaves the port at 0, which makes the system choose a free one; getsockname then
    // reads it back for the URL.
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    bind(fd_, reinterpret_cast<sockaddr*>(&addr), len);
    listen(fd_, 1);
    getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    url_ = "http://127.0.0.1:" + std::to_string(ntohs(addr.sin_port)) + "/";
    // Captures the descriptor by value, so the thread does not touch the object's members.
    thread_ = std::thread([fd = fd_] {
      int conn = accept(fd, nullptr, nullptr);
      char buf[4096];
      (void)!read(conn, buf, sizeof buf);
      // Closing without having written anything is what the client sees as an empty reply.
      close(conn);
    });
  }
  ~HangUp() {
    // Waits for the thread to finish with the listening socket before closing it. The thread ends
    // only after a connection has come in, so a test has to send this server a request.
    thread_.join();
    close(fd_);
  }
  const std::string& URL() const { return url_; }

 private:
  int fd_ = -1;
  std::string url_;
  std::thread thread_;
};

TEST(AccountsREST, AConnectionClosedWithoutAnAnswerFails) {
  fakecontrolplane::Server fake;
  HangUp server;
  // The fake only lends its key; the request goes to the other server.
  auto r = withKey(fake, server.URL())->GetUserAccount(Background());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Text(), "Get \"" + server.URL() + "v1/useraccounts\": Empty reply from server");
}

TEST(AccountsREST, OptionsAreAppliedInOrderTwice) {
  std::vector<std::string> seen;
  auto note = [&](std::string name) {
    // The name is copied because the option outlives the call that made it, while seen is shared
    // so that all the options write to one list.
    return [&seen, name](Options& o) {
      seen.push_back(name + "@" + o.Server);
      o.Server += name;
    };
  };
  auto provider = NewWithOptions("s", {note("a"), note("b")});
  // Each entry shows the address as the option found it. Starting from "s", the first pass gives
  // "sa" and "sab", the second "saba" and "sabab", so the second pass builds on the first and does
  // not start over.
  EXPECT_THAT(seen, ElementsAre("a@s", "b@sa", "a@sab", "b@saba"));
  EXPECT_EQ(provider->options().Server, "sabab");
  EXPECT_EQ(provider->options().AuthClient, nullptr);
}

}  // namespace
}  // namespace zelctl::controlplane::accounts::providers::rest

/*
 * Tests the owning-team helpers on two levels. The Helpers fixture calls them in process against a
 * fake control plane, and checks the returned text as well as which requests were sent and in what
 * order. The OwningTeamTerminal fixture starts a separate driver program on a terminal, types as a
 * person would and reads the result and error that the driver reports. In both, the fake server
 * has to be started before its URL is used, and the teams have to be added before the code under
 * test asks for them.
 */
#include "internal/groups/helpers/helpers.hpp"

#include <atomic>
#include <sstream>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "internal/groups/errs/errs.hpp"
#include "internal/tui/tui.hpp"
#include "platform/log/log.hpp"
#include "platform/term/spinner.hpp"
#include "platform/text/text.hpp"
#include "testing/fakecontrolplane/fakecontrolplane.hpp"
#include "testing/wirecases/wirecases.hpp"
#include "testing/pty/pty.hpp"
#include "testing/tuidriver/driver.hpp"

namespace zelctl::helpers {
namespace {

namespace errors = platform::errors;
using controlplane::accounts::providers::UserInformation;
using fakecontrolplane::Override;
using fakecontrolplane::RouteKey;
using platform::context::Background;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;

const RouteKey kUser{"GET", "/v1/useraccounts"};
// The route is matched by its pattern, so requests for different teams are counted under one key;
// teamsRead takes the identifiers from the targets.
const RouteKey kTeam{"GET", "/v1/teams/{id}"};
const RouteKey kCreate{"POST", "/v1/teams"};
// Identifiers the fake does not know: reading them answers 404.
const std::string kGone = "0b7c6a1e-2f3d-4e5f-8a9b-0c1d2e3f4a5b";
const std::string kGoneToo = "11111111-2222-4333-8444-555555555555";
const std::string kUserID = "22222222-3333-4444-8555-666666666666";

// The name is a marker: SpinnerFuncWrapper must replace it, so the tests check that "ignored" is
// absent from what is drawn.
const tui::step::Props kProps{"ignored", "205", platform::term::kDotFrames, std::chrono::milliseconds(100)};

// A whole JSON answer in place of the route's.
Override answer(int status, std::string body) {
  return testutil::Answer(status, "application/json", std::move(body));
}

// Dereferences each parse result unchecked, so the texts passed in must be valid identifiers.
std::vector<UUID> uuids(const std::vector<std::string>& ids) {
  std::vector<UUID> out;
  for (const std::string& id : ids) out.push_back(*UUID::Parse(id));
  return out;
}

// An account whose user is member of members and owner of owned.
UserAccountResponse account(const std::vector<std::string>& members, const std::vector<std::string>& owned,
                            const std::string& userID = kUserID) {
  UserInformation user;
  // An empty userID leaves Id absent, which gives the user who cannot own a new team.
  if (!userID.empty()) user.Id = *UUID::Parse(userID);
  user.MemberedTeams = uuids(members);
  user.OwnedTeams = uuids(owned);
  UserAccountResponse a;
  a.User = user;
  return a;
}

class Helpers : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(fake_.Start());
    // Built after Start because it needs the running server's URL, and with the fake's own API key
    // so that requests are accepted.
    manager_ = controlplane::Default(fake_.URL(), fake_.options().apiKey);
  }
  // The identifiers the reads asked for, in order.
  std::vector<std::string> teamsRead() const {
    std::vector<std::string> ids;
    // Cuts the fixed path prefix off the target, so "/v1/teams/<id>" leaves the bare identifier to
    // compare with the expected list.
    for (const auto& r : fake_.Requests(kTeam)) ids.push_back(r.target.substr(std::string("/v1/teams/").size()));
    return ids;
  }

  fakecontrolplane::Server fake_;
  std::shared_ptr<controlplane::Manager> manager_;
};

// ---- DetermineCommandTargetOwningTeam and getTeamIDFromSingleTeamUser ----

TEST_F(Helpers, DetermineCommandTargetOwningTeamTakesTheFlagOrTheOnlyReadableTeam) {
  const std::string a = fake_.AddTeam("A");
  const std::string b = fake_.AddTeam("B");
  // One row gives the flag value and the account, then the expected outcome and the exact reads.
  // Reads are listed in candidate order, so the row for a member of A who owns kGone expects a,
  // then kGone, and still returns a.
  struct Case {
    const char* name;
    std::string owner;
    std::optional<UserAccountResponse> account;
    std::string want;  // the text returned, or "owning-team" for ErrOwningTeam
    std::vector<std::string> read;
  };
  const Case cases[] = {
      {"a name is returned unread", "Nobody's team", std::nullopt, "Nobody's team", {}},
      {"an identifier is returned unread", kGone, account({a, b}, {}), kGone, {}},
      {"member of A, owner of B that cannot be read", "", account({a}, {kGone}), a, {a, kGone}},
      {"owner only", "", account({}, {b}), b, {b}},
      {"the same team in both lists", "", account({a}, {a}), a, {a}},
      {"two readable teams", "", account({a}, {b}), "owning-team", {a, b}},
      {"no team", "", account({}, {}), "owning-team", {}},
      {"only teams that cannot be read", "", account({kGone}, {kGoneToo}), "owning-team", {kGone, kGoneToo}},
  };
  for (const Case& c : cases) {
    // The fake keeps its requests for the whole test, so the count before the call marks where
    // this row's reads begin. If earlier rows made 2 reads, the first 2 entries are erased below
    // and the rest belong to this row.
    const std::size_t before = fake_.Requests(kTeam).size();
    auto got = DetermineCommandTargetOwningTeam(Background(), manager_, c.account ? &*c.account : nullptr, c.owner);
    std::vector<std::string> read = teamsRead();
    read.erase(read.begin(), read.begin() + static_cast<std::ptrdiff_t>(before));
    EXPECT_EQ(read, c.read) << c.name;
    if (c.want == "owning-team") {
      ASSERT_FALSE(got) << c.name << ": " << *got;
      // The reason found by getTeamIDFromSingleTeamUser must not show through: two teams, no team
      // and unreadable teams give the same shared error.
      EXPECT_TRUE(got.error().SameAs(errs::ErrOwningTeam)) << c.name << ": " << got.error().Text();
      continue;
    }
    ASSERT_TRUE(got) << c.name << ": " << got.error().Text();
    EXPECT_EQ(*got, c.want) << c.name;
  }
  // The first row has no account either, but its owner is set, so the function returns before it
  // would fetch one.
  EXPECT_THAT(fake_.Requests(kUser), IsEmpty()) << "an account given is not fetched again";
}

TEST_F(Helpers, DetermineCommandTargetOwningTeamFetchesTheAccountItLacks) {
  const std::string a = fake_.AddTeam("A");
  // Passing false keeps this team out of the user's lists; if it were counted, the user would have
  // two teams and the call would fail.
  fake_.AddTeam("not the user's", false);
  auto got = DetermineCommandTargetOwningTeam(Background(), manager_, nullptr, "");
  ASSERT_TRUE(got) << got.error().Text();
  EXPECT_EQ(*got, a);
  EXPECT_EQ(fake_.Requests(kUser).size(), 1u);

  // From here the account request fails, and the cause must stay recognisable under the added
  // prefix, both in its text and through Is.
  fake_.SetUserAccountExists(false);
  got = DetermineCommandTargetOwningTeam(Background(), manager_, nullptr, "");
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().Text(), "could not determine the current user: not found");
  EXPECT_TRUE(got.error().Is(controlplane::accounts::providers::ErrNotFound()));

  // With no account and no manager there is nothing to fetch with, so the missing client becomes
  // the cause after the same prefix.
  got = DetermineCommandTargetOwningTeam(Background(), nullptr, nullptr, "");
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().Text(),
            "could not determine the current user: could not initialize a client to use for the connection with "
            "Zelkor Control plane");

  // An account that was given but has no user part is not fetched again; the call ends with
  // ErrCurrentUser.
  const UserAccountResponse noUser;
  got = DetermineCommandTargetOwningTeam(Background(), manager_, &noUser, "");
  ASSERT_FALSE(got);
  EXPECT_TRUE(got.error().SameAs(errs::ErrCurrentUser)) << got.error().Text();
}

TEST_F(Helpers, GetTeamIDFromSingleTeamUserSaysWhyThereIsNoSingleTeam) {
  const std::string a = fake_.AddTeam("A");
  const std::string b = fake_.AddTeam("B");
  const UserAccountResponse noUser;
  struct Case {
    const char* name;
    const UserAccountResponse* account;
    std::string want;  // an identifier, or the error's text
    std::vector<std::string> read;
  };
  const UserAccountResponse two = account({a, b}, {});
  const UserAccountResponse none = account({}, {});
  // The candidates are kGone twice. The first read fails and so leaves nothing to match against,
  // which is why the row expects two requests for the same identifier.
  const UserAccountResponse failedTwice = account({kGone}, {kGone});
  // The candidates are a, kGone, a. The second a is skipped because the first was read, leaving
  // two requests and one team.
  const UserAccountResponse readTwice = account({a, kGone}, {a});
  UserAccountResponse absentLists = account({}, {});
  // Removes the list itself instead of emptying it, so that candidates has to supply the empty
  // default.
  absentLists.User->MemberedTeams.reset();
  absentLists.User->OwnedTeams = uuids({b});
  const Case cases[] = {
      {"no account", nullptr, "invalid user", {}},
      {"no user record", &noUser, "invalid user", {}},
      {"two teams", &two, "the user is part of multiple teams", {a, b}},
      {"no teams", &none, "the user is not part of any teams", {}},
      {"a team that failed is asked again", &failedTwice, "the user is not part of any teams", {kGone, kGone}},
      {"a team that was read is not", &readTwice, a, {a, kGone}},
      {"an absent list counts as empty", &absentLists, b, {b}},
  };
  for (const Case& c : cases) {
    const std::size_t before = fake_.Requests(kTeam).size();
    auto got = getTeamIDFromSingleTeamUser(Background(), manager_, c.account);
    std::vector<std::string> read = teamsRead();
    read.erase(read.begin(), read.begin() + static_cast<std::ptrdiff_t>(before));
    EXPECT_EQ(read, c.read) << c.name;
    // Success and failure share one column: the row compares the identifier if there is one,
    // otherwise the error's text.
    EXPECT_EQ(got ? *got : got.error().Text(), c.want) << c.name;
  }
}

// ---- FetchOwningTeamByPrompt without a question ----

TEST_F(Helpers, FetchOwningTeamByPromptAsksNothingWhenItNeedNotOrMustNot) {
  const std::string a = fake_.AddTeam("A");
  const std::string b = fake_.AddTeam("B");
  const std::string flagHint = "use the --owning-team flag to specify the owning team";
  // Each row must end without drawing. teamAnswer replaces the reply to all team reads, so a 500
  // makes both teams unreadable, while "{}" with status 200 makes both readable but nameless, and
  // the selector is refused at the first of them. The optional error pointer names a cause that
  // must still be found by Is.
  struct Case {
    const char* name;
    std::optional<UserAccountResponse> account;
    bool withManager = true;
    std::optional<Override> teamAnswer;
    std::string want;  // an identifier, or the error's text
    const errors::Error* is = nullptr;
  };
  const Case cases[] = {
      {"member of A, owner of B that cannot be read", account({a}, {kGone}), true, {}, a},
      {"the same team in both lists", account({b}, {b}), true, {}, b},
      {"no account", std::nullopt, true, {}, "could not determine the current user"},
      {"no user record", UserAccountResponse{}, true, {}, "could not determine the current user"},
      {"no manager", account({a}, {}), false, {},
       "could not initialize a client to use for the connection with Zelkor Control plane"},
      {"teams none of which can be read", account({kGone}, {kGoneToo}), true, {},
       "none of the user's teams could be read from the Zelkor Control Plane, " + flagHint},
      {"teams none of which can be read for a failure", account({a}, {b}), true, answer(500, "down"),
       "none of the user's teams could be read from the Zelkor Control Plane, " + flagHint},
      {"two teams, the first without a name", account({a}, {b}), true, answer(200, "{}"),
       "the team " + a + " has no name to offer for selection, " + flagHint},
      {"a new team for a user without identifier", account({}, {}, ""), true, {},
       "the current user has no identifier to own a new team: could not determine the current user information, "
       "please try again",
       &errs::ErrCurrentUser},
      {"a new team for a user with the all-zero identifier", account({}, {}, UUID{}.String()), true, {},
       "the current user has no identifier to own a new team: could not determine the current user information, "
       "please try again",
       &errs::ErrCurrentUser},
  };
  for (const Case& c : cases) {
    if (c.teamAnswer) {
      fake_.SetOverride(kTeam, *c.teamAnswer);
    } else {
      // An override stays until it is cleared, so without this line a row would inherit the reply
      // set for an earlier one.
      fake_.ClearOverride(kTeam);
    }
    std::ostringstream out;
    // No usable input is given, since these rows must finish before a key is read.
    auto got = FetchOwningTeamByPrompt(Background(), c.withManager ? manager_ : nullptr, out, {},
                                       c.account ? &*c.account : nullptr, kProps);
    EXPECT_EQ(got ? *got : got.error().Text(), c.want) << c.name;
    if (c.is != nullptr) {
      EXPECT_TRUE(!got && got.error().Is(*c.is)) << c.name;
    }
    EXPECT_EQ(out.str(), "") << c.name << ": nothing is drawn";
  }
  // Covers all rows together: the two users without a usable identifier are turned away before a
  // team is created without an owner.
  EXPECT_THAT(fake_.Requests(kCreate), IsEmpty());
}

// ---- CreateTeamWithSpinner and SpinnerFuncWrapper ----

TEST_F(Helpers, CreateTeamWithSpinnerCreatesAResourceOwnerTeamOwnedByTheUser) {
  std::ostringstream out;
  // The spaces at both ends and the angle brackets show that the name reaches the control plane as
  // given, neither trimmed nor escaped.
  auto got = CreateTeamWithSpinner(Background(), manager_, out, "  Platform <Ops> ", *UUID::Parse(kUserID), kProps);
  ASSERT_TRUE(got) << got.error().Text();
  const auto teams = fake_.Teams();
  ASSERT_EQ(teams.size(), 1u);
  EXPECT_EQ(got->String(), teams[0].id);
  EXPECT_EQ(teams[0].name, "  Platform <Ops> ");
  EXPECT_EQ(teams[0].role, "RESOURCE_OWNER");
  EXPECT_THAT(teams[0].owners, ElementsAre(kUserID));
  EXPECT_THAT(out.str(), HasSubstr("Creating a new team"));
  // The step must appear under its own title and not under the name in kProps.
  EXPECT_THAT(out.str(), Not(HasSubstr("ignored")));
}

TEST_F(Helpers, CreateTeamWithSpinnerFailures) {
  struct Case {
    const char* name;
    std::optional<Override> createAnswer;
    bool withManager;
    std::string want;
  };
  // The second and third rows answer 201, so the request itself succeeds; the failure comes from
  // the check on the returned identifier, once for an absent one and once for the nil one.
  const Case cases[] = {
      {"the control plane refuses", answer(409, "team exists"), true,
       "failed to create a new team in zelkor control plane: team exists"},
      {"the new team has no identifier", answer(201, R"({"name":"Ops"})"), true,
       "team \"Ops\" was created but the Zelkor Control Plane returned no identifier for it"},
      {"the new team has the all-zero identifier", answer(201, R"({"id":"00000000-0000-0000-0000-000000000000"})"),
       true, "team \"Ops\" was created but the Zelkor Control Plane returned no identifier for it"},
      {"no manager", std::nullopt, false,
       "could not initialize a client to use for the connection with Zelkor Control plane"},
  };
  for (const Case& c : cases) {
    if (c.createAnswer) fake_.SetOverride(kCreate, *c.createAnswer);
    std::ostringstream out;
    auto got = CreateTeamWithSpinner(Background(), c.withManager ? manager_ : nullptr, out, "Ops",
                                     *UUID::Parse(kUserID), kProps);
    ASSERT_FALSE(got) << c.name;
    EXPECT_EQ(got.error().Text(), c.want) << c.name;
    // Without a manager the function returns before the step starts, so there is no failure mark
    // to look for.
    if (c.withManager) {
      EXPECT_THAT(out.str(), HasSubstr("❌")) << c.name << ": the step shows the failure";
    }
  }
}

// Runs the wrapper once with a function that succeeds and once with one that fails. Both must call
// it a single time and show the caller's name; the failure must come back with its text unchanged
// and the matching mark on the step.
TEST(SpinnerFuncWrapper, RunsTheFunctionOnceUnderTheGivenName) {
  for (const bool fail : {false, true}) {
    // The function runs on another thread and may outlive the call, so the counter is atomic and
    // owned jointly through the captured pointer.
    auto calls = std::make_shared<std::atomic<int>>(0);
    std::ostringstream out;
    auto got = SpinnerFuncWrapper(
        Background(), "Deploying the agent", out,
        [calls, fail]() -> errors::Result<void> {
          ++*calls;
          if (fail) return errors::Unexpected("agent did not start");
          return {};
        },
        kProps);
    EXPECT_EQ(calls->load(), 1);
    EXPECT_EQ(bool(got), !fail);
    if (fail) {
      EXPECT_EQ(got.error().Text(), "agent did not start");
    }
    EXPECT_THAT(out.str(), HasSubstr(fail ? "❌" : "✅"));
    EXPECT_THAT(out.str(), HasSubstr("Deploying the agent"));
    EXPECT_THAT(out.str(), Not(HasSubstr("ignored")));
  }
}

// ---- FetchOwningTeamByPrompt as a person uses it ----

const char* const kNoTeamMessage =
    "You are not a member of any team in the Zelkor Control Plane. You can create one by typing a name below. "
    "(e.g., Platform Administrators)";

// Holds just the fake server, because the code under test runs in a child process that gets the
// URL and API key as arguments. A test adds its teams, calls start, waits for text before it sends
// keys, and ends with finish.
class OwningTeamTerminal : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(fake_.Start()); }
  std::unique_ptr<testutil::PtyProcess> start() {
    auto p = std::make_unique<testutil::PtyProcess>(
        std::vector<std::string>{OWNING_TEAM_DRIVER, fake_.URL(), fake_.options().apiKey},
        std::vector<std::string>{"TERM=xterm-256color"}, 24, 200);  // wide enough for the whole message
    // A failed start is recorded without ending the test here, because ASSERT macros cannot be
    // used in a function that returns a value.
    EXPECT_TRUE(p->Started());
    return p;
  }
  // Reads up to the end of the report before waiting for the exit, so the output is complete when
  // it is parsed. An exit code other than 0 fails the test even if a report was printed.
  static std::map<std::string, std::string> finish(testutil::PtyProcess& p) {
    EXPECT_TRUE(p.ReadUntil(testutil::ReportDone)) << p.Output();
    EXPECT_EQ(p.Wait(), 0);
    return testutil::DriverReport(p.Output());
  }

  fakecontrolplane::Server fake_;
};

TEST_F(OwningTeamTerminal, AUserWithoutTeamsNamesANewOne) {
  // Gives the fake one team that is not the user's. The prompt must still appear, and the new team
  // is then the second in the server's list, hence the size 2 and the index 1 below.
  fake_.AddTeam("someone else's", false);
  auto p = start();
  ASSERT_TRUE(p->WaitFor(kNoTeamMessage)) << p->Output();
  // The cursor covers the placeholder's first character.
  ASSERT_TRUE(p->WaitFor(".g.,: Platform Administrators")) << p->Output();
  // The leading space is deliberate: the name must reach the control plane as typed, without
  // trimming.
  p->Send(" Platform Team");
  // Waits for the echo before Enter is sent, so the whole name has arrived when the prompt is
  // confirmed.
  ASSERT_TRUE(p->WaitFor("Platform Team")) << p->Output();
  p->Send("\r");
  auto report = finish(*p);

  EXPECT_EQ(report["error"], "none");
  const auto teams = fake_.Teams();
  ASSERT_EQ(teams.size(), 2u);
  EXPECT_EQ(report["result"], teams[1].id);
  EXPECT_EQ(teams[1].name, " Platform Team") << "the name as typed";
  EXPECT_EQ(teams[1].role, "RESOURCE_OWNER");
  // The owner must be the user the fake reports for the account, which shows that the id travels
  // from the account answer into the new team.
  EXPECT_THAT(teams[1].owners, ElementsAre(fake_.UserID()));
  EXPECT_THAT(p->Output(), HasSubstr("Creating a new team"));
}

TEST_F(OwningTeamTerminal, AUserInTwoTeamsPicksOneFromSortedLabels) {
  // Zeta is added before Alpha, so an unsorted list would show it first; that makes the order
  // check below meaningful.
  const std::string zeta = fake_.AddTeam("Zeta");
  const std::string alpha = fake_.AddTeam("Alpha");
  fake_.AddTeam("someone else's", false);
  const std::string alphaLabel = "Alpha (" + alpha + ")";
  const std::string zetaLabel = "Zeta (" + zeta + ")";
  auto p = start();
  ASSERT_TRUE(p->WaitFor(zetaLabel)) << p->Output();
  ASSERT_TRUE(p->WaitFor(alphaLabel)) << p->Output();
  const std::string shown = p->Output();
  // Compares the first position of each label in the captured output. Both labels were waited for
  // above, so neither search comes back as not found.
  EXPECT_LT(shown.find(alphaLabel), shown.find(zetaLabel)) << shown;
  EXPECT_THAT(shown, HasSubstr("Select your Zelkor team that will own the resource, press enter after."));
  EXPECT_THAT(shown, Not(HasSubstr("someone else's")));
  // The selection starts on Alpha, the first sorted label, so one step down lands on Zeta. The
  // result must then be Zeta's identifier and not the label.
  p->Send("\x1b[B");  // down to the second label
  p->Send("\r");
  auto report = finish(*p);

  EXPECT_EQ(report["error"], "none");
  EXPECT_EQ(report["result"], zeta);
  EXPECT_THAT(p->Output(), HasSubstr("Selected team=\"" + zetaLabel + "\""));
  EXPECT_THAT(fake_.Requests(kCreate), IsEmpty());
}

TEST_F(OwningTeamTerminal, CtrlCAtTheSelectorEndsWithTheSelectorsError) {
  // Two teams are needed here, because a single one would be returned without opening the
  // selector.
  fake_.AddTeam("Zeta");
  fake_.AddTeam("Alpha");
  auto p = start();
  ASSERT_TRUE(p->WaitFor("Options:")) << p->Output();
  // The byte a terminal sends for Ctrl+C; the program has to treat it as a key and still print its
  // report and exit with 0.
  p->Send("\x03");
  auto report = finish(*p);
  // The driver prints an error's text in quotes, so the expected text is quoted the same way; the
  // bare word none stands for no error.
  EXPECT_EQ(report["error"], platform::text::Quote(tui::ErrTermination.Text()));
  EXPECT_EQ(report["result"], "");
}

// Repeats the first-team path inside tmux, which shows the screen as a person would see it and not
// the raw output stream. It is skipped where tmux is not installed.
TEST_F(OwningTeamTerminal, APersonInTmuxCreatesTheirFirstTeam) {
  if (!testutil::TmuxSession::Available()) GTEST_SKIP() << "tmux is not installed";
  testutil::TmuxSession t({OWNING_TEAM_DRIVER, fake_.URL(), fake_.options().apiKey}, {}, 200, 24);
  ASSERT_TRUE(t.WaitForText(kNoTeamMessage)) << t.Screen();
  t.Type("Platform Administrators");
  t.Keys({"Enter"});
  // Waits for the end of the report, so the screen below already holds the result and the request
  // to create the team is finished.
  ASSERT_TRUE(t.WaitForText("## end")) << t.Screen();
  const std::string screen = t.Screen();
  const auto teams = fake_.Teams();
  ASSERT_EQ(teams.size(), 1u);
  EXPECT_EQ(teams[0].name, "Platform Administrators");
  // Matches the finished step and the report as adjoining lines, so leftover prompt text or
  // spinner frames between them would fail the test.
  EXPECT_THAT(screen, HasSubstr("\u2705    Creating a new team\n## result: " + teams[0].id + "\n## error: none\n"))
      << screen;
}

}  // namespace
}  // namespace zelctl::helpers

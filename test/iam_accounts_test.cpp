// zelctl iam service-accounts list, describe and delete against the fake
// control plane.
#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "pkg/settings/settings.hpp"
#include "test/harness.hpp"
#include "testing/fakecontrolplane/fakecontrolplane.hpp"
#include "testing/pty/pty.hpp"
#include "testing/pty/tmux.hpp"

namespace zelctl::test {
namespace {

using fakecontrolplane::Override;
using fakecontrolplane::RouteKey;
using json = nlohmann::json;
using ::testing::HasSubstr;
using ::testing::Not;

const std::string kAPIKey = "fake0000-0000-0000-0000-000000000000";
const RouteKey kList{"GET", "/v1/serviceaccounts"};
const RouteKey kGet{"GET", "/v1/serviceaccounts/{id}"};
const RouteKey kDelete{"DELETE", "/v1/serviceaccounts/{id}"};

std::string errorLine(const std::string& text) { return "\x1b[91mERR\x1b[0m " + text + "\n"; }

// A listing as the control plane might send it: identifiers in capitals, a
// time with a fraction, one without, characters that JSON output escapes,
// an account without identifier.
const char* kListing = R"([
  {"authenticationType": "rsaKey", "companyId": "99999999-8888-4777-8666-555555555555", "credentialLifetime": 30,
   "credentialsExpiringOn": "2025-01-02T03:04:05.500+01:00", "enabled": true,
   "id": "AAAAAAAA-1111-4222-8333-444444444444", "name": "<beta> & co",
   "owner": "11111111-2222-4333-8444-555555555555", "scopes": ["a", "b"], "updatedOn": "2024-06-01T00:00:00Z",
   "unknownField": 1},
  {"id": "bbbbbbbb-1111-4222-8333-444444444444", "scopes": []},
  {"name": "no id"}
])";

class IamAccounts : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(fake_.Start());
    team_ = fake_.AddTeam("Platform");
  }

  // Without input, standard input is /dev/null.
  Outcome zelctl(std::vector<std::string> args, std::optional<std::string> input = std::nullopt) {
    args.insert(args.end(), {"--api-url", fake_.URL(), "--api-key", kAPIKey});
    Invocation inv{args, {}, {}, std::move(input)};
    inv.kill_after = std::chrono::seconds(30);
    return RunZelctl(inv);
  }

  // zelctl on a terminal of its own, as a person starts it.
  std::unique_ptr<testutil::PtyProcess> onTerminal(std::vector<std::string> args, unsigned short rows = 24,
                                                   unsigned short cols = 120) {
    std::vector<std::string> argv{ZELCTL_BINARY};
    argv.insert(argv.end(), args.begin(), args.end());
    argv.insert(argv.end(), {"--api-url", fake_.URL(), "--api-key", kAPIKey});
    return std::make_unique<testutil::PtyProcess>(
        argv, std::vector<std::string>{"PATH=/usr/bin:/bin", "TERM=xterm-256color"}, rows, cols);
  }

  bool exists(const std::string& id) const {
    auto all = fake_.ServiceAccounts();
    return std::any_of(all.begin(), all.end(), [&](const auto& a) { return a.record["id"] == id; });
  }

  fakecontrolplane::Server fake_;
  std::string team_;
};

TEST_F(IamAccounts, ListWithoutPromptsAsTextAndJSON) {
  fake_.SetOverride(kList, Override{200, "application/json", kListing, {}, {}});
  const std::string text =
      "client id: aaaaaaaa-1111-4222-8333-444444444444\nname: <beta> & co\n"
      "owner team id: 11111111-2222-4333-8444-555555555555\nvalidity: 30\nscopes: a,b\nauthentication type: rsaKey\n"
      "expiration: 2025/01/02\nupdated on: 2024/06/01\n\n"
      "client id: bbbbbbbb-1111-4222-8333-444444444444\nname: Unknown Name\nowner team id: Unknown Team\n"
      "validity: 0\nscopes: \nauthentication type: \nexpiration: \nupdated on: ";
  const std::string asJSON =
      "[{\"authenticationType\":\"rsaKey\",\"companyId\":\"99999999-8888-4777-8666-555555555555\","
      "\"credentialLifetime\":30,\"credentialsExpiringOn\":\"2025-01-02T03:04:05.5+01:00\",\"enabled\":true,"
      "\"id\":\"aaaaaaaa-1111-4222-8333-444444444444\",\"name\":\"\\u003cbeta\\u003e \\u0026 co\","
      "\"owner\":\"11111111-2222-4333-8444-555555555555\",\"scopes\":[\"a\",\"b\"],"
      "\"updatedOn\":\"2024-06-01T00:00:00Z\"},"
      "{\"id\":\"bbbbbbbb-1111-4222-8333-444444444444\",\"scopes\":[]},{\"name\":\"no id\"}]\n";
  struct Case {
    std::vector<std::string> flags;
    std::string want;
  };
  const Case cases[] = {
      {{}, text},
      {{"--log-format", "json"}, asJSON},
      // Compared exactly: capitals mean text, for the listing and the log.
      {{"--log-format", "JSON"}, text},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(fmt::format("{}", fmt::join(c.flags, " ")));
    std::vector<std::string> args{"iam", "sa", "list", "--no-prompts", "ignored-argument"};
    args.insert(args.end(), c.flags.begin(), c.flags.end());
    Outcome o = zelctl(args);
    ASSERT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(o.out, c.want);
    EXPECT_EQ(o.err, "");
  }

  fake_.SetOverride(kList, Override{200, "application/json", "[]", {}, {}});
  EXPECT_EQ(zelctl({"iam", "sa", "list", "--no-prompts"}).out, "");
  EXPECT_EQ(zelctl({"iam", "sa", "list", "--no-prompts", "--log-format", "json"}).out, "null\n");
  // Interactive with the JSON format prints too, without a table.
  EXPECT_EQ(zelctl({"iam", "sa", "list", "--log-format", "json"}).out, "null\n");
}

TEST_F(IamAccounts, DescribeByNameAndEveryIdentifierForm) {
  const std::string id = fake_.AddServiceAccount("solo", team_, "");
  const std::string company = fake_.ServiceAccounts().back().record["companyId"];
  const std::string asJSON =
      fmt::format("{{\"companyId\":\"{}\",\"credentialLifetime\":0,\"enabled\":true,\"id\":\"{}\",\"name\":\"solo\","
                  "\"owner\":\"{}\",\"scopes\":[]}}\n",
                  company, id, team_);
  std::string upper = id;
  std::transform(upper.begin(), upper.end(), upper.begin(), ::toupper);
  std::string bare = id;
  std::erase(bare, '-');
  for (const std::string& form : {id, upper, "{" + id + "}", "urn:uuid:" + id, bare}) {
    SCOPED_TRACE(form);
    Outcome o = zelctl({"iam", "sa", "describe", "--no-prompts", "--name", form, "ignored"});
    ASSERT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(o.out, asJSON);
  }
  EXPECT_TRUE(fake_.Requests(kList).empty());

  struct Case {
    std::vector<std::string> args;
    std::string want;
  };
  const Case cases[] = {
      {{"iam", "sa", "show", "solo", "--no-prompts", "--log-format", "text"}, asJSON},
      {{"iam", "sa", "show", "solo", "--log-format", "json"}, asJSON},
      {{"iam", "sa", "describe", "solo"},
       fmt::format("Name: solo                                          \n"
                   "Client ID: {}     \n"
                   "Owning Team ID: {}\n"
                   "Validity: 0                                         \n"
                   "Scopes:                                             \n"
                   "Authentication Type:                                \n"
                   "Expiration: 0001/01/01                              \n"
                   "Updated On: 0001/01/01                              ",
                   id, team_)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(fmt::format("{}", fmt::join(c.args, " ")));
    Outcome o = zelctl(c.args);
    ASSERT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(o.out, c.want);
  }

  Outcome missing = zelctl({"iam", "sa", "describe", "nobody"});
  EXPECT_EQ(missing.status, 1);
  EXPECT_THAT(missing.err, testing::EndsWith(
                               errorLine("could not show the service account: \"nobody\" service account not found")));
}

// Names any member of the tenant can give, and a body the server sends:
// shown on a terminal, none of them may retitle it, clear it or write its
// clipboard; written to a file, the listing keeps every byte.
TEST_F(IamAccounts, HostileTextsCannotDriveTheTerminal) {
  const std::vector<std::string> names = {
      "title\x1b]0;owned\x07",          // OSC 0: the window title
      "clip\x1b]52;c;aGk=\x1b\\",       // OSC 52: the clipboard, ended by ST
      "clear\x1b[2J\x1b[3J\x1b[H",      // erase the screen and the scrollback
      "c1\xc2\x9d" "0;t\xc2\x9c\xc2\x9b" "2J",  // the same as 8-bit C1 controls
      "cr\rspoof\bdel\x7f",
  };
  json listing = json::array();
  for (std::size_t i = 0; i < names.size(); ++i) {
    listing.push_back({{"id", fmt::format("aaaaaaaa-1111-4222-8333-44444444444{}", i)},
                       {"name", names[i]},
                       {"scopes", {"s\x1b]0;x\x07"}},
                       {"authenticationType", "k\x1b[2J"}});
  }
  fake_.SetOverride(kList, Override{200, "application/json", listing.dump(), {}, {}});

  // What the program itself draws, its colour codes, is not what is looked for.
  auto foreign = [](std::string shown) {
    for (std::string_view own : {"\x1b[91m", "\x1b[0m"}) {
      for (std::size_t at; (at = shown.find(own)) != std::string::npos;) shown.erase(at, own.size());
    }
    std::vector<std::string> found;
    for (std::string_view bad : {"\x1b", "\x07", "\x08", "\x7f", "\xc2\x9b", "\xc2\x9c", "\xc2\x9d"}) {
      if (shown.find(bad) != std::string::npos) found.push_back(testing::PrintToString(std::string(bad)));
    }
    return found;
  };
  const std::string tail = " --api-url " + fake_.URL() + " --api-key " + kAPIKey;
  auto shell = [](const std::string& line) {
    return std::make_unique<testutil::PtyProcess>(std::vector<std::string>{"/bin/sh", "-c", line},
                                                  std::vector<std::string>{"PATH=/usr/bin:/bin", "TERM=xterm-256color"});
  };

  // list --no-prompts and describe, their results on the terminal.
  {
    auto p = shell(std::string("exec ") + ZELCTL_BINARY + " iam sa list --no-prompts" + tail);
    ASSERT_EQ(p->Wait(std::chrono::seconds(10)), 0) << p->Output();
    EXPECT_THAT(p->Output(), HasSubstr("name: title\uFFFD]0;owned\uFFFD"));
    EXPECT_THAT(p->Output(), HasSubstr("scopes: s\uFFFD]0;x\uFFFD"));
    EXPECT_EQ(foreign(p->Output()), std::vector<std::string>{}) << testing::PrintToString(p->Output());
  }
  {
    fake_.SetOverride(kGet, Override{200, "application/json", listing[0].dump(), {}, {}});
    auto p = shell(std::string("exec ") + ZELCTL_BINARY + " iam sa describe " + listing[0]["id"].get<std::string>() +
                   tail + " 2>/dev/null");
    ASSERT_EQ(p->Wait(std::chrono::seconds(10)), 0) << p->Output();
    EXPECT_THAT(p->Output(), HasSubstr("Name: title\uFFFD]0;owned\uFFFD"));
    EXPECT_EQ(foreign(p->Output()), std::vector<std::string>{}) << testing::PrintToString(p->Output());
  }
  // The server's error body in the ERR line.
  {
    fake_.SetOverride(kGet, Override{500, "text/plain", "failure\x1b]0;owned\x07\x1b]52;c;aGk=\x07\x1b[2J", {}, {}});
    auto p = shell(std::string("exec ") + ZELCTL_BINARY + " iam sa describe --no-prompts " +
                   listing[0]["id"].get<std::string>() + tail);
    ASSERT_EQ(p->Wait(std::chrono::seconds(10)), 1) << p->Output();
    EXPECT_THAT(p->Output(), HasSubstr("ERR\x1b[0m "));
    EXPECT_THAT(p->Output(), HasSubstr("failure\uFFFD]0;owned\uFFFD\uFFFD]52;c;aGk=\uFFFD\uFFFD[2J"));
    EXPECT_EQ(foreign(p->Output()), std::vector<std::string>{}) << testing::PrintToString(p->Output());
  }
  // The same listing to a file, from a terminal: byte for byte.
  {
    TempDir dir;
    const std::string file = (dir.path() / "accounts.txt").string();
    auto p = shell(std::string("exec ") + ZELCTL_BINARY + " iam sa list --no-prompts" + tail + " > " + file);
    ASSERT_EQ(p->Wait(std::chrono::seconds(10)), 0) << p->Output();
    const std::string written = testutil::ReadAll(file);
    for (const std::string& name : names) EXPECT_THAT(written, HasSubstr("\nname: " + name + "\n"));
    EXPECT_THAT(written, HasSubstr("scopes: s\x1b]0;x\x07\nauthentication type: k\x1b[2J\n"));
    EXPECT_EQ(written, zelctl({"iam", "sa", "list", "--no-prompts"}).out);
  }
}

// The last colour sequence (SGR) in what a terminal was sent: the
// attributes it is left with.
std::string lastColour(const std::string& shown) {
  std::string last;
  for (std::size_t at = shown.find("\x1b["); at != std::string::npos; at = shown.find("\x1b[", at + 1)) {
    const std::size_t end = shown.find_first_not_of("0123456789;", at + 2);
    if (end != std::string::npos && shown[end] == 'm') last = shown.substr(at, end + 1 - at);
  }
  return last;
}

// An error body that ends by concealing, or by black on black, would hide
// everything the shell prints after the program: on the terminal no colour
// of the body arrives, and the attributes end reset.
TEST_F(IamAccounts, AnErrorBodyLeavesNoColourOn) {
  const std::string id = fake_.AddServiceAccount("solo", team_, "");
  for (const std::string colour : {"\x1b[8m", "\x1b[30;40m", "\x1b[7m\x1b[1;38;5;16;48;5;16m"}) {
    SCOPED_TRACE(testing::PrintToString(colour));
    fake_.SetOverride(kGet, Override{500, "text/plain", "failure" + colour, {}, {}});
    auto p = onTerminal({"iam", "sa", "describe", "--no-prompts", id});
    ASSERT_EQ(p->Wait(std::chrono::seconds(10)), 1) << p->Output();
    const std::string& shown = p->Output();
    EXPECT_THAT(shown, HasSubstr("\x1b[91mERR\x1b[0m "));
    EXPECT_THAT(shown, HasSubstr("failure\uFFFD["));
    EXPECT_THAT(shown, Not(HasSubstr(colour)));
    EXPECT_EQ(lastColour(shown), "\x1b[0m") << testing::PrintToString(shown);
  }
}

// The C1 controls a terminal obeys (U+009B is CSI, U+009D OSC, U+009C ST)
// and the right-to-left override, which JSON leaves as they are, and the
// escapes a text may carry.
std::vector<std::string> controlsIn(const std::string& shown) {
  std::vector<std::string> found;
  for (std::string_view bad :
       {"\x1b]", "\x07", "\xc2\x80", "\xc2\x9b", "\xc2\x9c", "\xc2\x9d", "\xc2\x9f", "\xe2\x80\xae", "\x1b[2J"}) {
    if (shown.find(bad) != std::string::npos) found.push_back(testing::PrintToString(std::string(bad)));
  }
  return found;
}

// Results on a terminal, JSON included: a name that a member of the tenant
// chose cannot drive it. JSON writes U+0080-U+009F and the bidirectional
// overrides as \u0080-\u009f and \u202e (the same value), the text lines
// show the controls, the overrides and a line feed as U+FFFD. To a file
// every byte stays.
TEST_F(IamAccounts, ResultsOnATerminalCannotDriveIt) {
  const std::string name =
      "acct\x1b]0;TITLE\x07\xc2\x9b"
      "2J\xc2\x9d"
      "0;t\xc2\x9c\xc2\x80\xc2\x9f rtl\xe2\x80\xae"
      "gpj.exe\nclient id: forged";
  const std::string id = "aaaaaaaa-1111-4222-8333-444444444444";
  const json account = {{"id", id},
                        {"name", name},
                        {"scopes",
                         {"s\xc2\x9b"
                          "2J"}}};
  fake_.SetOverride(kList, Override{200, "application/json", json::array({account}).dump(), {}, {}});
  fake_.SetOverride(kGet, Override{200, "application/json", account.dump(), {}, {}});
  const std::string escapedName =
      R"("name":"acct\u001b]0;TITLE\u0007\u009b2J\u009d0;t\u009c\u0080\u009f rtl\u202egpj.exe\nclient id: forged")";

  struct Case {
    std::vector<std::string> args;
    std::vector<std::string> want;
  };
  const Case cases[] = {
      {{"iam", "sa", "describe", "--no-prompts", id}, {escapedName}},
      {{"iam", "sa", "describe", id, "--log-format", "json"}, {escapedName}},
      {{"iam", "sa", "list", "--no-prompts", "--log-format", "json"}, {escapedName, R"("scopes":["s\u009b2J"])"}},
      {{"iam", "sa", "list", "--log-format", "json"}, {escapedName}},
      {{"iam", "sa", "list", "--no-prompts"},
       {"\nname: acct\uFFFD]0;TITLE\uFFFD\uFFFD2J\uFFFD0;t\uFFFD\uFFFD\uFFFD rtl\uFFFDgpj.exe\uFFFDclient id: "
        "forged\r\n",
        "scopes: s\uFFFD2J\r\n"}},
      // The widest line, so unpadded; the next line is the block's own.
      {{"iam", "sa", "describe", id},
       {"Name: acct\uFFFD]0;TITLE\uFFFD\uFFFD2J\uFFFD0;t\uFFFD\uFFFD\uFFFD rtl\uFFFDgpj.exe\uFFFDclient id: "
        "forged\r\nClient ID: " +
            id,
        "\nScopes: s\uFFFD2J "}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(fmt::format("{}", fmt::join(c.args, " ")));
    auto p = onTerminal(c.args);
    ASSERT_EQ(p->Wait(std::chrono::seconds(10)), 0) << p->Output();
    for (const std::string& want : c.want) EXPECT_THAT(p->Output(), HasSubstr(want));
    EXPECT_EQ(controlsIn(p->Output()), std::vector<std::string>{}) << testing::PrintToString(p->Output());

    // To a file, from the same terminal: what a pipe gets, byte for byte.
    TempDir dir;
    const std::string file = (dir.path() / "out").string();
    std::vector<std::string> argv{"/bin/sh", "-c", "out=$1; shift; exec \"$@\" > \"$out\"", "sh", file, ZELCTL_BINARY};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    argv.insert(argv.end(), {"--api-url", fake_.URL(), "--api-key", kAPIKey});
    testutil::PtyProcess toFile(argv, {"PATH=/usr/bin:/bin", "TERM=xterm-256color"});
    ASSERT_EQ(toFile.Wait(std::chrono::seconds(10)), 0) << toFile.Output();
    const std::string written = testutil::ReadAll(file);
    EXPECT_EQ(written, zelctl(c.args).out);
    EXPECT_THAT(written, HasSubstr("\xc2\x9b"
                                   "2J\xc2\x9d"));
    EXPECT_THAT(written, HasSubstr("rtl\xe2\x80\xae"));
  }
}

// The JSON log on a terminal escapes the C1 controls and the bidirectional
// overrides of a server's error body as results do.
TEST_F(IamAccounts, JSONLogLinesOnATerminalCannotDriveIt) {
  const std::string id = fake_.AddServiceAccount("solo", team_, "");
  fake_.SetOverride(kGet, Override{500,
                                   "text/plain",
                                   "failure\xc2\x9b"
                                   "2J\xc2\x9d"
                                   "0;t\xc2\x9c rtl\u202e",
                                   {},
                                   {}});
  auto p = onTerminal({"iam", "sa", "describe", "--no-prompts", id, "--log-format", "json"});
  ASSERT_EQ(p->Wait(std::chrono::seconds(10)), 1) << p->Output();
  EXPECT_THAT(p->Output(), HasSubstr(R"(failure\u009b2J\u009d0;t\u009c rtl\u202e)"));
  EXPECT_EQ(controlsIn(p->Output()), std::vector<std::string>{}) << testing::PrintToString(p->Output());
  // Elsewhere the line is as JSON writes it.
  EXPECT_THAT(zelctl({"iam", "sa", "describe", "--no-prompts", id, "--log-format", "json"}).err,
              HasSubstr("failure\xc2\x9b"
                        "2J\xc2\x9d"
                        "0;t\xc2\x9c rtl\u202e"));
}

TEST_F(IamAccounts, DeleteWithoutPrompts) {
  const std::string solo = fake_.AddServiceAccount("solo", team_, "");
  const std::string twin1 = fake_.AddServiceAccount("twin", team_, "");
  const std::string twin2 = fake_.AddServiceAccount("twin", team_, "");

  Outcome deleted = zelctl({"iam", "sa", "delete", "solo", "--no-prompts"});
  ASSERT_EQ(deleted.status, 0) << deleted.err;
  EXPECT_EQ(deleted.err, "Deleting service account \x1b[2mid=\x1b[0msolo\nService account was deleted successfully\n");
  EXPECT_FALSE(exists(solo));

  Outcome shared = zelctl({"iam", "sa", "delete", "--name", "twin", "--no-prompts"});
  EXPECT_EQ(shared.status, 1);
  EXPECT_THAT(shared.err, testing::EndsWith(errorLine(
                              "could not delete the service account: ambiguous service account name, use the service "
                              "account identifier instead")));
  EXPECT_TRUE(exists(twin1) && exists(twin2));

  // An account that is already gone counts as deleted.
  Outcome gone = zelctl({"iam", "sa", "delete", solo, "--no-prompts"});
  EXPECT_EQ(gone.status, 0) << gone.err;

  fake_.SetOverride(kDelete, Override{409, "application/json", "{\"errors\":[{\"message\":\"in use\"}]}", {}, {}});
  Outcome conflict = zelctl({"iam", "sa", "delete", twin1, "--no-prompts"});
  EXPECT_EQ(conflict.status, 1);
  EXPECT_THAT(conflict.err, testing::EndsWith(errorLine(
                                "could not delete the service account: failed to delete service account: "
                                "{\"errors\":[{\"message\":\"in use\"}]}")));
}

// Input that ends before the confirmation's answer (a script, a pipe, no
// terminal at all) deletes nothing and says how to run without questions.
TEST_F(IamAccounts, DeleteWhenTheInputEndsBeforeTheAnswer) {
  const struct {
    const char* name;
    std::optional<std::string> input;
  } cases[] = {{"/dev/null", std::nullopt}, {"an empty pipe", ""}, {"an answer without Enter", "y"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string id = fake_.AddServiceAccount("kept", team_, "");
    Outcome o = zelctl({"iam", "sa", "delete", "kept"}, c.input);
    EXPECT_EQ(o.status, 1);
    EXPECT_THAT(o.err, testing::EndsWith(errorLine(
                           "could not delete the service account: could not delete the service account, no valid "
                           "response was detected. Please try again: the input ended before an answer was given; run "
                           "with --no-prompts to answer from flags")));
    EXPECT_TRUE(exists(id));
    ASSERT_EQ(zelctl({"iam", "sa", "delete", id, "--no-prompts"}).status, 0);  // the next case's name is unique
  }
}

// One name of bytes that are not UTF-8 reads as U+FFFD: the listing, and
// the commands that find an account by name through it, still work.
TEST_F(IamAccounts, InvalidUTF8InANameSpoilsOnlyThatName) {
  const std::string solo = fake_.AddServiceAccount("solo", team_, "");
  const std::string listing = "[" + fake_.ServiceAccounts().back().record.dump() +
                              R"(,{"id":"cccccccc-1111-4222-8333-444444444444","name":"caf)" + "\xe9 \xff\xfe" +
                              R"(","owner":")" + team_ + R"(","scopes":[]}])";
  fake_.SetOverride(kList, Override{200, "application/json", listing, {}, {}});
  const std::string kFFFD = "\xef\xbf\xbd";

  Outcome listed = zelctl({"iam", "sa", "list", "--no-prompts"});
  ASSERT_EQ(listed.status, 0) << listed.err;
  EXPECT_THAT(listed.out, HasSubstr("name: solo\n"));
  EXPECT_THAT(listed.out, HasSubstr("name: caf" + kFFFD + " " + kFFFD + kFFFD + "\n"));
  Outcome asJSON = zelctl({"iam", "sa", "list", "--no-prompts", "--log-format", "json"});
  ASSERT_EQ(asJSON.status, 0) << asJSON.err;
  EXPECT_THAT(asJSON.out, HasSubstr("\"name\":\"caf" + kFFFD + " " + kFFFD + kFFFD + "\""));

  Outcome described = zelctl({"iam", "sa", "describe", "solo", "--no-prompts"});
  ASSERT_EQ(described.status, 0) << described.err;
  EXPECT_THAT(described.out, HasSubstr("\"id\":\"" + solo + "\""));
  Outcome deleted = zelctl({"iam", "sa", "delete", "solo", "--no-prompts"});
  ASSERT_EQ(deleted.status, 0) << deleted.err;
  EXPECT_FALSE(exists(solo));

  // An answer that is not JSON at all still fails, in plain words.
  fake_.SetOverride(kList, Override{200, "application/json", "<html>\xff</html>", {}, {}});
  Outcome broken = zelctl({"iam", "sa", "list", "--no-prompts"});
  EXPECT_EQ(broken.status, 1);
  EXPECT_EQ(broken.err, errorLine("json: invalid character '<' looking for beginning of value"));
}

// Answers past the control plane's limit are refused without being held,
// and an error answer is quoted only in part.
TEST_F(IamAccounts, OversizedAnswersAreRefused) {
  fake_.SetOverride(kList, Override{200, "application/json", "[" + std::string(17 << 20, ' ') + "]", {}, {}});
  Outcome listed = zelctl({"iam", "sa", "list", "--no-prompts"});
  EXPECT_EQ(listed.status, 1);
  EXPECT_EQ(listed.err, errorLine(fmt::format(
                            "Get \"{}v1/serviceaccounts\": answer body larger than the limit of 16 MiB", fake_.URL())));

  fake_.SetOverride(kList, Override{500, "text/plain", std::string(8 << 20, 'x'), {}, {}});
  Outcome failed = zelctl({"iam", "sa", "list", "--no-prompts"});
  EXPECT_EQ(failed.status, 1);
  EXPECT_LT(failed.err.size(), 5000u);
  EXPECT_THAT(failed.err, HasSubstr(std::string(4096, 'x') + " [... " + std::to_string((8 << 20) - 4096) +
                                    " more bytes]"));
}

// The confirmation as a person answers it on a terminal.
TEST_F(IamAccounts, DeleteConfirmationOnATerminal) {
  struct Case {
    std::string keys;
    bool deletes;
  };
  // Esc, Ctrl+C and Ctrl+\ end the question as a refusal.
  const Case cases[] = {{"\r", true},   {"Y\r", true},   {"y\r", true},   {"yes\r", false},
                        {"n\r", false}, {"\x1b", false}, {"\x03", false}, {"\x1c", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.keys));
    const std::string id = fake_.AddServiceAccount(fmt::format("victim-{}", c.keys.size() * 10 + c.keys[0]), team_, "");
    auto p = onTerminal({"iam", "sa", "delete", id});
    ASSERT_TRUE(p->WaitFor("Do you wish to delete service account \"" + id + "\"? Y/n")) << p->Output();
    p->Send(c.keys);
    const int status = p->Wait(std::chrono::seconds(10));
    EXPECT_EQ(exists(id), !c.deletes);
    EXPECT_EQ(status, c.deletes ? 0 : 1) << p->Output();
    if (!c.deletes) {
      EXPECT_THAT(p->Output(), HasSubstr("could not delete the service account: could not delete the service account, "
                                         "no valid response was detected. Please try again"));
    }
    EXPECT_TRUE(testutil::SameAttributes(p->Attributes(), p->Initial()));
  }
}

TEST_F(IamAccounts, SharedNameIsChosenOnATerminal) {
  std::vector<std::string> twins{fake_.AddServiceAccount("twin", team_, ""), fake_.AddServiceAccount("twin", team_, "")};
  std::sort(twins.begin(), twins.end());
  auto p = onTerminal({"iam", "sa", "delete", "twin"});
  ASSERT_TRUE(p->WaitFor("twin (" + twins[1] + ")")) << p->Output();
  EXPECT_THAT(p->Output(), HasSubstr("Select the service-account you would like to delete, press enter after."));
  p->Send("\x1b[B\r");
  ASSERT_TRUE(p->WaitFor("Do you wish to delete service account \"" + twins[1] + "\"? Y/n")) << p->Output();
  p->Send("\r");
  EXPECT_EQ(p->Wait(std::chrono::seconds(10)), 0) << p->Output();
  EXPECT_TRUE(exists(twins[0]));
  EXPECT_FALSE(exists(twins[1]));
}

// The table as a person uses it in tmux: sorted by name, paged, filtered,
// with the highlighted account's details above it; Esc ends it.
TEST_F(IamAccounts, TableInTmux) {
  if (!testutil::TmuxSession::Available()) GTEST_SKIP() << "tmux is not installed";
  for (const char* name : {"delta", "alpha", "echo", "charlie", "bravo"}) fake_.AddServiceAccount(name, team_, "");
  testutil::TmuxSession tmux({"/bin/sh", "-c", "\"$@\"; echo \"exit status $?\"", "sh", ZELCTL_BINARY, "iam", "sa",
                              "list", "--page-size", "3", "--api-url", fake_.URL(), "--api-key", kAPIKey},
                             {}, 200, 40);
  ASSERT_TRUE(tmux.WaitForText("Service Account Details")) << tmux.Screen();
  std::string screen = tmux.Screen();
  EXPECT_THAT(screen, HasSubstr("Name: alpha"));
  EXPECT_THAT(screen, HasSubstr("1/2"));
  ASSERT_NE(screen.find("bravo"), std::string::npos);
  EXPECT_LT(screen.find("alpha"), screen.find("bravo"));
  EXPECT_LT(screen.find("bravo"), screen.find("charlie"));
  EXPECT_THAT(screen, Not(HasSubstr("delta")));

  tmux.Keys({"Down"});
  ASSERT_TRUE(tmux.WaitForText("Name: bravo")) << tmux.Screen();
  tmux.Keys({"Right"});
  ASSERT_TRUE(tmux.WaitForText("2/2")) << tmux.Screen();
  screen = tmux.Screen();
  EXPECT_THAT(screen, HasSubstr("delta"));
  EXPECT_THAT(screen, HasSubstr("echo"));
  EXPECT_THAT(screen, Not(HasSubstr("charlie")));

  tmux.Type("/");
  tmux.Type("char");
  tmux.Keys({"Enter"});
  ASSERT_TRUE(tmux.WaitForText("Name: charlie")) << tmux.Screen();
  screen = tmux.Screen();
  EXPECT_THAT(screen, Not(HasSubstr("alpha")));
  EXPECT_THAT(screen, Not(HasSubstr("echo")));

  tmux.Keys({"Escape"});
  ASSERT_TRUE(tmux.WaitForText("exit status 0")) << tmux.Screen();
}

TEST_F(IamAccounts, TableRestoresTheTerminal) {
  fake_.AddServiceAccount("alpha", team_, "");
  auto p = onTerminal({"iam", "sa", "list"});
  ASSERT_TRUE(p->WaitFor("Press ESC to quit")) << p->Output();
  p->Send("\x1b");
  EXPECT_EQ(p->Wait(std::chrono::seconds(10)), 0) << p->Output();
  EXPECT_TRUE(testutil::SameAttributes(p->Attributes(), p->Initial()));
}

TEST_F(IamAccounts, HelpShowsTheTree) {
  Outcome root = RunZelctl(std::vector<std::string>{"--help"});
  const auto groups = root.out.find("Groups:\n");
  const auto additional = root.out.find("Additional Commands:\n");
  ASSERT_NE(groups, std::string::npos);
  EXPECT_THAT(root.out.substr(groups, additional - groups),
              HasSubstr("  iam          Manage identity resources in Zelkor Control Plane\n"));

  Outcome sa = RunZelctl(std::vector<std::string>{"iam", "sa", "--help"});
  EXPECT_EQ(sa.status, 0);
  for (const char* line :
       {"Service Accounts:\n", "  agent              Manage service accounts for Zelkor Kubernetes Agent\n",
        "  custom-integration Manage service accounts for custom integrations with the Zelkor Control Plane\n",
        "  delete             Delete a service account from the Zelkor Control Plane\n",
        "  describe           Describe a service account\n",
        "  list               List service accounts in Zelkor Control Plane\n",
        "  quillet            Manage service accounts for Zelkor Quillet\n",
        "  registry           Manage Zelkor OCI registry credentials\n"}) {
    EXPECT_THAT(sa.out, HasSubstr(line));
  }
  Outcome iam = RunZelctl(std::vector<std::string>{"iam"});
  EXPECT_THAT(iam.out, HasSubstr("IAM commands:\n  service-accounts Create and manipulate service accounts"));
}

}  // namespace
}  // namespace zelctl::test

/*
 * Tests the rendering functions on hand-built accounts, and the manager's describe, list and
 * delete operations against a fake control plane. The fixture starts the fake with one account of
 * a unique name and two that share a name, which is enough to reach each outcome of a lookup. Key
 * presses are fed in through a string stream and the widgets' drawing is captured in another. The
 * tests then compare error texts, the requests the fake recorded and the accounts it still holds.
 */
#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "internal/groups/iam/serviceaccount/handler/handler.hpp"
#include "testing/fakecontrolplane/fakecontrolplane.hpp"

namespace zelctl::handler {
namespace {

namespace errors = platform::errors;
using fakecontrolplane::Override;
using fakecontrolplane::RouteKey;
using platform::context::Background;
using platform::jsonfields::Time;
using ::testing::HasSubstr;
using ::testing::StartsWith;

const RouteKey kList{"GET", "/v1/serviceaccounts"};
const RouteKey kDelete{"DELETE", "/v1/serviceaccounts/{id}"};
// The escape sequence a terminal sends for the down arrow key.
const std::string kDown = "\x1b[B";

// Dereferences the parse result unchecked, so it is meant for literals known to be valid.
UUID uuid(const std::string& text) { return *UUID::Parse(text); }

TEST(FormatTest, TextBlockAndJSON) {
  ServiceAccount bare;
  bare.Name = "a";

  ServiceAccount full;
  full.Name = "ci\tbot \xe5\x90\x8d";  // a tab and a wide rune
  // The identifiers in this test come in upper case, in braces and with a urn prefix; the wanted
  // output has all of them in lower case with hyphens.
  full.Id = uuid("6F1C1A3A-0B0E-4C8B-9D55-0A1B2C3D4E5F");
  full.Owner = uuid("{11111111-2222-4333-8444-555555555555}");
  full.CredentialLifetime = 90;
  full.Scopes = std::vector<std::string>{"oci-registry-cm", "oci-registry-cm-app"};
  full.AuthenticationType = "rsaKey";
  // Late in the evening west of UTC: the date is the one the offset shows.
  full.CredentialsExpiringOn = *Time::Parse("2024-03-07T23:30:00-05:00");
  // In UTC this instant still falls on 30 December, so the wanted 2023/12/31 also shows that the
  // offset's own date is used.
  full.UpdatedOn = *Time::Parse("2023-12-31T00:00:00.5+01:00");

  ServiceAccount html;
  html.Id = uuid("urn:uuid:6f1c1a3a-0b0e-4c8b-9d55-0a1b2c3d4e5f");
  html.Name = "<a&b>";

  struct Case {
    const char* name;
    const ServiceAccount* account;
    std::string format;
    std::string want;
  };
  // The wanted blanks follow from the widest line. In "every field" that is the owning team line,
  // 16 columns of label plus 36 of identifier, 52 in all. The name line shows 18 columns, with the
  // tab as four blanks and the wide rune as two columns, so 34 blanks follow it.
  const Case cases[] = {
      {"absent fields", &bare, "text",
       "Name: a               \n"
       "Client ID: <nil>      \n"
       "Owning Team ID: <nil> \n"
       "Validity: 0           \n"
       "Scopes:               \n"
       "Authentication Type:  \n"
       "Expiration: 0001/01/01\n"
       "Updated On: 0001/01/01"},
      {"every field", &full, "anything but json",
       "Name: ci    bot \xe5\x90\x8d                                  \n"
       "Client ID: 6f1c1a3a-0b0e-4c8b-9d55-0a1b2c3d4e5f     \n"
       "Owning Team ID: 11111111-2222-4333-8444-555555555555\n"
       "Validity: 90                                        \n"
       "Scopes: oci-registry-cm,oci-registry-cm-app         \n"
       "Authentication Type: rsaKey                         \n"
       "Expiration: 2024/03/07                              \n"
       "Updated On: 2023/12/31                              "},
      {"JSON, compact and escaped", &html, "json",
       "{\"id\":\"6f1c1a3a-0b0e-4c8b-9d55-0a1b2c3d4e5f\",\"name\":\"\\u003ca\\u0026b\\u003e\"}\n"},
      {"JSON compared exactly", &html, "JSON",
       "Name: <a&b>                                    \n"
       "Client ID: 6f1c1a3a-0b0e-4c8b-9d55-0a1b2c3d4e5f\n"
       "Owning Team ID: <nil>                          \n"
       "Validity: 0                                    \n"
       "Scopes:                                        \n"
       "Authentication Type:                           \n"
       "Expiration: 0001/01/01                         \n"
       "Updated On: 0001/01/01                         "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = format(c.format, c.account);
    ASSERT_TRUE(got.has_value()) << got.error().Text();
    EXPECT_EQ(*got, c.want);
  }
  // The null check comes before the choice of format, so JSON fails with the same message as text
  // would.
  EXPECT_EQ(format("json", nullptr).error().Text(), "invalid service account was selected");
}

// Each value is written as showValue says, after its tabs became blanks;
// the labels are not, and the padding counts what shows. JSON keeps every
// value as it is.
TEST(FormatTest, ValuesAreWrittenAsShowValueSays) {
  ServiceAccount a;
  a.Name = "x\ty";
  a.Scopes = std::vector<std::string>{"a", "b"};
  std::vector<std::string> given;
  // Records what it is handed as well as marking it, so the test can check both the input and the
  // output of the callback.
  auto marked = [&given](std::string_view value) {
    given.emplace_back(value);
    return "<" + std::string(value) + ">";
  };

  EXPECT_EQ(*format("text", &a, marked),
            "Name: <x    y>          \n"
            "Client ID: <<nil>>      \n"
            "Owning Team ID: <<nil>> \n"
            "Validity: <0>           \n"
            "Scopes: <a,b>           \n"
            "Authentication Type: <> \n"
            "Expiration: <0001/01/01>\n"
            "Updated On: <0001/01/01>");
  // The callback runs once for each field in print order, even for an empty value, and sees the
  // placeholder "<nil>" like any other value.
  EXPECT_EQ(given, (std::vector<std::string>{"x    y", "<nil>", "<nil>", "0", "a,b", "", "0001/01/01", "0001/01/01"}));

  given.clear();
  EXPECT_EQ(*format("json", &a, marked), *format("json", &a));
  // JSON returns before the fields are built, so the callback is not called at all.
  EXPECT_EQ(given, std::vector<std::string>{});
}

// Absent fields are left out of the JSON instead of being written as null. Times are written in a
// normal form: the fraction .120 becomes .12, and an offset of +00:00 becomes Z.
TEST(EncodeAccountsTest, NullForNone) {
  EXPECT_EQ(EncodeAccounts({}), "null\n");
  ServiceAccount a;
  a.Name = "x";
  a.UpdatedOn = *Time::Parse("2024-01-02T03:04:05.120Z");
  ServiceAccount b;
  b.CredentialsExpiringOn = *Time::Parse("2024-01-02T03:04:05+00:00");
  EXPECT_EQ(EncodeAccounts({a, b}),
            "[{\"name\":\"x\",\"updatedOn\":\"2024-01-02T03:04:05.12Z\"},"
            "{\"credentialsExpiringOn\":\"2024-01-02T03:04:05Z\"}]\n");
}

// Holds the fake and the streams that the managers read and draw into, so these outlive the
// managers made within a test.
class Accounts : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(fake_.Start());
    team_ = fake_.AddTeam("Platform");
    solo_ = fake_.AddServiceAccount("solo", team_, "");
    twins_ = {fake_.AddServiceAccount("twin", team_, ""), fake_.AddServiceAccount("twin", team_, "")};
    // Sorted so that twins_[0] is the label shown first: the names are equal, which leaves the
    // identifiers to decide the order. The tests that press the down arrow count on twins_[1]
    // being second.
    std::sort(twins_.begin(), twins_.end());
  }

  // All managers of a test share the same two streams, and each call resets them. Read err_ and
  // finish with one manager before asking for the next.
  ServiceAccountManager manager(const std::string& keys = "") {
    keys_.str(keys);
    // Replacing the text does not reset the stream's state, so an end of input reached by an
    // earlier manager would otherwise stop the new keys from being read.
    keys_.clear();
    err_.str("");
    auto o = std::make_shared<Options>();
    o->ZelkorClient = controlplane::Default(fake_.URL(), fake_.options().apiKey);
    o->StdErr = platform::term::Output(err_);
    o->StdIn = platform::term::Input(keys_);
    return New(o);
  }

  // Asks the fake directly rather than the manager, so the answer does not depend on the code
  // under test.
  bool exists(const std::string& id) const {
    auto all = fake_.ServiceAccounts();
    return std::any_of(all.begin(), all.end(), [&](const auto& a) { return a.record["id"] == id; });
  }

  fakecontrolplane::Server fake_;
  std::string team_, solo_;
  std::vector<std::string> twins_;
  std::ostringstream err_;
  std::istringstream keys_;
};

TEST_F(Accounts, LookupFailuresSayWhatWasTyped) {
  struct Case {
    const char* name;
    std::function<errors::Result<void>(ServiceAccountManager&)> op;
    std::string want;
  };
  // Drops the value and keeps the error, so that describing and deleting fit the same function
  // type in the table.
  auto asVoid = [](auto result) -> errors::Result<void> {
    if (!result) return errors::Unexpected(result.error());
    return {};
  };
  // For an unknown name only the prompting describe says "not found"; the other three operations
  // say "not identified". A shared name is an error just for the two operations without prompts,
  // so only those appear with "twin".
  const Case cases[] = {
      {"delete, no such name", [](auto& m) { return m.Delete(Background(), "ghost"); },
       "\"ghost\" service account not identified"},
      {"delete without prompts, no such name", [](auto& m) { return m.DeleteNoPrompts(Background(), "ghost"); },
       "\"ghost\" service account not identified"},
      {"describe, no such name", [&](auto& m) { return asVoid(m.Show(Background(), "ghost", "text")); },
       "\"ghost\" service account not found"},
      {"describe without prompts, no such name", [&](auto& m) { return asVoid(m.ShowNoPrompts(Background(), "ghost")); },
       "\"ghost\" service account not identified"},
      {"delete without prompts, shared name", [](auto& m) { return m.DeleteNoPrompts(Background(), "twin"); },
       "ambiguous service account name, use the service account identifier instead"},
      {"describe without prompts, shared name",
       [&](auto& m) { return asVoid(m.ShowNoPrompts(Background(), "twin")); },
       "ambiguous service account name, use the service account identifier instead"},
      {"a quote in the name", [](auto& m) { return m.DeleteNoPrompts(Background(), "say \"hi\""); },
       "\"say \\\"hi\\\"\" service account not identified"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ServiceAccountManager m = manager();
    auto got = c.op(m);
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error().Text(), c.want);
  }
  // A failed lookup must stop before the delete call: all accounts remain and no DELETE request
  // was sent.
  EXPECT_TRUE(exists(twins_[0]) && exists(twins_[1]) && exists(solo_));
  EXPECT_TRUE(fake_.Requests(kDelete).empty());
}

TEST_F(Accounts, ListingFailureIsAnnotatedPerOperation) {
  // The listing itself fails here, so even "solo", a name that does exist, cannot be resolved. The
  // two prompting operations and the two without prompts each put their own prefix before the
  // cause.
  fake_.SetOverride(kList, Override{500, "text/plain", "down", {}, {}});
  ServiceAccountManager m = manager();
  EXPECT_THAT(m.Delete(Background(), "solo").error().Text(), StartsWith("could not retrieve the service account \"solo\": "));
  EXPECT_THAT(m.Show(Background(), "solo", "json").error().Text(),
              StartsWith("could not retrieve the service account \"solo\": "));
  EXPECT_THAT(m.DeleteNoPrompts(Background(), "solo").error().Text(), StartsWith("\"solo\" service account not identified: "));
  EXPECT_THAT(m.ShowNoPrompts(Background(), "solo").error().Text(), StartsWith("\"solo\" service account not identified: "));
  EXPECT_TRUE(exists(solo_));
}

// Identifiers in every form the UUID parser takes are looked up directly.
TEST_F(Accounts, DescribeByIdentifierListsNothing) {
  std::string upper = solo_;
  std::transform(upper.begin(), upper.end(), upper.begin(), ::toupper);
  std::string bare = solo_;
  // Leaves the 32 hexadecimal digits without hyphens, which the parser takes as well.
  std::erase(bare, '-');
  for (const std::string& form : {solo_, upper, "{" + solo_ + "}", "urn:uuid:" + solo_, bare}) {
    SCOPED_TRACE(form);
    ServiceAccountManager m = manager();
    auto shown = m.ShowNoPrompts(Background(), form);
    ASSERT_TRUE(shown.has_value()) << shown.error().Text();
    // Whatever form was typed, the answer carries the identifier in its usual lower-case form.
    EXPECT_THAT(*shown, HasSubstr("\"id\":\"" + solo_ + "\""));
    EXPECT_THAT(*shown, testing::EndsWith("}\n"));
  }
  ServiceAccountManager m = manager();
  auto text = m.Show(Background(), "solo", "text");
  ASSERT_TRUE(text.has_value()) << text.error().Text();
  EXPECT_THAT(*text, HasSubstr("Client ID: " + solo_));
  EXPECT_TRUE(fake_.Requests(kList).size() == 1);  // only for the name
}

TEST_F(Accounts, SharedNameIsChosenInTheSelector) {
  // Down and Enter pick the second label, hence twins_[1] below.
  ServiceAccountManager describe = manager(kDown + "\r");
  auto shown = describe.Show(Background(), "twin", "text");
  ASSERT_TRUE(shown.has_value()) << shown.error().Text();
  EXPECT_THAT(*shown, HasSubstr("Client ID: " + twins_[1]));
  EXPECT_THAT(err_.str(), HasSubstr("twin (" + twins_[0] + ")"));

  // Escape cancels the selector, and the cancellation comes back wrapped like a failed retrieval.
  ServiceAccountManager cancelled = manager("\x1b");
  EXPECT_THAT(cancelled.Delete(Background(), "twin").error().Text(),
              StartsWith("could not retrieve the service account \"twin\": "));

  // One key stream serves two widgets in turn: the selector takes the arrow and the first Enter,
  // then the confirmation reads "y" and the second Enter.
  ServiceAccountManager remove = manager(kDown + "\r" + "y\r");
  ASSERT_TRUE(remove.Delete(Background(), "twin").has_value());
  EXPECT_THAT(err_.str(), HasSubstr("Do you wish to delete service account \"" + twins_[1] + "\"? Y/n"));
  EXPECT_FALSE(exists(twins_[1]));
  EXPECT_TRUE(exists(twins_[0]));
}

TEST_F(Accounts, DeleteOnlyOnAnEmptyAnswerOrY) {
  struct Case {
    std::string keys;
    bool deletes;
  };
  // A bare Enter is the empty answer and counts as yes. "yes" is refused because the whole answer
  // must equal "y" after lower-casing, and Escape ends the prompt without an answer.
  const Case cases[] = {{"\r", true}, {"Y\r", true}, {"y\r", true}, {"yes\r", false}, {"n\r", false}, {"\x1b", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.keys);
    // The name must belong to one account at a time; a second "victim" would open the selector,
    // which would then take the keys meant for the confirmation.
    const std::string id = fake_.AddServiceAccount("victim", team_, "");
    ServiceAccountManager m = manager(c.keys);
    auto got = m.Delete(Background(), "victim");
    EXPECT_EQ(exists(id), !c.deletes);
    if (c.deletes) {
      EXPECT_TRUE(got.has_value()) << got.error().Text();
    } else {
      ASSERT_FALSE(got.has_value());
      EXPECT_EQ(got.error().Text(),
                "could not delete the service account, no valid response was detected. Please try again");
      // So that the next case's name is unique again.
      ASSERT_TRUE(manager().DeleteNoPrompts(Background(), id).has_value());
    }
  }
}

// An identifier needs no listing; a missing account counts as deleted.
TEST_F(Accounts, DeleteByIdentifierOfAnAccountThatIsGone) {
  const std::string gone = "0b7c6a1e-2f3d-4e5f-8a9b-0c1d2e3f4a5b";
  // The single Enter answers the confirmation; an identifier opens no selector that would need
  // keys of its own.
  ServiceAccountManager m = manager("\r");
  ASSERT_TRUE(m.Delete(Background(), gone).has_value());
  EXPECT_THAT(err_.str(), HasSubstr(gone));
  EXPECT_TRUE(fake_.Requests(kList).empty());
  // The delete request is still sent for the missing account: lookup does not test whether it
  // exists.
  ASSERT_EQ(fake_.Requests(kDelete).size(), 1u);

  // In contrast to a missing account, a conflict is a failure, and the server's own message must
  // reach the caller.
  fake_.SetOverride(kDelete, Override{409, "application/json", "{\"errors\":[{\"message\":\"in use\"}]}", {}, {}});
  auto refused = manager().DeleteNoPrompts(Background(), solo_);
  ASSERT_FALSE(refused.has_value());
  EXPECT_THAT(refused.error().Text(), HasSubstr("in use"));
}

TEST_F(Accounts, ListAsJSON) {
  std::ostringstream out;
  ServiceAccountManager m = manager();
  // The manager shares its options with the caller, so a change made through options() applies to
  // the calls that follow.
  m.options()->Format = "json";
  ASSERT_TRUE(m.List(Background(), out).has_value());
  auto listed = m.ListNoPrompts(Background());
  ASSERT_TRUE(listed.has_value());
  // The account with the unique name and the two that share one.
  ASSERT_EQ(listed->size(), 3u);
  EXPECT_EQ(out.str(), EncodeAccounts(*listed));

  // With every account removed, the listing must give null rather than an empty array.
  for (const std::string& id : {solo_, twins_[0], twins_[1]}) ASSERT_TRUE(m.DeleteNoPrompts(Background(), id));
  std::ostringstream empty;
  ASSERT_TRUE(m.List(Background(), empty).has_value());
  EXPECT_EQ(empty.str(), "null\n");
}

}  // namespace
}  // namespace zelctl::handler

/*
 * Tests the listing without prompts directly and the leaf commands through a whole command tree.
 * The first test compares the text and JSON forms byte for byte, so a change to a label, a
 * separator or the key order shows up there. The other tests go through execute, which builds a
 * new tree, runs it with the given arguments and returns what it printed and the error it gave.
 */
#include <sstream>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "cmd/iam/serviceaccount/commands.hpp"
#include "testing/cmdroot/testroot.hpp"
#include "cmd/iam/serviceaccount/serviceaccount.hpp"
#include "pkg/settings/settings.hpp"
#include "platform/context/context.hpp"

namespace zelctl::cmd::iam::serviceaccount {
namespace {

using handler::ServiceAccount;
using platform::crypto::UUID;
using platform::jsonfields::Time;
using ::testing::HasSubstr;

// Covers a complete account, one with only an identifier, one with an empty scope list and one
// without an identifier.
TEST(ListNoPromptPrintTest, RecordsAndJSON) {
  ServiceAccount full;
  full.Id = *UUID::Parse("6f1c1a3a-0b0e-4c8b-9d55-0a1b2c3d4e5f");
  full.Name = "builder <ci> & co";
  full.Owner = *UUID::Parse("11111111-2222-4333-8444-555555555555");
  full.CredentialLifetime = 365;
  full.Scopes = std::vector<std::string>{"a", "b"};
  full.AuthenticationType = "rsaKey";
  // Late evening at two hours behind UTC, which is already 8 March in UTC. The expected text says
  // 2025/03/07, so the date has to be taken in the time's own offset. The JSON form drops the last
  // zero of the fraction and gives .25.
  full.CredentialsExpiringOn = *Time::Parse("2025-03-07T23:59:59.250-02:00");
  full.UpdatedOn = *Time::Parse("2024-03-07T00:00:00Z");

  ServiceAccount sparse;
  sparse.Id = *UUID::Parse("22222222-3333-4444-8555-666666666666");

  // Differs from sparse only in its identifier and in having a scope list, so the expected records
  // show the blank "scopes: " beside "no scopes".
  ServiceAccount emptyScopes = sparse;
  emptyScopes.Id = *UUID::Parse("33333333-3333-4444-8555-666666666666");
  emptyScopes.Scopes = std::vector<std::string>{};

  ServiceAccount anonymous;  // no identifier: not shown as text
  anonymous.Name = "ghost";

  // The anonymous account stands between two that are shown, which proves that skipping it leaves
  // one separator and not two.
  const std::vector<ServiceAccount> accounts{full, anonymous, sparse, emptyScopes};
  std::ostringstream text;
  ASSERT_TRUE(listNoPromptPrint("text", text, accounts).has_value());
  EXPECT_EQ(text.str(),
            "client id: 6f1c1a3a-0b0e-4c8b-9d55-0a1b2c3d4e5f\nname: builder <ci> & co\n"
            "owner team id: 11111111-2222-4333-8444-555555555555\nvalidity: 365\nscopes: a,b\n"
            "authentication type: rsaKey\nexpiration: 2025/03/07\nupdated on: 2024/03/07\n\n"
            "client id: 22222222-3333-4444-8555-666666666666\nname: Unknown Name\nowner team id: Unknown Team\n"
            "validity: 0\nscopes: no scopes\nauthentication type: \nexpiration: \nupdated on: \n\n"
            "client id: 33333333-3333-4444-8555-666666666666\nname: Unknown Name\nowner team id: Unknown Team\n"
            "validity: 0\nscopes: \nauthentication type: \nexpiration: \nupdated on: ");

  std::ostringstream json;
  ASSERT_TRUE(listNoPromptPrint("json", json, {full, anonymous}).has_value());
  EXPECT_EQ(json.str(),
            "[{\"authenticationType\":\"rsaKey\",\"credentialLifetime\":365,"
            "\"credentialsExpiringOn\":\"2025-03-07T23:59:59.25-02:00\",\"id\":\"6f1c1a3a-0b0e-4c8b-9d55-0a1b2c3d4e5f\","
            "\"name\":\"builder \\u003cci\\u003e \\u0026 co\",\"owner\":\"11111111-2222-4333-8444-555555555555\","
            "\"scopes\":[\"a\",\"b\"],\"updatedOn\":\"2024-03-07T00:00:00Z\"},{\"name\":\"ghost\"}]\n");

  struct Case {
    std::string format;
    std::string want;
  };
  // No accounts give no text but a JSON null. The upper-case "JSON" is treated as text, so its
  // output is empty too.
  for (const Case& c : {Case{"text", ""}, Case{"json", "null\n"}, Case{"JSON", ""}}) {
    std::ostringstream out;
    ASSERT_TRUE(listNoPromptPrint(c.format, out, {}).has_value());
    EXPECT_EQ(out.str(), c.want) << c.format;
  }
  // Here the list is not empty but none of its accounts can be shown, which has to end the same
  // way as an empty one.
  std::ostringstream onlyAnonymous;
  ASSERT_TRUE(listNoPromptPrint("text", onlyAnonymous, {anonymous, anonymous}).has_value());
  EXPECT_EQ(onlyAnonymous.str(), "");
}

// A new root for each call keeps flag values of one run from reaching the next. Nothing may appear
// on the error stream, so the commands have to hand their errors back and not print them.
testutil::TreeRun execute(const std::vector<std::string>& args) {
  auto root = testutil::TestRoot();
  const platform::cli::Group group{"iam", "IAM commands:"};
  root->AddGroup(group);
  root->AddCommand(GetServiceAccount(group));
  testutil::TreeRun run = testutil::Run(*root, args);
  EXPECT_EQ(run.err, "");
  return run;
}

TEST(LeafCommandsTest, ValidationReportsEveryProblem) {
  // Built from the settings so that the expected text follows the address used by the program.
  const std::string noKey = fmt::format(
      "no --api-key key was passed as an argument, check {} for more information", settings::ApiKeyDocsUrl());
  struct Case {
    std::vector<std::string> args;
    std::string want;
  };
  // An empty --api-url= clears the address; the second case leaves the flag out and gets no
  // complaint about it. That case also shows an argument serving as the name. The third gives a
  // region and still expects the missing address to be reported, and the last shows that `list`
  // ignores arguments.
  const Case cases[] = {
      {{"sa", "delete", "--api-url="},
       "3 errors occurred:\n\t* --name was not passed as an argument\n\t* --api-url was not passed as an "
       "argument\n\t* " + noKey + "\n\n"},
      {{"sa", "show", "x", "--no-prompts"}, "1 error occurred:\n\t* " + noKey + "\n\n"},
      {{"sa", "describe", "--api-key", "bad", "--zcp-region", "eu", "--api-url="},
       "3 errors occurred:\n\t* --name was not passed as an argument\n\t* --api-url was not passed as an "
       "argument\n\t* api token is invalid\n\n"},
      {{"sa", "list", "--page-size", "-1", "--api-url=", "ignored"},
       "3 errors occurred:\n\t* --api-url was not passed as an argument\n\t* --page-size cannot be lower than "
       "0\n\t* " + noKey + "\n\n"},
  };
  // The error text is compared as a whole, so the count, the order and the line breaks matter, and
  // nothing may have been printed to standard output.
  for (const Case& c : cases) {
    SCOPED_TRACE(fmt::format("{}", fmt::join(c.args, " ")));
    testutil::TreeRun run = execute(c.args);
    ASSERT_TRUE(run.error.has_value());
    EXPECT_EQ(*run.error, c.want);
    EXPECT_EQ(run.out, "");
  }
}

TEST(LeafCommandsTest, Help) {
  // Uses the longer alias `service-account`, where the other calls use `sa`.
  testutil::TreeRun group = execute({"service-account", "--help"});
  for (const char* line : {"  agent ", "  custom-integration ", "  delete             Delete a service account from "
                           "the Zelkor Control Plane", "  describe           Describe a service account",
                           "  list               List service accounts in Zelkor Control Plane", "  quillet ",
                           "  registry "}) {
    EXPECT_THAT(group.out, HasSubstr(line));
  }
  testutil::TreeRun show = execute({"sa", "show", "--help"});
  EXPECT_THAT(show.out, HasSubstr("Aliases:\n  describe, show"));
  EXPECT_THAT(show.out, HasSubstr("-n, --name string   The name of the service account."));
  // The default of 20 shown here comes from the flag's definition, not from the field in the
  // options.
  testutil::TreeRun list = execute({"sa", "list", "--help"});
  EXPECT_THAT(list.out, HasSubstr("-p, --page-size int   Number of service accounts displayed per page. Only valid for "
                                  "the table format (default 20)"));
}

}  // namespace
}  // namespace zelctl::cmd::iam::serviceaccount

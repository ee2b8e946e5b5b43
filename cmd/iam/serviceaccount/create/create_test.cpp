#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "cmd/iam/iam.hpp"
#include "testing/cmdroot/testroot.hpp"
#include "cmd/iam/serviceaccount/agent/agent.hpp"
#include "cmd/iam/serviceaccount/create/create.hpp"
#include "cmd/iam/serviceaccount/create/run.hpp"
#include "cmd/iam/serviceaccount/custom/custom.hpp"
#include "cmd/iam/serviceaccount/quillet/quillet.hpp"
#include "cmd/iam/serviceaccount/registry/registry.hpp"
#include "pkg/settings/settings.hpp"
#include "platform/context/context.hpp"
#include "testing/tempdir/tempdir.hpp"

namespace zelctl::cmd::iam::serviceaccount::create {
namespace {

using ::testing::HasSubstr;

constexpr const char* kAPIKey = "fake0000-0000-0000-0000-000000000000";

std::string noAPIKey() {
  return fmt::format("no --api-key key was passed as an argument, check {} for more information",
                     settings::ApiKeyDocsUrl());
}

std::string aggregate(const std::vector<std::string>& problems) {
  std::string lines;
  for (const auto& p : problems) lines += (lines.empty() ? "* " : "\n\t* ") + p;
  if (problems.size() == 1) return "1 error occurred:\n\t" + lines + "\n\n";
  return fmt::format("{} errors occurred:\n\t{}\n\n", problems.size(), lines);
}

// Options that pass every check of every kind.
createCommandOptions valid() {
  createCommandOptions o;
  o.name = "sa";
  o.server = std::string(settings::ApiUrlUS());
  o.apiKey = kAPIKey;
  o.owner = "Platform";
  o.noPrompt = true;
  o.credentialFormat = "json";
  o.scopes = {"cert-manager-components"};
  return o;
}

TEST(ValidateTest, ProblemsOfEachKindInTheirOrder) {
  struct Case {
    const char* name;
    const Kind& kind;
    std::function<void(createCommandOptions&)> change;
    std::vector<std::string> want;  // the problems; none: valid
  };
  const Kind& agent = agent::AgentKind();
  const Kind& custom = custom::CustomKind();
  const Kind& quillet = quillet::QuilletKind();
  const Kind& registry = registry::RegistryKind();
  const Case cases[] = {
      {"custom integration, five problems", custom,
       [](auto& o) {
         o.name = "", o.apiKey = "", o.validity = -1, o.credentialFormat = "secret", o.scopes = {};
       },
       {"--name was not passed as an argument", noAPIKey(),
        "\"-1\" is an invalid validity value for service accounts, should be greater than 1",
        "\"secret\" is an invalid output format for service accounts",
        "no scopes were assigned to the service account, use --scopes to select one"}},
      {"agent, every problem", agent,
       [](auto& o) {
         o.owner = "", o.name = "", o.server = "", o.validity = 0, o.credentialFormat = "JSON", o.apiKey = "xyz";
       },
       {"no owning team was selected, use --owning-team", "--name was not passed as an argument",
        "--api-url was not passed as an argument",
        "\"0\" is an invalid validity value for service accounts, should be greater than 1",
        "\"JSON\" is an invalid output format for service accounts", "api token is invalid"}},
      {"registry, every problem", registry,
       [](auto& o) {
         o.owner = "", o.name = "", o.server = "", o.apiKey = "", o.scopes = {}, o.validity = -2,
         o.credentialFormat = "yaml";
       },
       {"an owner team must be set with --owning-team", "--name was not passed as an argument",
        "--api-url was not passed as an argument", noAPIKey(),
        "no scopes were assigned to the service account, use --scopes to select one",
        "\"-2\" is an invalid validity value for service accounts, should be greater than 1",
        "\"yaml\" is an invalid output format for service accounts"}},
      {"quillet, every problem", quillet,
       [](auto& o) {
         o.owner = "", o.name = "", o.server = "", o.apiKey = "", o.validity = -1, o.credentialFormat = "dockerconfig";
       },
       {"an owner team must be set with --owning-team", "--name was not passed as an argument",
        "--api-url was not passed as an argument", noAPIKey(),
        "\"-1\" is an invalid validity value for service accounts, should be greater than 1",
        "\"dockerconfig\" is an invalid output format for service accounts"}},
      {"agent without API key: a credential may stand in", agent, [](auto& o) { o.apiKey = ""; }, {}},
      {"agent, validity 1", agent, [](auto& o) { o.validity = 1; }, {}},
      {"agent, the longest validity", agent, [](auto& o) { o.validity = 2147483647; }, {}},
      {"registry, a validity beyond the client's range", registry, [](auto& o) { o.validity = 2147483648; },
       {"\"2147483648\" is an invalid validity value for service accounts, should be at most 2147483647"}},
      {"agent, secret", agent, [](auto& o) { o.credentialFormat = "secret"; }, {}},
      {"agent, owner asked for interactively", agent, [](auto& o) { o.owner = "", o.noPrompt = false; }, {}},
      {"quillet, validity 0", quillet, [](auto& o) { o.validity = 0; }, {}},
      {"quillet, text", quillet, [](auto& o) { o.credentialFormat = "text"; }, {}},
      {"custom integration needs no owner", custom, [](auto& o) { o.owner = ""; }, {}},
      {"custom integration, text", custom, [](auto& o) { o.credentialFormat = "text"; }, {}},
      {"custom integration, validity 0", custom, [](auto& o) { o.validity = 0; }, {}},
      {"registry, capitals", registry, [](auto& o) { o.credentialFormat = "DockerConfig"; }, {}},
      {"registry, text", registry, [](auto& o) { o.credentialFormat = "text"; }, {}},
      {"registry, unknown scope", registry, [](auto& o) { o.scopes = {"cert-manager-components", "Plus-Cert-Manager"}; },
       {"\"Plus-Cert-Manager\" is not a valid scope"}},
      {"registry, identifiers are no names", registry, [](auto& o) { o.scopes = {"oci-registry-cm"}; },
       {"\"oci-registry-cm\" is not a valid scope"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    createCommandOptions o = valid();
    c.change(o);
    auto got = validate(c.kind, o);
    if (c.want.empty()) {
      EXPECT_TRUE(got.has_value()) << got.error().Text();
    } else {
      ASSERT_FALSE(got.has_value());
      EXPECT_EQ(got.error().Text(), aggregate(c.want));
    }
  }
}

// What the handler gets: registry scopes as identifiers and the format in
// the form the formatter compares.
TEST(ValidateTest, RegistryHandsOnIdentifiersAndLowerCaseFormat) {
  createCommandOptions o = valid();
  o.scopes = {"plus-cert-manager", "cert-manager-components", "plus-approver-policy", "plus-zelkor-issuer"};
  o.credentialFormat = "JSON";
  ASSERT_TRUE(validate(registry::RegistryKind(), o).has_value());
  EXPECT_EQ(o.scopes, (std::vector<std::string>{"oci-registry-cm", "oci-registry-cm", "oci-registry-cm-app",
                                                 "oci-registry-cm-zei"}));
  EXPECT_EQ(o.credentialFormat, "json");

  createCommandOptions custom = valid();
  custom.scopes = {"svcaccount-write"};
  ASSERT_TRUE(validate(custom::CustomKind(), custom).has_value());
  EXPECT_EQ(custom.scopes, std::vector<std::string>{"svcaccount-write"});
}

constexpr const char* kPEM =
    "-----BEGIN PRIVATE KEY-----\nMIGHAgEAMBMGByqGSM49AgEGCCqGSM49AwEHBG0wawIBAQQg\n-----END PRIVATE KEY-----\n";

TEST(ReadCredentialTest, SourcesAndForms) {
  testutil::TempDir tmp;
  const std::string jsonFile =
      tmp.Write("creds.json", "{\"client_id\": \"c1\", \"private_key\": \"k1\"}\n{\"ignored\": true}\n").string();
  const std::string pemFile = tmp.Write("key.pem", kPEM).string();
  const std::string missing = (tmp.path() / "missing.json").string();
  const std::string directory = tmp.path().string();
  struct Case {
    const char* name;
    std::string key, keyFile, clientID, input;
    std::optional<zelkorauthsecret::Credentials> want;
    std::string wantError;
  };
  using C = zelkorauthsecret::Credentials;
  const Case cases[] = {
      {"nothing given", "", "", "cid", "", std::nullopt, ""},
      {"JSON file, what follows ignored", "", jsonFile, "cid", "", C{"c1", "k1"}, ""},
      {"PEM file with client id", "", pemFile, "cid", "", C{"cid", kPEM}, ""},
      {"PEM file without client id", "", pemFile, "", "", C{"", kPEM}, ""},
      {"PEM text", kPEM, "", "cid", "", C{"cid", kPEM}, ""},
      {"key and key file name no credential", kPEM, pemFile, "cid", "", std::nullopt, ""},
      {"standard input", "-", "", "", "{\"client_id\":\"c2\",\"private_key\":\"k2\"}", C{"c2", "k2"}, ""},
      {"standard input wins over a key file", "-", pemFile, "", "{\"private_key\":\"k3\"}", C{"", "k3"}, ""},
      {"JSON null", "null", "", "cid", "", std::nullopt, ""},
      {"JSON of another shape is a key", "[1]", "", "cid", "", C{"cid", "[1]"}, ""},
      {"a member of the wrong type makes it a key", "{\"client_id\": 7}", "", "cid", "",
       C{"cid", "{\"client_id\": 7}"}, ""},
      {"missing key file", "", missing, "", "", std::nullopt,
       "could not open the authenticating service account private key file: open " + missing +
           ": no such file or directory"},
      // Opening a directory succeeds; it is reading it that fails.
      {"directory as key file", "", directory, "", "", std::nullopt, "read " + directory + ": is a directory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    createCommandOptions o;
    o.key = c.key;
    o.keyFile = c.keyFile;
    o.clientID = c.clientID;
    std::istringstream input(c.input);
    auto got = readCredential(o, input);
    if (!c.wantError.empty()) {
      ASSERT_FALSE(got.has_value());
      EXPECT_EQ(got.error().Text(), c.wantError);
      continue;
    }
    ASSERT_TRUE(got.has_value()) << got.error().Text();
    ASSERT_EQ(got->has_value(), c.want.has_value());
    if (c.want) {
      EXPECT_EQ((*got)->ClientID, c.want->ClientID);
      EXPECT_EQ((*got)->PrivateKey, c.want->PrivateKey);
    }
  }
}

// ---- through the command tree ----

using testutil::TreeRun;

// Runs args under the test root with the iam tree attached.
TreeRun execute(const std::vector<std::string>& args) {
  auto root = testutil::TestRoot();
  const platform::cli::Group group{"root-groups", "Groups:"};
  root->AddGroup(group);
  root->AddCommand(GetIAM(group));
  return testutil::Run(*root, args);
}

TEST(CreateCommandTest, ValidationFailsTogetherAndQuietly) {
  struct Case {
    std::vector<std::string> args;
    std::string want;
  };
  const Case cases[] = {
      {{"iam", "sa", "ci", "create", "--validity", "-1", "--output", "secret"},
       aggregate({"--name was not passed as an argument", noAPIKey(),
                  "\"-1\" is an invalid validity value for service accounts, should be greater than 1",
                  "\"secret\" is an invalid output format for service accounts",
                  "no scopes were assigned to the service account, use --scopes to select one"})},
      // A credential turns prompts off, so the owning team must be given.
      {{"iam", "service-accounts", "agent", "create", "--name", "a", "--auth.key-file", "creds.json"},
       aggregate({"no owning team was selected, use --owning-team"})},
      {{"iam", "service-account", "agent", "create", "a", "--auth.key", "-", "--no-prompts"},
       aggregate({"no owning team was selected, use --owning-team"})},
      // The region switch follows validation: an empty address is reported.
      {{"iam", "sa", "quillet", "create", "q", "--api-url=", "--zcp-region", "eu", "--api-key", kAPIKey},
       aggregate({"--api-url was not passed as an argument"})},
      {{"iam", "sa", "reg", "create", "--name", "r", "--scopes", "", "--api-key", kAPIKey},
       aggregate({"no scopes were assigned to the service account, use --scopes to select one"})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(fmt::format("{}", fmt::join(c.args, " ")));
    TreeRun run = execute(c.args);
    ASSERT_TRUE(run.error.has_value());
    EXPECT_EQ(*run.error, c.want);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "");
  }
}

TEST(CreateCommandTest, HelpOfEachKind) {
  struct Case {
    std::vector<std::string> path;  // by aliases where there are some
    const Kind& kind;
    std::string formats;  // as the --output help names them
  };
  const Case cases[] = {
      {{"iam", "sa", "agent"}, agent::AgentKind(), "secret, json, text"},
      {{"iam", "sa", "ci"}, custom::CustomKind(), "secret, json, text"},
      {{"iam", "sa", "quillet"}, quillet::QuilletKind(), "secret, json, text"},
      {{"iam", "sa", "reg"}, registry::RegistryKind(), "secret, json, dockerconfig"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kind.name);
    // The group alone shows its help, with create under its own title.
    TreeRun group = execute(c.path);
    ASSERT_FALSE(group.error.has_value()) << *group.error;
    EXPECT_THAT(group.out, HasSubstr(c.kind.shortText));
    EXPECT_THAT(group.out, HasSubstr(c.kind.groupExample));
    EXPECT_THAT(group.out, HasSubstr(c.kind.groupTitle + "\n  create "));

    std::vector<std::string> args = c.path;
    args.insert(args.end(), {"create", "--help"});
    TreeRun help = execute(args);
    ASSERT_FALSE(help.error.has_value()) << *help.error;
    EXPECT_THAT(help.out, HasSubstr(c.kind.createShort));
    EXPECT_THAT(help.out, HasSubstr(c.kind.createExample));
    EXPECT_THAT(help.out,
                HasSubstr(fmt::format("Formatting the service account credentials output. Valid options are: {}. "
                                      "(default \"json\")",
                                      c.formats)));
    EXPECT_THAT(help.out, HasSubstr("-n, --name string"));
    EXPECT_THAT(help.out, HasSubstr("The validity, in days, for the service account that will be created. "
                                    "(default 365)"));
    EXPECT_THAT(help.out, HasSubstr("File where to store the service account credentials"));
    EXPECT_THAT(help.out, HasSubstr("The team that will be set as the owner of the service account."));
  }
  TreeRun registryHelp = execute({"iam", "sa", "registry", "create", "--help"});
  EXPECT_THAT(registryHelp.out, HasSubstr("plus-zelkor-issuer (default [cert-manager-components])"));
  TreeRun agentHelp = execute({"iam", "sa", "agent", "create", "--help"});
  EXPECT_THAT(agentHelp.out, HasSubstr("When private key is passed, then --auth.client-id flag must be used"));
  EXPECT_THAT(agentHelp.out, Not(HasSubstr("--scopes")));

  TreeRun sa = execute({"iam", "sa", "--help"});
  EXPECT_THAT(sa.out, HasSubstr("Service Accounts:\n  agent "));
  for (const char* name : {"  custom-integration ", "  quillet ", "  registry "}) EXPECT_THAT(sa.out, HasSubstr(name));
}

// What the pre-run step leaves for the run step, which here only stops.
TEST(CreateCommandTest, PreRunFillsTheState) {
  testutil::TempDir tmp;
  const std::string creds = tmp.Write("creds.json", "{\"client_id\":\"c9\",\"private_key\":\"k9\"}").string();
  const std::string eu(settings::ApiUrlEU());
  const std::string euRegistry(settings::PrivateImageRegistryEU());
  const std::string usRegistry(settings::PrivateImageRegistryUS());
  struct Case {
    const Kind& kind;
    std::vector<std::string> args;
    std::string input;
    std::function<void(const commandState&)> check;
  };
  const Case cases[] = {
      {quillet::QuilletKind(), {"q1", "q2", "--api-key", kAPIKey}, "",
       [](const commandState& s) { EXPECT_EQ(s.options.name, "q1"); }},
      {quillet::QuilletKind(), {"q1", "--name", "named", "--api-key", kAPIKey}, "",
       [](const commandState& s) { EXPECT_EQ(s.options.name, "named"); }},
      {registry::RegistryKind(), {"r", "--api-key", kAPIKey, "--api-url", "http://127.0.0.1:1/"}, "",
       [&](const commandState& s) {
         EXPECT_EQ(s.options.server, "http://127.0.0.1:1/");
         EXPECT_EQ(s.options.ociRegistryURL, usRegistry);
       }},
      {registry::RegistryKind(), {"r", "--api-key", kAPIKey, "--api-url", "http://127.0.0.1:1/", "--zcp-region", "eU"},
       "",
       [&](const commandState& s) {
         EXPECT_EQ(s.options.server, eu);
         EXPECT_EQ(s.options.ociRegistryURL, euRegistry);
       }},
      {custom::CustomKind(), {"c", "--api-key", kAPIKey, "--scopes", "x", "--zcp-region", "EU"}, "",
       [&](const commandState& s) { EXPECT_EQ(s.options.server, eu); }},
      {agent::AgentKind(), {"a", "--owning-team", "t", "--auth.key", "-"}, "{\"client_id\":\"c1\",\"private_key\":\"k1\"}",
       [](const commandState& s) {
         EXPECT_TRUE(s.options.noPrompt);
         ASSERT_TRUE(s.credential.has_value());
         EXPECT_EQ(s.credential->ClientID, "c1");
         EXPECT_EQ(s.credential->PrivateKey, "k1");
       }},
      {agent::AgentKind(), {"a", "--owning-team", "t", "--auth.key-file", creds}, "",
       [](const commandState& s) {
         ASSERT_TRUE(s.credential.has_value());
         EXPECT_EQ(s.credential->ClientID, "c9");
       }},
      // Both a key and a key file: no credential, but still no prompts.
      {agent::AgentKind(), {"a", "--owning-team", "t", "--auth.key", "PEM", "--auth.key-file", creds}, "",
       [](const commandState& s) {
         EXPECT_TRUE(s.options.noPrompt);
         EXPECT_FALSE(s.credential.has_value());
       }},
      {agent::AgentKind(), {"a"}, "",
       [](const commandState& s) {
         EXPECT_FALSE(s.options.noPrompt);
         EXPECT_FALSE(s.credential.has_value());
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(fmt::format("{} {}", c.kind.name, fmt::join(c.args, " ")));
    auto root = testutil::TestRoot();
    auto state = std::make_shared<commandState>();
    auto cmd = newCreateCommand(c.kind, state);
    bool ran = false;
    cmd->RunE = [&ran](platform::cli::Command&, const std::vector<std::string>&) -> platform::errors::Result<void> {
      ran = true;
      return {};
    };
    root->AddCommand(cmd);
    std::istringstream in(c.input);
    root->SetIn(&in);
    std::vector<std::string> args{"create"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    std::ostringstream out, err;
    auto outcome = root->Execute(platform::context::Background(), args, out, err);
    ASSERT_TRUE(outcome.Status.has_value()) << outcome.Status.error().Text();
    EXPECT_TRUE(ran);
    c.check(*state);
  }
}

TEST(CreateCommandTest, UnreadableCredentialEndsThePreRun) {
  auto root = testutil::TestRoot();
  root->AddCommand(GetIAM({"root-groups", "Groups:"}));
  std::ostringstream out, err;
  auto outcome = root->Execute(platform::context::Background(),
                               {"iam", "sa", "agent", "create", "a", "--owning-team", "t", "--auth.key-file",
                                "/nonexistent/creds.json"},
                               out, err);
  ASSERT_FALSE(outcome.Status.has_value());
  EXPECT_EQ(outcome.Status.error().Text(),
            "could not open the authenticating service account private key file: open /nonexistent/creds.json: no "
            "such file or directory");
}

}  // namespace
}  // namespace zelctl::cmd::iam::serviceaccount::create

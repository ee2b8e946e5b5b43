/*
 * Runs command lines against a demo tree and compares the selected command, the hook calls, the
 * output and the error text with exact expectations. testtree::Build supplies the tree, whose
 * steps append to its calls list, so a test can see what ran, in what order and with which
 * arguments. Invocation builds and executes in one go; tests that must change the tree first build
 * it themselves. Routing and hooks come first, then help text, then edits to the tree.
 */
#include "platform/cli/command.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sstream>

#include "testing/clitree/testtree.hpp"

namespace zelctl::platform::cli {
namespace {

// Keeps the tree, streams and outcome together, because Selected points into the tree and the tree
// holds the addresses of the streams.
struct Invocation {
  std::unique_ptr<testtree::Tree> tree = testtree::Build();
  std::ostringstream out, err;
  ExecuteOutcome outcome;
  explicit Invocation(const std::vector<std::string>& args, std::any ctx = {}) {
    // Execution happens in the constructor, so every check that follows looks at a finished run.
    outcome = tree->root->Execute(std::move(ctx), args, out, err);
  }
  std::string selected() const { return outcome.Selected ? outcome.Selected->CommandPath() : "<none>"; }
  // An empty string stands for success, which lets tests compare against the expected message
  // directly.
  std::string error() const { return outcome.Status ? "" : outcome.Status.error().Text(); }
};

// An entry in calls reads "step:command path", followed by the positional arguments if there are
// any.
struct RoutingCase {
  std::vector<std::string> args;
  std::string selected;
  std::vector<std::string> calls;
};

// Under "tool" the recorded hook is that group's own, which replaces the root's instead of adding
// to it. In the last row "--" ends flag parsing, so "--api-key" reaches the steps as a plain
// argument.
TEST(CommandExecute, SelectsCommandsByNameAndAliasWithFlagsAnywhere) {
  const std::vector<RoutingCase> cases = {
      {{"version"}, "demo version", {"persistent-pre:demo version", "run:demo version"}},
      {{"ins", "k8s", "connect", "a", "b"},
       "demo installation cluster connect",
       {"persistent-pre:demo installation cluster connect a b", "pre:demo installation cluster connect a b",
        "run:demo installation cluster connect a b"}},
      {{"--api-key", "k", "installation", "-n", "x", "clusters", "connect"},
       "demo installation cluster connect",
       {"persistent-pre:demo installation cluster connect", "pre:demo installation cluster connect",
        "run:demo installation cluster connect"}},
      {{"components", "kube", "m", "g", "--cert-manager"},
       "demo components kubernetes manifest generate",
       {"persistent-pre:demo components kubernetes manifest generate",
        "run:demo components kubernetes manifest generate"}},
      {{"c", "k", "m", "tool", "sync", "--log-level", "debug"},
       "demo components kubernetes manifest tool sync",
       {"tool-persistent-pre:demo components kubernetes manifest tool sync",
        "run:demo components kubernetes manifest tool sync"}},
      {{"c", "k", "m", "helmfile", "apply"},
       "demo components kubernetes manifest tool apply",
       {"tool-persistent-pre:demo components kubernetes manifest tool apply",
        "run:demo components kubernetes manifest tool apply"}},
      {{"secret"}, "demo secret", {"persistent-pre:demo secret", "run:demo secret"}},
      {{"version", "--", "--api-key"}, "demo version", {"persistent-pre:demo version --api-key", "run:demo version --api-key"}},
  };
  for (const auto& c : cases) {
    Invocation run(c.args);
    EXPECT_TRUE(run.outcome.Status) << c.args.front() << ": " << run.error();
    EXPECT_EQ(run.selected(), c.selected) << c.args.front();
    EXPECT_EQ(run.tree->calls, c.calls) << c.args.front();
    // Nothing may reach the error stream on a successful run.
    EXPECT_EQ(run.err.str(), "") << c.args.front();
  }
}

// Places root flags before, between and after the command words, in both the "--flag value" and
// "--flag=value" forms. "-nmy" is a shorthand with its value attached and gives "my".
TEST(CommandExecute, PersistentFlagsReachEveryCommandBelow) {
  Invocation run({"--no-prompts", "installation", "cluster", "--log-level=warn", "connect", "--api-key", "k", "-nmy",
                  "--api-url=http://hidden.invalid/"});
  ASSERT_TRUE(run.outcome.Status) << run.error();
  EXPECT_TRUE(run.tree->noPrompts);
  EXPECT_EQ(run.tree->logLevel, "warn");
  EXPECT_EQ(run.tree->apiKey, "k");
  EXPECT_EQ(run.tree->name, "my");
  Command& connect = *run.outcome.Selected;
  // Read through the selected command although the flag is defined on the root, which exercises
  // the inherited lookup.
  EXPECT_EQ(connect.Flags().GetString("api-key").value(), "k");
  EXPECT_TRUE(connect.Flags().Changed("log-level"));
  // A flag that was not given on the command line must not count as changed.
  EXPECT_FALSE(connect.Flags().Changed("kubeconfig"));
  EXPECT_EQ(connect.Flags().GetString("api-url").value(), "http://hidden.invalid/") << "hidden flags still parse";
}

// Help is reached here by three routes: a group without a run step, unknown words below the root,
// and the help flag. For {"installation", "foo"} the walk stops at installation with "foo" left
// over, and since that is not the root, no error arises.
TEST(CommandExecute, GroupsWithoutRunStepShowHelpForUnknownWords) {
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {}, {"installation"}, {"installation", "foo"}, {"c", "k", "nothing", "here"}, {"version", "--help"},
           {"-h", "version"}, {"--help", "ins", "cluster", "connect", "x"},
           {"ins", "cluster", "connect", "-h"}}) {
    Invocation run(args);
    EXPECT_TRUE(run.outcome.Status) << run.error();
    EXPECT_NE(run.out.str().find("Usage:"), std::string::npos);
    EXPECT_EQ(run.err.str(), "");
    EXPECT_TRUE(run.tree->calls.empty()) << "help runs no hook";
  }
}

TEST(CommandExecute, UnknownWordDirectlyUnderTheRootIsAnError) {
  // "debug" is taken as the value of --log-level, so "foo" is the first unknown word and the only
  // one named in the message.
  Invocation run({"--log-level", "debug", "foo", "bar"});
  EXPECT_EQ(run.error(), "unknown command \"foo\" for \"demo\"");
  EXPECT_EQ(run.selected(), "demo");
  EXPECT_EQ(run.out.str(), "");
  // Find fails before the private execute starts, and that is where usage text would be printed.
  EXPECT_EQ(run.err.str(), "") << "no usage, no error line";
}

// The rows without usage select commands that silence it themselves; the root does not, as the
// first row shows by printing it.
TEST(CommandExecute, FlagErrorsPrintUsageUnlessSilenced) {
  struct Case {
    std::vector<std::string> args;
    std::string error;
    bool usage;
  };
  const std::vector<Case> cases = {
      {{"--bogus"}, "unknown flag: --bogus", true},
      {{"c", "k", "m", "print-versions", "-x"}, "unknown shorthand flag: 'x' in -x", true},
      {{"version", "--bogus"}, "unknown flag: --bogus", false},
      {{"installation", "--bogus"}, "unknown flag: --bogus", false},
      {{"version", "--no-prompts=maybe"},
       "invalid argument \"maybe\" for \"--no-prompts\" flag: strconv.ParseBool: parsing \"maybe\": invalid syntax",
       false},
      {{"ins", "cluster", "connect", "--name"}, "flag needs an argument: --name", true},
  };
  for (const auto& c : cases) {
    Invocation run(c.args);
    EXPECT_EQ(run.error(), c.error);
    EXPECT_EQ(run.out.str(), "");
    // The parser writes the usage text plus one extra newline, so the expectation adds the same.
    std::string usage = c.usage ? run.outcome.Selected->UsageString() + "\n" : "";
    EXPECT_EQ(run.err.str(), usage) << c.args.front();
    // A flag error stops the run before the first hook.
    EXPECT_TRUE(run.tree->calls.empty());
  }
}

// The "print-versions" command prints usage after a flag error in the test above, so the silence
// here comes from the root's setting alone.
TEST(CommandExecute, RootSilencingUsageSilencesTheWholeTree) {
  auto tree = testtree::Build();
  tree->root->SilenceUsage = true;
  std::ostringstream out, err;
  auto outcome = tree->root->Execute({}, {"c", "k", "m", "print-versions", "--bogus"}, out, err);
  EXPECT_FALSE(outcome.Status);
  EXPECT_EQ(err.str(), "");
}

TEST(CommandExecute, StepsRunInOrderAndTheFirstFailureStops) {
  auto tree = testtree::Build();
  // The pointer stays valid through the later Execute because the tree owns the command on the
  // heap.
  Command* connect = tree->root->Find({"installation", "cluster", "connect"})->Cmd;
  connect->PreRunE = [&](Command&, const std::vector<std::string>&) -> errors::Result<void> {
    tree->calls.push_back("pre");
    return errors::Unexpected("pre failed");
  };
  std::ostringstream out, err;
  auto outcome = tree->root->Execute({}, {"ins", "cluster", "connect"}, out, err);
  ASSERT_FALSE(outcome.Status);
  EXPECT_EQ(outcome.Status.error().Text(), "pre failed");
  // There is no "run:" entry: the failing pre-run step kept RunE from being called.
  EXPECT_EQ(tree->calls, (std::vector<std::string>{"persistent-pre:demo installation cluster connect", "pre"}));
  EXPECT_EQ(err.str(), "") << "a failing step is reported by the caller, not with usage";

  // This replacement records nothing, so an empty calls list below proves that the run step was
  // skipped as well.
  tree->root->PersistentPreRunE = [](Command&, const std::vector<std::string>&) -> errors::Result<void> {
    return errors::Unexpected("hook failed");
  };
  tree->calls.clear();
  outcome = tree->root->Execute({}, {"version"}, out, err);
  EXPECT_EQ(outcome.Status.error().Text(), "hook failed");
  EXPECT_TRUE(tree->calls.empty());
}

// The root's hook receives the selected command, so its SetContext stores the new value on
// "version" and shadows the root's there. The run step sees "start+logger" while the root keeps
// "start".
TEST(CommandExecute, RunContextIsInheritedAndReplaceableByTheHook) {
  auto tree = testtree::Build();
  tree->root->PersistentPreRunE = [](Command& c, const std::vector<std::string>&) -> errors::Result<void> {
    // The command has no context of its own yet, so this read climbs to the one Execute put on the
    // root.
    std::string base = std::any_cast<std::string>(c.Context());
    c.SetContext(base + "+logger");
    return {};
  };
  std::string seen;
  Command* version = tree->root->Find({"version"})->Cmd;
  version->RunE = [&](Command& c, const std::vector<std::string>&) -> errors::Result<void> {
    seen = std::any_cast<std::string>(c.Context());
    return {};
  };
  std::ostringstream out, err;
  auto outcome = tree->root->Execute(std::string("start"), {"version"}, out, err);
  ASSERT_TRUE(outcome.Status);
  EXPECT_EQ(seen, "start+logger");
  EXPECT_THAT(outcome.Selected->ContextAs<std::string>(), ::testing::Pointee(std::string("start+logger")));
  EXPECT_THAT(tree->root->ContextAs<std::string>(), ::testing::Pointee(std::string("start")));
  // Asking for the wrong type yields a null pointer instead of an exception.
  EXPECT_EQ(tree->root->ContextAs<int>(), nullptr);
}

// "installation" has 12 characters and widens the name column beyond its minimum of 11. The
// generated commands carry no group and land under "Additional Commands"; the root has no run
// step, so usage shows only the "[command]" form.
TEST(CommandHelp, RootHelpListsGroupsCommandsAndVisibleFlags) {
  Invocation run({});
  EXPECT_EQ(run.out.str(),
            "The demo tool shows\n"
            "how commands are laid out.\n"
            "\n"
            "Usage:\n"
            "  demo [command]\n"
            "\n"
            "Groups:\n"
            "  components   Manage components.\n"
            "  installation Manage installations.\n"
            "\n"
            "Additional Commands:\n"
            "  completion   Generate the autocompletion script for the specified shell\n"
            "  help         Help about any command\n"
            "  version      Print the version.\n"
            "\n"
            "Flags:\n"
            "      --api-key string     API key.\n"
            "  -h, --help               help for demo\n"
            "      --log-level string   cli log level. (default \"info\")\n"
            "      --no-prompts         Run without prompts.\n"
            "\n"
            "Use \"demo [command] --help\" for more information about a command.\n");
}

// The topic is given by alias, but the usage line spells out full names. Own and global flags are
// aligned separately, so their description columns differ.
TEST(CommandHelp, LeafHelpShowsAliasesExamplesAndGlobalFlags) {
  Invocation run({"help", "ins", "cluster", "connect"});
  ASSERT_TRUE(run.outcome.Status);
  EXPECT_EQ(run.out.str(),
            "Connect a cluster.\n"
            "\n"
            "Usage:\n"
            "  demo installation cluster connect [flags] name\n"
            "\n"
            "Examples:\n"
            "    demo installation cluster connect --name x\n"
            "\n"
            "Flags:\n"
            "  -h, --help                help for connect\n"
            "      --kubeconfig string   Path to the kubeconfig file.\n"
            "  -n, --name string         The name.\n"
            "\n"
            "Global Flags:\n"
            "      --api-key string     API key.\n"
            "      --log-level string   cli log level. (default \"info\")\n"
            "      --no-prompts         Run without prompts.\n");
}

// Here the column falls back to the minimum of 11, leaving two spaces after the ten letters of
// "kubernetes". The only child belongs to a group, so no "Additional Commands" section appears.
TEST(CommandHelp, GroupHelpUsesItsGroupTitlesAndAliases) {
  Invocation run({"c", "--help"});
  EXPECT_EQ(run.out.str(),
            "Manage components.\n"
            "\n"
            "Usage:\n"
            "  demo components [command]\n"
            "\n"
            "Aliases:\n"
            "  components, comps, comp, c\n"
            "\n"
            "Zelkor Components:\n"
            "  kubernetes  Kubernetes commands.\n"
            "\n"
            "Flags:\n"
            "  -h, --help   help for components\n"
            "\n"
            "Global Flags:\n"
            "      --api-key string     API key.\n"
            "      --log-level string   cli log level. (default \"info\")\n"
            "      --no-prompts         Run without prompts.\n"
            "\n"
            "Use \"demo components [command] --help\" for more information about a command.\n");
}

TEST(CommandHelp, UnsortedFlagSetsKeepDefinitionOrderAndHiddenCommandsStayOut) {
  Invocation generate({"c", "k", "m", "generate", "-h"});
  std::string text = generate.out.str();
  auto cert = text.find("--cert-manager"), pull = text.find("--image-pull-secret-names"), help = text.find("--help");
  ASSERT_NE(cert, std::string::npos);
  EXPECT_LT(cert, pull);
  // Sorting by name would put "help" before "image-pull-secret-names"; finding it last shows that
  // definition order is kept and the generated flag is appended.
  EXPECT_LT(pull, help);
  EXPECT_NE(text.find("(default [pull-secret])"), std::string::npos);

  Invocation tool({"c", "k", "m", "tool"});
  EXPECT_NE(tool.out.str().find("Available Commands:\n  sync        Sync releases.\n"), std::string::npos);
  // The hidden command is missing from the listing, yet the routing test above still runs it.
  EXPECT_EQ(tool.out.str().find("apply"), std::string::npos);
}

// An unknown topic counts as a successful run, with the message and the root's usage both sent to
// the error stream.
TEST(CommandHelp, HelpCommandReportsUnknownTopicsOnStderr) {
  Invocation run({"help", "foo"});
  EXPECT_TRUE(run.outcome.Status);
  EXPECT_EQ(run.out.str(), "");
  EXPECT_EQ(run.err.str(), "Unknown help topic [`foo`]\n" + run.tree->root->UsageString());
}

TEST(CommandHelp, ReplacedHelpFunctionServesEveryCommand) {
  auto tree = testtree::Build();
  // Saved before the replacement is installed; asking for HelpFunc inside the new function would
  // return that function itself and recurse without end.
  HelpFn base = tree->root->HelpFunc();
  tree->root->SetHelpFunc([base](Command& c, const std::vector<std::string>& args) {
    base(c, args);
    c.OutOrStdout() << "NOTICE\n";
  });
  // Covers the bare root, the help flag, the help command and an unknown word in a group; each
  // must climb to the function set on the root.
  for (const std::vector<std::string>& args :
       std::vector<std::vector<std::string>>{{}, {"version", "-h"}, {"help", "installation"}, {"ins", "zzz"}}) {
    std::ostringstream out, err;
    ASSERT_TRUE(tree->root->Execute({}, args, out, err).Status);
    EXPECT_TRUE(out.str().ends_with("\nNOTICE\n")) << out.str();
  }
}

TEST(CommandTree, AdditionalHelpTopicsAndRemoval) {
  auto tree = testtree::Build();
  auto topic = testtree::make("environment", "About environment variables.");
  tree->root->AddCommand(topic);
  // The column is as wide as the longest child path, "demo installation" with 17 characters. "demo
  // environment" has 16, so one space of padding and one separator make the two spaces expected
  // here.
  EXPECT_NE(tree->root->UsageString().find("Additional help topics:\n  demo environment  About environment variables."),
            std::string::npos);
  tree->root->RemoveCommand(topic.get());
  EXPECT_EQ(tree->root->UsageString().find("environment"), std::string::npos);
  // The test's own shared_ptr keeps the removed command alive, so its cleared parent pointer can
  // still be read.
  EXPECT_EQ(topic->Parent(), nullptr);
  // With the child gone, the root treats the word as unknown and Find returns an error.
  EXPECT_FALSE(tree->root->Find({"environment"}));
}

}  // namespace
}  // namespace zelctl::platform::cli

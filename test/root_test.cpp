/*
 * Drives zelctl from the outside and compares its exit status, standard output and standard error
 * for the root command: version, global settings, help, parse errors and shell completion. Many
 * tests use the version command as a probe. Its single line goes through the logger to standard
 * error, so the effective log level and format show up as that line being present, absent or
 * reshaped. The tests share no state, and those that need files build them in a temporary
 * directory of their own.
 */
#include <cstdlib>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "test/harness.hpp"

namespace zelctl::test {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// The exact match also shows that this INFO record carries no level prefix in the text format,
// unlike errors, which start with a coloured ERR.
TEST(RootTest, VersionIsLoggedBareOnStandardError) {
  Outcome o = RunZelctl({"version"});
  EXPECT_EQ(o.status, 0);
  EXPECT_EQ(o.out, "");
  EXPECT_EQ(o.err, "1.14.1\n");
}

TEST(RootTest, VersionAsJsonRecord) {
  Outcome o = RunZelctl({"version", "--log-format", "json"});
  ASSERT_EQ(o.status, 0);
  ASSERT_EQ(o.err.back(), '\n');
  ASSERT_EQ(o.err.find('\n'), o.err.size() - 1) << "one line expected: " << o.err;
  // ordered_json keeps the keys as they were written, so the comparison below checks their order
  // too; plain json would sort them to level, msg, time.
  auto record = nlohmann::ordered_json::parse(o.err);
  std::vector<std::string> keys;
  for (auto& [k, v] : record.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"time", "level", "msg"}));
  EXPECT_EQ(record["level"], "INFO");
  EXPECT_EQ(record["msg"], "1.14.1");
}

// The version line is logged at INFO, so an effective level of warn hides it. Each row sets the
// level or format from one or more sources, and whether the line appears tells which source won.
TEST(RootTest, GlobalFlagPrecedence) {
  struct Case {
    const char* name;
    std::map<std::string, std::string> env;
    const char* dotenv;  // nullptr: no .env file
    std::vector<std::string> args;
    // True when the version line must appear; otherwise standard error must be completely empty.
    bool shown;
  };
  // Two rows are easy to misread. An empty ZEL_LOG_LEVEL does not mask .env, so warn still applies
  // and the line is hidden. In the malformed file the first line is valid on its own, yet the
  // version is shown, so one bad line discards the whole file.
  const Case cases[] = {
      {"default", {}, nullptr, {"version"}, true},
      {"flag", {}, nullptr, {"version", "--log-level", "warn"}, false},
      {".env lower-case key", {}, "log_level=warn\n", {"version"}, false},
      {".env upper-case key", {}, "LOG_LEVEL=warn\n", {"version"}, false},
      {".env prefixed key is another key", {}, "ZEL_LOG_LEVEL=warn\n", {"version"}, true},
      {"environment beats .env", {{"ZEL_LOG_LEVEL", "info"}}, "log_level=warn\n", {"version"}, true},
      {"empty environment counts as unset", {{"ZEL_LOG_LEVEL", ""}}, "log_level=warn\n", {"version"}, false},
      {"command line beats both", {{"ZEL_LOG_LEVEL", "warn"}}, "log_level=warn\n",
       {"version", "--log-level", "info"}, true},
      {"malformed .env contributes nothing", {}, "log_level=warn\nthis is not dotenv\n", {"version"}, true},
      {"format from environment", {{"ZEL_LOG_FORMAT", "none"}}, nullptr, {"version"}, false},
  };
  for (const Case& c : cases) {
    // A fresh directory per row keeps one row's .env from reaching the next.
    TempDir dir;
    if (c.dotenv) dir.Write(".env", c.dotenv);
    Outcome o = RunZelctl(Invocation{c.args, c.env, dir.path().string(), {}});
    EXPECT_EQ(o.status, 0) << c.name;
    EXPECT_EQ(o.err, c.shown ? "1.14.1\n" : "") << c.name;
  }
}

TEST(RootTest, UnreadableDotenvIsIgnored) {
  TempDir dir;
  std::filesystem::create_directory(dir.path() / ".env");  // a directory cannot be read as a file
  Outcome o = RunZelctl(Invocation{{"version"}, {}, dir.path().string(), {}});
  EXPECT_EQ(o.status, 0);
  EXPECT_EQ(o.err, "1.14.1\n");
}

// Bad values are judged by where they come from: this one is ignored, while --no-prompts=maybe on
// the command line ends with status 1.
TEST(RootTest, RejectedEnvironmentValueKeepsDefault) {
  // "yes" is no boolean spelling: dropped silently, the command still runs.
  Outcome o = RunZelctl(Invocation{{"version"}, {{"ZEL_NO_PROMPTS", "yes"}}, {}, {}});
  EXPECT_EQ(o.status, 0);
  EXPECT_EQ(o.err, "1.14.1\n");
}

TEST(RootTest, BareRootPrintsHelp) {
  // The type is spelled out so that an empty argument list is not left to overload resolution, as
  // RunZelctl also takes an Invocation.
  Outcome o = RunZelctl(std::vector<std::string>{});
  EXPECT_EQ(o.status, 0);
  EXPECT_EQ(o.err, "");
  EXPECT_THAT(o.out, HasSubstr("The Zelkor CLI is a utility to create and manage Zelkor Control Plane resources."));
  const auto groups = o.out.find("Groups:\n");
  const auto additional = o.out.find("Additional Commands:\n");
  ASSERT_NE(groups, std::string::npos) << o.out;
  ASSERT_NE(additional, std::string::npos) << o.out;
  // Cuts the help at the two headings, which relies on Groups coming first. With the headings at
  // offsets 100 and 400, grouped takes the 300 characters between them and others runs from 400 to
  // the end.
  const std::string grouped = o.out.substr(groups, additional - groups);
  const std::string others = o.out.substr(additional);
  EXPECT_THAT(grouped, HasSubstr("  components "));
  for (const char* name : {"completion", "help", "version"}) {
    // The surrounding spaces match a name as a listed entry, not as a word inside a description.
    EXPECT_THAT(others, HasSubstr("  " + std::string(name) + " "));
    EXPECT_THAT(grouped, Not(HasSubstr("  " + std::string(name) + " ")));
  }
  EXPECT_THAT(o.out, HasSubstr("--api-key"));
  EXPECT_THAT(o.out, Not(HasSubstr("--api-url")));
}

TEST(RootTest, UnknownCommandLogsOneErrorWithoutUsage) {
  Outcome o = RunZelctl({"foo"});
  EXPECT_EQ(o.status, 1);
  EXPECT_EQ(o.out, "");
  EXPECT_EQ(o.err, "\x1b[91mERR\x1b[0m unknown command \"foo\" for \"zelctl\"\n");
}

// Unlike an unknown command, a bad flag at the root adds the usage text, also on standard error.
TEST(RootTest, UnknownFlagLogsErrorAndPrintsRootUsage) {
  Outcome o = RunZelctl({"--bogus"});
  EXPECT_EQ(o.status, 1);
  EXPECT_EQ(o.out, "");
  EXPECT_THAT(o.err, HasSubstr("ERR\x1b[0m unknown flag: --bogus\n"));
  EXPECT_THAT(o.err, HasSubstr("Usage:\n  zelctl [command]"));
}

TEST(RootTest, BadFlagValuesFailCleanly) {
  for (std::vector<std::string> args : {std::vector<std::string>{"version", "--no-prompts=maybe"},
                                        std::vector<std::string>{"version", "--log-level"}}) {
    Outcome o = RunZelctl(args);
    EXPECT_EQ(o.status, 1) << args.back();
    EXPECT_EQ(o.out, "");
    EXPECT_THAT(o.err, HasSubstr("ERR")) << args.back();
    // version silences its usage.
    EXPECT_THAT(o.err, Not(HasSubstr("Usage:"))) << args.back();
  }
}

TEST(RootTest, LogFormatNoneSilencesEvenTheFinalError) {
  // A command that fails after the logging hook has run: no error line, still status 1.
  Outcome failed = RunZelctl(
      {"components", "kubernetes", "manifest", "generate", "--log-format", "none", "--log-level", "debug"});
  // Even with the level at debug, the none format leaves standard error empty, so only the status
  // reports the failure.
  EXPECT_EQ(failed.status, 1);
  EXPECT_EQ(failed.err, "");
  Outcome quiet = RunZelctl(Invocation{{"version", "--log-format", "none"}, {}, {}, {}});
  EXPECT_EQ(quiet.status, 0);
  EXPECT_EQ(quiet.err, "");
}

TEST(RootTest, ParseErrorsPrecedeTheLoggingHook) {
  // The start-up logger reports them in the text format, whatever --log-format says.
  Outcome o = RunZelctl({"components", "kubernetes", "manifest", "print-versions", "--bogus", "--log-format", "none"});
  EXPECT_EQ(o.status, 1);
  EXPECT_THAT(o.err, HasSubstr("\x1b[91mERR\x1b[0m unknown flag: --bogus\n"));
}

// Below a group, an unknown word is no error: the group's help goes to standard output with status
// 0, whereas at the root it fails with status 1.
TEST(RootTest, UnknownWordUnderGroupShowsItsHelp) {
  Outcome o = RunZelctl({"installation", "nonsense"});
  EXPECT_EQ(o.status, 0);
  EXPECT_THAT(o.out, HasSubstr("Manages all installation resources within the Zelkor Control Plane"));
}

TEST(RootTest, BashCompletionCompletesTheTree) {
  TempDir dir;
  // Plays the part of bash's line editor. It loads the completion script, reads the registered
  // function's name from complete -p, and sets the COMP_ variables as if the cursor stood after
  // "zelctl c" (COMP_POINT is 8). It then calls the function with the command, the current word
  // and the previous word, and prints the candidates one per line.
  const std::string script = std::string(R"(
source <(")") + ZELCTL_BINARY + R"(" completion bash)
fn=$(complete -p zelctl | sed -E 's/.*-F ([^ ]+).*/\1/')
COMP_WORDS=(zelctl c); COMP_CWORD=1; COMP_LINE="zelctl c"; COMP_POINT=${#COMP_LINE}
"$fn" zelctl c zelctl
printf '%s\n' "${COMPREPLY[@]}"
)";
  // The script runs in bash, with zelctl on PATH under its own name.
  std::filesystem::create_symlink(ZELCTL_BINARY, dir.path() / "zelctl");
  platform::process::Command bash;
  bash.program = "bash";
  bash.args = {"-c", script};
  // The temporary directory comes first so that the symlink wins over any installed zelctl.
  bash.env = {{"PATH", dir.path().string() + ":" + std::getenv("PATH")}};
  Outcome o = RunCommand(std::move(bash));
  ASSERT_EQ(o.status, 0) << o.err;
  const std::string& words = o.out;
  EXPECT_THAT(words, HasSubstr("completion\n"));
  EXPECT_THAT(words, HasSubstr("components\n"));
  EXPECT_THAT(words, Not(HasSubstr("version")));
}

// zsh and fish complete through the same program call; each script is run
// in its own shell with zelctl on PATH. zsh's completion system needs a
// terminal, so its two entry points are stood in for by functions that print
// what the script hands them.
TEST(RootTest, ZshAndFishCompletionCompleteTheTree) {
  // Each script makes two queries, and want holds both answers in sequence. In the zsh script
  // compdef does nothing, and compadd drops its options up to "--" and prints the rest one per
  // line. CURRENT counts from 1, so the sixth word is the one being completed in the second query.
  struct Case {
    const char* shell;
    const char* script;
    const char* want;  // fish sorts the candidates, zsh shows them in the program's order
  } cases[] = {
      {"fish",
       "zelctl completion fish | source\n"
       "complete -C 'zelctl c'\n"
       "complete -C 'zelctl comp kube m g --cert-manager-v'\n",
       "completion\ncomponents\n--cert-manager-values-files\n--cert-manager-version\n"},
      {"zsh",
       "compdef() { :; }\n"
       "compadd() { while [[ $1 != -- ]]; do shift; done; shift; print -rl -- \"$@\"; }\n"
       "source <(zelctl completion zsh)\n"
       "words=(zelctl c); CURRENT=2; PREFIX=c; _zelctl\n"
       "words=(zelctl comp kube m g --cert-manager-v); CURRENT=6; PREFIX=--cert-manager-v; _zelctl\n",
       "completion\ncomponents\n--cert-manager-version\n--cert-manager-values-files\n"},
  };
  TempDir dir;
  std::filesystem::create_symlink(ZELCTL_BINARY, dir.path() / "zelctl");
  int ran = 0;
  for (const Case& c : cases) {
    platform::process::Command shell;
    shell.program = c.shell;
    shell.args = {"-c", c.script};
    // HOME points at the temporary directory so that start-up files in the user's home do not
    // affect the output.
    shell.env = {{"PATH", dir.path().string() + ":" + std::getenv("PATH")}, {"HOME", dir.path().string()}};
    if (!platform::process::LookPath(c.shell)) continue;
    ++ran;
    Outcome o = RunCommand(std::move(shell));
    ASSERT_EQ(o.status, 0) << c.shell << ": " << o.err;
    EXPECT_EQ(o.out, c.want) << c.shell;
  }
  // One installed shell is enough for a result; with none, the test reports a skip instead of
  // passing without having checked anything.
  if (ran == 0) GTEST_SKIP() << "neither zsh nor fish is installed";
}

}  // namespace
}  // namespace zelctl::test

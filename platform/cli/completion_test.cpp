/*
 * Checks completion at two levels. In-process tests send `__complete` requests and "completion"
 * commands to a sample command tree and compare the printed text, directive line included. The
 * bash fixture writes the generated script to a temporary file, sets the COMP_ variables by hand
 * and lets the script call a real demo program, so script and reply format are tested together.
 * For zsh and fish only the syntax is checked, and tests that need a shell are skipped where it is
 * not installed.
 */
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <sstream>

#include "platform/cli/cli.hpp"
#include "testing/clitree/testtree.hpp"
#include "testing/tempdir/tempdir.hpp"

namespace zelctl::platform::cli {
namespace {

// Builds a fresh tree for each request, so flag values set by one case cannot leak into the next.
// The expectations do not abort, so the output is returned even when one of them fails.
std::string complete(const std::vector<std::string>& words) {
  auto tree = testtree::Build();
  std::ostringstream out, err;
  std::vector<std::string> args = {"__complete"};
  args.insert(args.end(), words.begin(), words.end());
  auto outcome = tree->root->Execute({}, args, out, err);
  EXPECT_TRUE(outcome.Status);
  EXPECT_TRUE(tree->calls.empty()) << "completion runs no command";
  return out.str();
}

TEST(CompleteRequest, OffersCommandsAliasesAndFlagsForTheLastWord) {
  // Each case pairs the words after `__complete` with the exact reply. The last word is the one
  // being completed, so an empty string at the end means the cursor stands after a space.
  const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
      {{""}, "completion\ncomponents\nhelp\ninstallation\nversion\n:4\n"},
      {{"c"}, "completion\ncomponents\n:4\n"},
      {{"comps"}, "comps\n:4\n"},
      {{"s"}, ":4\n"},  // the hidden command is not offered
      {{"c", "k", ""}, "manifest\n:4\n"},
      {{"ins", "k8"}, "k8s\n:4\n"},
      {{"c", "k", "m", "tool", ""}, "sync\n:4\n"},
      {{"--log-level", "debug", "installation", "c"}, "cluster\n:4\n"},
      {{"--"}, "--api-key\n--help\n--log-level\n--no-prompts\n:4\n"},
      {{"ins", "cluster", "connect", "-"},
       "--help\n-h\n--kubeconfig\n--name\n-n\n--api-key\n--log-level\n--no-prompts\n:4\n"},
      {{"ins", "cluster", "connect", "--k"}, "--kubeconfig\n:4\n"},
      {{"ins", "cluster", "connect", ""}, ":0\n"},                   // positional: the shell's files
      {{"ins", "cluster", "connect", "--kubeconfig", ""}, ":0\n"},   // a flag's value
      {{"ins", "cluster", "connect", "--kubeconfig=/tm"}, ":0\n"},
      {{"help", ""}, "completion\ncomponents\nhelp\ninstallation\nversion\n:4\n"},
      {{"help", "c", "k", ""}, "manifest\n:4\n"},
      {{"completion", ""}, "bash\nfish\npowershell\nzsh\n:4\n"},
      {{"foo", ""}, ":1\n"},
  };
  for (const auto& [words, want] : cases) {
    std::string joined;
    // Brackets make empty words visible in a failure message: `c` followed by an empty word reads
    // `[c][]`.
    for (const auto& w : words) joined += "[" + w + "]";
    EXPECT_EQ(complete(words), want) << joined;
  }
}

TEST(CompletionCommand, PrintsAScriptForEachShell) {
  // Each marker is a piece of the script's registration code with the placeholders filled in, so a
  // missed substitution fails the test.
  const std::vector<std::pair<std::string, std::string>> shells = {
      {"bash", "complete -o default -F __demo_complete demo"},
      {"zsh", "compdef _demo demo"},
      {"fish", "complete -c demo -f -a '(__demo_candidates)'"},
      {"powershell", "Register-ArgumentCompleter -Native -CommandName 'demo'"},
  };
  for (const auto& [shell, marker] : shells) {
    auto tree = testtree::Build();
    std::ostringstream out, err;
    ASSERT_TRUE(tree->root->Execute({}, {"completion", shell}, out, err).Status);
    EXPECT_NE(out.str().find(marker), std::string::npos) << shell;
    // This text stands in the header comment of each script, as the script code calls the program
    // through a variable; rewording that header breaks the check.
    EXPECT_NE(out.str().find("demo __complete"), std::string::npos) << shell;
  }
  // Without a shell name the command prints its long help text and still succeeds.
  auto tree = testtree::Build();
  std::ostringstream out, err;
  ASSERT_TRUE(tree->root->Execute({}, {"completion"}, out, err).Status);
  EXPECT_NE(out.str().find("Generate the autocompletion script for demo for the specified shell."),
            std::string::npos);
}

// Runs a shell command line and returns its standard output.
std::string shell(const std::string& command) {
  // Reads until fread returns 0. The exit status is dropped, so a failing command shows only
  // through its output, and a failed popen returns a text that matches no expected result.
  std::string out;
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return "<popen failed>";
  std::array<char, 4096> buffer{};
  while (std::size_t n = fread(buffer.data(), 1, buffer.size(), pipe)) out.append(buffer.data(), n);
  pclose(pipe);
  return out;
}

// A quote inside the text closes the string, adds an escaped quote and opens it again: `it's`
// becomes `'it'\''s'`.
std::string singleQuoted(const std::string& text) {
  std::string out = "'";
  for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

// The fixture has the same name as the generator it tests. Inside it the bare name means the
// class, which is why SetUp calls the function as `cli::BashCompletion`.
class BashCompletion : public ::testing::Test {
 protected:
  void SetUp() override {
    // Skipping in SetUp also keeps the test body from running.
    if (std::system("command -v bash >/dev/null 2>&1") != 0) GTEST_SKIP() << "bash is not installed";
    script_ = tmp_.Write("cli-bash-completion.bash", cli::BashCompletion("demo"));
  }

  // Completes `line` (the cursor at its end) as bash would and returns COMPREPLY, one a line.
  std::string completeLine(const std::string& words_after_program, int cword) {
    // The program's path goes first in COMP_WORDS because the script runs that word to get its
    // candidates. The function is still called `__demo_complete`, since its name was fixed when
    // the script was generated for `demo`.
    std::string program = CLI_DEMO_PROGRAM;
    std::string body = "source " + singleQuoted(script_.string()) + "\n" +
                       "COMP_WORDS=(" + singleQuoted(program) + " " + words_after_program + ")\n" +
                       "COMP_CWORD=" + std::to_string(cword) + "\n" +
                       "COMP_LINE=\"${COMP_WORDS[*]}\"; COMP_POINT=${#COMP_LINE}\n" +
                       "__demo_complete\n" +
                       "printf '%s\\n' \"${COMPREPLY[@]}\"\n";
    return shell("bash --norc --noprofile -c " + singleQuoted(body) + " 2>&1");
  }

  testutil::TempDir tmp_;
  std::filesystem::path script_;
};

TEST_F(BashCompletion, CompletesCommandsAliasesAndFlagsThroughTheProgram) {
  struct Case {
    std::string words;
    int cword;
    std::string want;
  };
  // The number is the index of the word under the cursor, with the program at 0, so `comps k m ''`
  // has 4. A separate `=` imitates how Readline splits words. An expected lone newline means no
  // candidates: printf without arguments still prints its format once.
  const std::vector<Case> cases = {
      {"c", 1, "completion\ncomponents\n"},
      {"''", 1, "completion\ncomponents\nhelp\ninstallation\nversion\n"},
      {"comps k m ''", 4, "generate\nprint-versions\ntool\n"},
      {"ins clusters connect --na", 4, "--name\n"},
      {"--log-level = debug ins ''", 5, "cluster\n"},
      {"ins cluster connect --kubeconfig = ''", 6, "\n"},
      {"foo ''", 2, "\n"},
      {"v", 1, "version\n"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(completeLine(c.words, c.cword), c.want) << c.words;
  }
}

TEST(OtherShells, ScriptsAreValidSyntaxWhenTheShellIsInstalled) {
  const std::vector<std::tuple<std::string, std::string, std::string>> shells = {
      {"zsh", ZshCompletion("demo"), "zsh -n"},
      {"fish", FishCompletion("demo"), "fish --no-execute"},
  };
  testutil::TempDir tmp;
  // Counts the shells actually found, so the test is reported as skipped only if neither was there
  // to check anything.
  int checked = 0;
  for (const auto& [name, script, check] : shells) {
    if (std::system(("command -v " + name + " >/dev/null 2>&1").c_str()) != 0) continue;
    auto path = tmp.Write("cli-completion-check." + name, script);
    EXPECT_EQ(std::system((check + " " + path.string()).c_str()), 0) << name;
    ++checked;
  }
  if (checked == 0) GTEST_SKIP() << "neither zsh nor fish is installed";
}

}  // namespace
}  // namespace zelctl::platform::cli

/*
 * Checks the text helpers around a helm run: how a failed run is reported, how its command line is
 * echoed, and how set values, version output and extra arguments are escaped, parsed and split. No
 * helm process is started; a HelmRun is filled by hand with a failure and, where needed, standard
 * error text. The two patterns read the report back, so a change to its headings or indentation
 * fails here.
 */
#include "platform/helmfile/helm.hpp"

#include <re2/re2.h>

#include <gtest/gtest.h>

namespace zelctl::platform::helmfile {
namespace {

// The shapes the applier looks for in an engine failure.
const RE2 kStderrPattern(R"((?m)^STDERR:$\n(  [^E].*\n)*(  Error: .*$(\n  \t\* .*$)*))");
// With (?m) the anchors match at line ends, so the cause must be the whole line after the heading;
// "  exit status 1" does not match.
const RE2 kInterruptPattern(R"((?m)^ERROR:$\n^  signal: interrupt$)");

// The cast matters: std::isspace is undefined for a negative char, which bytes above 0x7F can be.
std::string Trim(std::string s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.pop_back();
  std::size_t i = 0;
  while (i < s.size() && std::isspace(static_cast<unsigned char>(s[i]))) ++i;
  return s.substr(i);
}

TEST(HelmTest, FailureTextHasTheShapesTheApplierReads) {
  HelmRun run;
  run.failure = errors::New("exit status 1");
  // Carriage return, empty line and trailing newlines are all absent from the expected text, where
  // each remaining line gets a two-space indent.
  run.err = "WARNING: kubeconfig is group-readable\r\n\nError: UPGRADE FAILED: boom\n\t* one\n\t* two\n\n";
  std::string text = FailureText("failed to upgrade release \"a\" in namespace \"ns\"", "helm",
                                 {"upgrade", "--install", "a", "repo/a"}, run, false);
  EXPECT_EQ(text,
            "failed to upgrade release \"a\" in namespace \"ns\"\n"
            "COMMAND:\n"
            "  helm upgrade --install a repo/a\n"
            "ERROR:\n"
            "  exit status 1\n"
            "STDERR:\n"
            "  WARNING: kubeconfig is group-readable\n"
            "  Error: UPGRADE FAILED: boom\n"
            "  \t* one\n"
            "  \t* two");
  // Group b takes the "Error:" line with its bullets; a and c only hold the last repetition of
  // their groups. Trim(b) strips the outer indent but leaves that of the bullet lines.
  std::string a, b, c;
  ASSERT_TRUE(RE2::PartialMatch(text, kStderrPattern, &a, &b, &c));
  EXPECT_EQ(Trim(b), "Error: UPGRADE FAILED: boom\n  \t* one\n  \t* two");
  EXPECT_FALSE(RE2::PartialMatch(text, kInterruptPattern));
}

TEST(HelmTest, InterruptedRunMatchesTheInterruptShape) {
  HelmRun run;
  run.failure = errors::New("signal: interrupt");
  // The run has no err text, so the report offers nothing for the STDERR pattern.
  std::string text = FailureText("failed", "helm", {"upgrade"}, run, false);
  EXPECT_TRUE(RE2::PartialMatch(text, kInterruptPattern));
  EXPECT_FALSE(RE2::PartialMatch(text, kStderrPattern));
}

TEST(HelmTest, EchoMasksValues) {
  // The literal "x\\,y" is x\,y at run time: the escaped comma belongs to the value, so masking
  // yields c=*** and not a further pair.
  std::vector<std::string> args = {"upgrade", "--set-string=a.b=s3cret,c=x\\,y", "--set", "k=v", "--password=pw",
                                   "--password", "pw2", "--values=/tmp/v.yaml", "--labels=o=zelctl"};
  EXPECT_EQ(EchoArgs("helm", args, true),
            "helm upgrade --set-string=a.b=***,c=*** --set k=*** --password=*** --password *** "
            "--values=/tmp/v.yaml --labels=o=zelctl");
  // Passwords never show, set values only when asked to hide them.
  EXPECT_EQ(EchoArgs("helm", args, false),
            "helm upgrade --set-string=a.b=s3cret,c=x\\,y --set k=v --password=*** --password *** "
            "--values=/tmp/v.yaml --labels=o=zelctl");
}

TEST(HelmTest, EscapeSetValue) {
  EXPECT_EQ(EscapeSetValue("plain"), "plain");
  EXPECT_EQ(EscapeSetValue("a,b"), "a\\,b");
  EXPECT_EQ(EscapeSetValue("c:\\dir"), "c:\\\\dir");
  // Only a leading brace is escaped, because helm reads a value starting with "{" as a list.
  EXPECT_EQ(EscapeSetValue("{a,b}"), "\\{a\\,b}");
  EXPECT_EQ(EscapeSetValue("x{y}"), "x{y}");
}

TEST(HelmTest, ParseHelmVersion) {
  auto v3 = ParseHelmVersion("v3.17.3+ge4da497\n");
  ASSERT_TRUE(v3.has_value());
  EXPECT_EQ(v3->major, 3);
  EXPECT_EQ(v3->minor, 17);
  EXPECT_EQ(v3->patch, 3);
  // The text keeps the build suffix but loses the newline.
  EXPECT_EQ(v3->text, "v3.17.3+ge4da497");
  auto v4 = ParseHelmVersion("v4.0.1");
  ASSERT_TRUE(v4.has_value());
  EXPECT_EQ(v4->major, 4);
  auto bad = ParseHelmVersion("Client: &version.Version{}\n");
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().Text(), "unexpected output of helm version: \"Client: &version.Version{}\"");
}

TEST(HelmTest, SplitArgs) {
  EXPECT_EQ(SplitArgs("  --labels=a=b   --force\t-x "), (std::vector<std::string>{"--labels=a=b", "--force", "-x"}));
  EXPECT_TRUE(SplitArgs("").empty());
}

}  // namespace
}  // namespace zelctl::platform::helmfile

/*
 * Pins the validation messages word for word. Tables pair a value with the exact list of messages
 * expected, in order, and an empty list means the value is valid. The expected texts are spelled
 * out here instead of being built with RegexError, so a slip in the wording or spacing there shows
 * up as a difference. The last test compares the same functions with the output of an installed
 * kubectl, and is skipped where there is none.
 */
#include "platform/kube/validation.hpp"

#include <cstdio>
#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "testing/tempdir/tempdir.hpp"

namespace zelctl::platform::kube {
namespace {

using Messages = std::vector<std::string>;

// The texts below are the API's own; those of the qualified-name and
// label-value rules were checked against what kubectl prints.
const std::string kQualifiedNameRegex =
    "must consist of alphanumeric characters, '-', '_' or '.', and must start and end with an alphanumeric "
    "character (e.g. 'MyName',  or 'my.name',  or '123-abc', regex used for validation is "
    "'([A-Za-z0-9][-A-Za-z0-9_.]*)?[A-Za-z0-9]')";
// The double blanks before "or" are part of the expected text, here and in the other constants
// with several examples.
const std::string kLabelValueRegex =
    "a valid label must be an empty string or consist of alphanumeric characters, '-', '_' or '.', and must "
    "start and end with an alphanumeric character (e.g. 'MyValue',  or 'my_value',  or '12345', regex used "
    "for validation is '(([A-Za-z0-9][-A-Za-z0-9_.]*)?[A-Za-z0-9])?')";
// The doubled backslashes are C++ escapes: the message itself shows a single one before the dot.
const std::string kSubdomainRegex =
    "a lowercase RFC 1123 subdomain must consist of lower case alphanumeric characters, '-' or '.', and must "
    "start and end with an alphanumeric character (e.g. 'example.com', regex used for validation is "
    "'[a-z0-9]([-a-z0-9]*[a-z0-9])?(\\.[a-z0-9]([-a-z0-9]*[a-z0-9])?)*')";
const std::string kLabelRegex =
    "a lowercase RFC 1123 label must consist of lower case alphanumeric characters or '-', and must start and "
    "end with an alphanumeric character (e.g. 'my-name',  or '123-abc', regex used for validation is "
    "'[a-z0-9]([-a-z0-9]*[a-z0-9])?')";

// A value and the messages it must give, compared as whole lists, so a missing, extra or reordered
// message fails.
struct Case {
  std::string value;
  Messages want;
};

// Covers both sides of each limit: a name of 63 characters passes and 64 fails, and a prefix of
// 254 fails on length alone although it is a single long label. "x/" and "" expect two messages
// each, since an empty name breaks the form as well. The last value is one letter of two UTF-8
// bytes, which must be refused.
std::vector<Case> qualifiedNameCases() {
  return {
      {"a", {}},
      {"example.com/MyName", {}},
      {"a-b_c.d", {}},
      {std::string(63, 'a'), {}},
      {"a/b/c",
       {"a qualified name " + kQualifiedNameRegex +
        " with an optional DNS subdomain prefix and '/' (e.g. 'example.com/MyName')"}},
      {"/x", {"prefix part must be non-empty"}},
      {"x/", {"name part must be non-empty", "name part " + kQualifiedNameRegex}},
      {"", {"name part must be non-empty", "name part " + kQualifiedNameRegex}},
      {"Exa.com/x", {"prefix part " + kSubdomainRegex}},
      {"a_b/c", {"prefix part " + kSubdomainRegex}},
      {std::string(64, 'a'), {"name part must be no more than 63 characters"}},
      {std::string(254, 'a') + "/b", {"prefix part must be no more than 253 characters"}},
      {"-a", {"name part " + kQualifiedNameRegex}},
      {"\xc3\xa9", {"name part " + kQualifiedNameRegex}},
  };
}

// The last value has 73 characters and ends in "_", so it breaks length and form together and
// fixes the order of the two messages.
std::vector<Case> labelValueCases() {
  return {
      {"", {}},
      {"v1.2_3-x", {}},
      {"BAD VALUE", {kLabelValueRegex}},
      {"-a", {kLabelValueRegex}},
      {std::string(63, 'x'), {}},
      {std::string(64, 'x'), {"must be no more than 63 characters"}},
      {std::string(72, 'x') + "_", {"must be no more than 63 characters", kLabelValueRegex}},
  };
}

TEST(ValidationTest, QualifiedName) {
  for (const auto& c : qualifiedNameCases()) EXPECT_EQ(IsQualifiedName(c.value), c.want) << c.value;
}

TEST(ValidationTest, LabelValue) {
  for (const auto& c : labelValueCases()) EXPECT_EQ(IsValidLabelValue(c.value), c.want) << c.value;
}

TEST(ValidationTest, DNS1123Label) {
  // "a.b" gets the short message about dots because it would pass as a subdomain. 64 times "a"
  // fails on length alone, while 64 times "A" fails on form too.
  const Case cases[] = {
      {"istio-system", {}},
      {"a1", {}},
      {"a.b", {"must not contain dots"}},
      {"A", {kLabelRegex}},
      {"-a", {kLabelRegex}},
      {"", {kLabelRegex}},
      {std::string(64, 'a'), {"must be no more than 63 characters"}},
      {std::string(64, 'A'), {"must be no more than 63 characters", kLabelRegex}},
  };
  for (const auto& c : cases) EXPECT_EQ(IsDNS1123Label(c.value), c.want) << c.value;
}

TEST(ValidationTest, DNS1123Subdomain) {
  // "a..b" and "a." each contain an empty label, in the middle and at the end.
  const Case cases[] = {
      {"node-1.example.com", {}},
      {"a..b", {kSubdomainRegex}},
      {"a.", {kSubdomainRegex}},
      {"Node", {kSubdomainRegex}},
      {"", {kSubdomainRegex}},
      {std::string(254, 'a'), {"must be no more than 253 characters"}},
  };
  for (const auto& c : cases) EXPECT_EQ(IsDNS1123Subdomain(c.value), c.want) << c.value;
}

// Where kubectl is installed, it confirms the texts: it prints the rule's
// messages joined by "; " for a bad selector key, by ";" for a bad label value.
std::string runKubectl(const std::string& args) {
  std::string out;
  // The redirection brings standard error into the pipe, so kubectl's complaints are captured
  // along with its normal output. The command goes through a shell, which is why the callers put
  // single quotes around their selectors and labels.
  FILE* pipe = popen(("kubectl " + args + " 2>&1").c_str(), "r");
  if (pipe == nullptr) return out;
  char buf[4096];
  while (size_t n = fread(buf, 1, sizeof buf, pipe)) out.append(buf, n);
  // The exit status is not looked at: the callers pass values that kubectl should refuse, and they
  // judge the text. If the pipe could not be opened, the empty string returned above makes their
  // searches fail.
  pclose(pipe);
  return out;
}

// The separator goes between messages and not after the last, so a single message comes out
// unchanged.
std::string joined(const Messages& msgs, const std::string& separator) {
  std::string out;
  for (const auto& m : msgs) out += (out.empty() ? "" : separator) + m;
  return out;
}

TEST(ValidationTest, TextsMatchKubectl) {
  // A cheap probe that asks for the client's version alone, so no cluster is needed; its output is
  // thrown away.
  if (std::system("kubectl version --client >/dev/null 2>&1") != 0) GTEST_SKIP() << "kubectl not installed";
  testutil::TempDir tmp;
  // The smallest pod that serves both commands. With --local they work on this file and send
  // nothing to a server.
  std::string pod = tmp.Write("kube_validation_pod.yaml",
                              "apiVersion: v1\nkind: Pod\nmetadata:\n  name: p\nspec:\n  containers:\n  - name: c\n"
                              "    image: x\n")
                        .string();
  // One key for each kind of failure: too many slashes, an empty name that gives two messages and
  // so exercises the separator, and a bad prefix.
  for (const std::string& key : std::vector<std::string>{"a/b/c", "x/", "Exa.com/x"}) {
    std::string out = runKubectl("set selector -f " + pod + " --local '" + key + "=x' -o yaml");
    // Searches for a part of the output instead of comparing all of it, because kubectl puts words
    // of its own around the messages.
    EXPECT_NE(out.find("Invalid value: \"" + key + "\": " + joined(IsQualifiedName(key), "; ")), std::string::npos)
        << out;
  }
  // 73 characters ending in "_" break both label-value rules, so the ";" between the two messages
  // is checked as well.
  for (const std::string& value : std::vector<std::string>{std::string(72, 'x') + "_"}) {
    std::string out = runKubectl("label --local -f " + pod + " 'a=" + value + "' -o yaml");
    EXPECT_NE(out.find("invalid label value: \"a=" + value + "\": " + joined(IsValidLabelValue(value), ";")),
              std::string::npos)
        << out;
  }
}

}  // namespace
}  // namespace zelctl::platform::kube

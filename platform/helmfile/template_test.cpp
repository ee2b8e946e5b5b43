/*
 * Tests rendering of single texts, of whole trees, and through the overlay in front of the process
 * environment. The first two use FakeEnv, so their results do not depend on the machine's
 * variables. The last goes through ProcessEnv and SetRenderEnv, and therefore changes state that
 * the whole test process shares.
 */
#include "platform/helmfile/template.hpp"

#include <cstdlib>
#include <map>

#include <gtest/gtest.h>

namespace zelctl::platform::helmfile {
namespace {

// The lambda holds its own copy of the map, so the lookup stays valid after the argument is gone.
// A missing name gives nullopt, which differs from a name set to "".
EnvLookup FakeEnv(std::map<std::string, std::string> vars) {
  return [vars](const std::string& name) -> std::optional<std::string> {
    auto it = vars.find(name);
    if (it == vars.end()) return std::nullopt;
    return it->second;
  };
}

struct RenderCase {
  std::string input;
  std::string want;  // the rendered text, or the error text when failing
  bool fails;
};

TEST(TemplateTest, RenderString) {
  // One variable with a value, one set but empty, and one with outer blanks, which must survive
  // because only the "-" markers trim, and they are not used on it.
  EnvLookup env = FakeEnv({{"A", "x"}, {"EMPTY", ""}, {"SPACED", " v "}});
  // The refused actions are quoted in the message without the text before them: "x " is missing
  // from the pipe case. An action that is never closed is quoted up to the end of the input.
  const std::vector<RenderCase> cases = {
      {"plain text, { and } alone", "plain text, { and } alone", false},
      {"{{ env \"A\" }}", "x", false},
      {"{{env \"A\"}}", "x", false},
      {"{{ env \"UNSET\" }}", "", false},
      {"pre-{{ requiredEnv \"A\" }}-post", "pre-x-post", false},
      {"{{ requiredEnv `A` }}", "x", false},
      {"{{ requiredEnv \"SPACED\" }}", " v ", false},
      {"a {{- env \"A\" -}} b", "axb", false},
      {"{{ env \"A\" }}{{ env \"A\" }}", "xx", false},
      {"{{ requiredEnv \"UNSET\" }}", "required env var `UNSET` is not set", true},
      {"{{ requiredEnv \"EMPTY\" }}", "required env var `EMPTY` is not set", true},
      {"{{ .Values.x }}",
       "unsupported template action \"{{ .Values.x }}\": only {{ env \"NAME\" }} and {{ requiredEnv \"NAME\" }} "
       "are supported",
       true},
      {"x {{ env \"A\" | quote }}",
       "unsupported template action \"{{ env \\\"A\\\" | quote }}\": only {{ env \"NAME\" }} and "
       "{{ requiredEnv \"NAME\" }} are supported",
       true},
      {"{{ exec \"rm\" }}",
       "unsupported template action \"{{ exec \\\"rm\\\" }}\": only {{ env \"NAME\" }} and "
       "{{ requiredEnv \"NAME\" }} are supported",
       true},
      {"{{ env \"A\"", "unsupported template action \"{{ env \\\"A\\\"\": only {{ env \"NAME\" }} and "
                       "{{ requiredEnv \"NAME\" }} are supported",
       true},
  };
  for (const auto& c : cases) {
    auto got = RenderString(c.input, env);
    if (c.fails) {
      // Reading error() or the value is only valid for the matching outcome, hence ASSERT before
      // each; a wrong outcome ends the test at that case.
      ASSERT_FALSE(got.has_value()) << c.input;
      EXPECT_EQ(got.error().Text(), c.want) << c.input;
    } else {
      // The streamed error() is evaluated only when the assertion fails, so a successful result is
      // not asked for its error.
      ASSERT_TRUE(got.has_value()) << c.input << ": " << got.error().Text();
      EXPECT_EQ(*got, c.want) << c.input;
    }
  }
}

TEST(TemplateTest, RenderTreeRendersNestedTextsAndNamesThePlace) {
  // The first release needs only A and the second needs B, so leaving B out fails at releases[1]
  // after releases[0] has been rendered.
  yaml::Value tree = yaml::Map{
      {"releases", yaml::Sequence{yaml::Map{{"name", "a"},
                                            {"values", yaml::Sequence{yaml::Map{{"id", "{{ env \"A\" }}"}}}}},
                                  yaml::Map{{"set", yaml::Sequence{yaml::Map{{"name", "k"},
                                                                             {"value", "{{ requiredEnv \"B\" }}"}}}}}}}};
  // Rendering works in place and leaves earlier texts changed on failure, so the failing run gets
  // a copy and the tree stays fresh for the run below.
  auto bad = tree;
  auto r = RenderTree(bad, FakeEnv({{"A", "1"}}));
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().Text(), "failed to render releases[1].set[0].value: required env var `B` is not set");

  ASSERT_TRUE(RenderTree(tree, FakeEnv({{"A", "1"}, {"B", "2"}})).has_value());
  // Follows releases[0].values[0], the map whose id was "{{ env "A" }}".
  const yaml::Value& id = tree.AsMap().Find("releases")->AsSequence()[0].Get("values")->AsSequence()[0];
  // A rendered number stays a string: it was written as text.
  EXPECT_EQ(*id.Get("id"), yaml::Value("1"));

  // The place and the variable come from the document: a control character
  // in either reaches the message escaped.
  yaml::Value hostile = yaml::Map{{"labels\x1b]0;t\x07", yaml::Map{{"k", "{{ requiredEnv \"X\x1b[2J\" }}"}}}};
  // With no variables at all, requiredEnv fails and the message carries both the key and the name.
  // ESC comes out as \x1b and BEL as \a.
  auto escaped = RenderTree(hostile, FakeEnv({}));
  ASSERT_FALSE(escaped.has_value());
  EXPECT_EQ(escaped.error().Text(),
            "failed to render labels\\x1b]0;t\\a.k: required env var `X\\x1b[2J` is not set");
}

}  // namespace
}  // namespace zelctl::platform::helmfile

namespace zelctl::platform::helmfile {
namespace {

// The overlay answers for the names it holds, in front of the process
// environment, which it leaves as it was; other names still come from the
// process environment.
TEST(TemplateTest, RenderEnvOverlaysTheProcessEnvironment) {
  ::setenv("ZEL_TEMPLATE_TEST_SHADOWED", "from the process", 1);
  ::setenv("ZEL_TEMPLATE_TEST_PLAIN", "plain", 1);
  // SetRenderEnv adds or replaces but does not remove, so these names remain in the overlay after
  // the test; other tests should not reuse them.
  SetRenderEnv("ZEL_TEMPLATE_TEST_SHADOWED", "from the overlay");
  SetRenderEnv("ZEL_TEMPLATE_TEST_ONLY_OVERLAY", "only here");

  // One lookup for each source: a name in both places, one only in the overlay, and one only in
  // the process environment.
  auto rendered = RenderString(
      "{{ env \"ZEL_TEMPLATE_TEST_SHADOWED\" }}|{{ requiredEnv \"ZEL_TEMPLATE_TEST_ONLY_OVERLAY\" }}|"
      "{{ env \"ZEL_TEMPLATE_TEST_PLAIN\" }}",
      ProcessEnv());
  ASSERT_TRUE(rendered) << rendered.error().Text();
  EXPECT_EQ(*rendered, "from the overlay|only here|plain");
  EXPECT_STREQ(std::getenv("ZEL_TEMPLATE_TEST_SHADOWED"), "from the process");
  // A value given to the overlay must not leak into the environment that getenv reads.
  EXPECT_EQ(std::getenv("ZEL_TEMPLATE_TEST_ONLY_OVERLAY"), nullptr);

  // A later value replaces the earlier one.
  SetRenderEnv("ZEL_TEMPLATE_TEST_ONLY_OVERLAY", "again");
  // The lookup reads the overlay at each call, so it sees the replacement at once.
  EXPECT_EQ(ProcessEnv()("ZEL_TEMPLATE_TEST_ONLY_OVERLAY"), "again");
  ::unsetenv("ZEL_TEMPLATE_TEST_SHADOWED");
  ::unsetenv("ZEL_TEMPLATE_TEST_PLAIN");
}

}  // namespace
}  // namespace zelctl::platform::helmfile

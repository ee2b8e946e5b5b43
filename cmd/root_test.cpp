#include "cmd/root.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <string>

#include "platform/context/context.hpp"

namespace zelctl::cmd {
namespace {

const char* const kGlobalVariables[] = {"ZEL_API_URL",  "ZEL_API_KEY",   "ZEL_ZCP_REGION",
                                        "ZEL_LOG_FORMAT", "ZEL_LOG_LEVEL", "ZEL_NO_PROMPTS"};

// Sets the variables for the lifetime of the object, the other global ones
// unset (the machine running the tests may have some), and restores them after.
class ScopedEnv {
 public:
  explicit ScopedEnv(const std::map<std::string, std::string>& vars = {}) {
    for (const char* name : kGlobalVariables) {
      if (const char* v = std::getenv(name)) saved_[name] = v;
      ::unsetenv(name);
    }
    for (const auto& [k, v] : vars) ::setenv(k.c_str(), v.c_str(), 1);
  }
  ~ScopedEnv() {
    for (const char* name : kGlobalVariables) ::unsetenv(name);
    for (const auto& [k, v] : saved_) ::setenv(k.c_str(), v.c_str(), 1);
  }

 private:
  std::map<std::string, std::string> saved_;
};

TEST(RootGlobalFlagsTest, EnvironmentFillsFlagsAndRejectedValuesAreDropped) {
  struct Case {
    std::map<std::string, std::string> env;
    bool noPrompts;
    bool changed;  // whether the flag counts as set
  };
  const Case cases[] = {
      {{}, false, false},
      {{{"ZEL_NO_PROMPTS", "yes"}}, false, false},
      {{{"ZEL_NO_PROMPTS", "maybe"}}, false, false},
      {{{"ZEL_NO_PROMPTS", ""}}, false, false},
      {{{"ZEL_NO_PROMPTS", "true"}}, true, true},
      {{{"ZEL_NO_PROMPTS", "1"}}, true, true},
      {{{"ZEL_NO_PROMPTS", "T"}}, true, true},
  };
  for (const Case& c : cases) {
    std::string value = c.env.empty() ? "(unset)" : c.env.begin()->second;
    ScopedEnv env(c.env);
    auto root = GetRootCmd(platform::context::Background());
    ASSERT_TRUE(root.has_value()) << root.error().Text();
    auto& flags = (*root)->PersistentFlags();
    EXPECT_EQ(flags.GetBool("no-prompts").value(), c.noPrompts) << value;
    EXPECT_EQ(flags.Changed("no-prompts"), c.changed) << value;
  }
}

TEST(RootGlobalFlagsTest, DefaultsAndTheHiddenAddress) {
  ScopedEnv env;
  auto root = GetRootCmd(platform::context::Background());
  ASSERT_TRUE(root.has_value()) << root.error().Text();
  auto& flags = (*root)->PersistentFlags();
  EXPECT_EQ(flags.GetString("api-key").value(), "");
  EXPECT_EQ(flags.GetString("zcp-region").value(), "US");
  EXPECT_EQ(flags.GetString("log-format").value(), "text");
  EXPECT_EQ(flags.GetString("log-level").value(), "info");
  const std::string url = flags.GetString("api-url").value();
  ASSERT_FALSE(url.empty());
  EXPECT_EQ(url.back(), '/');
  EXPECT_TRUE(flags.Lookup("api-url")->Hidden);
  for (const char* name : {"api-url", "api-key", "zcp-region", "log-format", "log-level", "no-prompts"}) {
    EXPECT_EQ(flags.Lookup(name)->Shorthand, "") << name;
  }
}

TEST(RootGlobalFlagsTest, CommandLineBeatsTheEnvironment) {
  ScopedEnv env({{"ZEL_API_KEY", "from-env"}, {"ZEL_ZCP_REGION", "eu"}});
  auto root = GetRootCmd(platform::context::Background());
  ASSERT_TRUE(root.has_value()) << root.error().Text();
  auto& flags = (*root)->PersistentFlags();
  EXPECT_EQ(flags.GetString("api-key").value(), "from-env");
  EXPECT_EQ(flags.GetString("zcp-region").value(), "eu");
  ASSERT_TRUE(flags.Parse({"--api-key", "from-flag"}).has_value());
  EXPECT_EQ(flags.GetString("api-key").value(), "from-flag");
  EXPECT_EQ(flags.GetString("zcp-region").value(), "eu");
}

}  // namespace
}  // namespace zelctl::cmd

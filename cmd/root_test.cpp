/*
 * Checks how the global flags get their values: built-in defaults, then the environment, then the
 * command line, each beating the one before. ScopedEnv gives a case a known environment and must
 * exist before GetRootCmd, which reads the variables while it builds the tree. Most checks look at
 * the root's flag set directly. The reader test runs a probe command through ExecuteRoot instead,
 * to see the values as a real command does, and then applies the region rule to them.
 */
#include "cmd/root.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "cmd/common/common.hpp"
#include "pkg/settings/settings.hpp"
#include "platform/context/context.hpp"

namespace zelctl::cmd {
namespace {

// One name for each flag that setFlags defines. A new global flag needs its variable here, or a
// value on the machine running the tests would leak into the cases.
const char* const kGlobalVariables[] = {"ZEL_API_URL",  "ZEL_API_KEY",   "ZEL_ZCP_REGION",
                                        "ZEL_LOG_FORMAT", "ZEL_LOG_LEVEL", "ZEL_NO_PROMPTS"};

// Sets the variables for the lifetime of the object, the other global ones
// unset (the machine running the tests may have some), and restores them after.
class ScopedEnv {
 public:
  explicit ScopedEnv(const std::map<std::string, std::string>& vars = {}) {
    for (const char* name : kGlobalVariables) {
      // A variable set to the empty string is saved as well, since getenv returns null just for an
      // unset one. The copy has to be made before unsetenv, which may invalidate the pointer.
      if (const char* v = std::getenv(name)) saved_[name] = v;
      ::unsetenv(name);
    }
    // Comes after the clearing loop, which would otherwise wipe the case's own values.
    for (const auto& [k, v] : vars) ::setenv(k.c_str(), v.c_str(), 1);
  }
  ~ScopedEnv() {
    // Clears first and then restores, so a variable that was unset before ends up unset again.
    // Names outside kGlobalVariables are not cleaned up, so cases should use just those.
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
  // "yes", "maybe" and the empty string are not accepted as booleans: the flag stays false and
  // does not count as set. "true", "1" and "T" are accepted and do both.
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
    // Declared inside the loop, so each case's variables are gone before the next case starts.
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
  // The global flags take no one-letter forms, which leaves letters free for the commands, such as
  // connect's -n for --name.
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
  // Parses on the flag set of the built root, so the environment values are already in place. Just
  // the key is overwritten, and the region keeps "eu".
  ASSERT_TRUE(flags.Parse({"--api-key", "from-flag"}).has_value());
  EXPECT_EQ(flags.GetString("api-key").value(), "from-flag");
  EXPECT_EQ(flags.GetString("zcp-region").value(), "eu");
}

// The commands read the global flags through one reader, whether they came
// from the command line or the environment; the region rule then chooses the
// control plane's address, the EU endpoint winning over an explicit one.
TEST(RootGlobalFlagsTest, OneReaderAndTheRegionRule) {
  const std::string us(settings::ApiUrlUS());
  const std::string eu(settings::ApiUrlEU());
  const std::string local = "http://127.0.0.1:9/";
  struct Case {
    const char* name;
    std::map<std::string, std::string> env;
    std::vector<std::string> args;
    common::GlobalFlags want;
    std::string wantServer;
  };
  // The address read back is the given one even when the region is EU, and just wantServer
  // differs. So "--api-url" with "Eu" reads as the local address but leads to the EU endpoint,
  // while "europe" does not match and keeps the local one. "--no-prompts=false" shows that a flag
  // can also turn off what the environment turned on.
  const Case cases[] = {
      {"defaults", {}, {}, {"", us, false, "US"}, us},
      {"given as flags",
       {},
       {"--api-key", "k", "--api-url", local, "--no-prompts", "--zcp-region", "us"},
       {"k", local, true, "us"},
       local},
      {"from the environment",
       {{"ZEL_API_KEY", "e"}, {"ZEL_API_URL", local}, {"ZEL_NO_PROMPTS", "1"}, {"ZEL_ZCP_REGION", "US"}},
       {},
       {"e", local, true, "US"},
       local},
      {"flags over the environment",
       {{"ZEL_API_KEY", "e"}, {"ZEL_NO_PROMPTS", "true"}},
       {"--api-key", "k", "--no-prompts=false"},
       {"k", us, false, "US"},
       us},
      {"eu over --api-url", {}, {"--api-url", local, "--zcp-region", "eu"}, {"", local, false, "eu"}, eu},
      {"EU over --api-url", {}, {"--api-url", local, "--zcp-region", "EU"}, {"", local, false, "EU"}, eu},
      {"Eu from the environment over --api-url",
       {{"ZEL_ZCP_REGION", "Eu"}},
       {"--api-url", local},
       {"", local, false, "Eu"},
       eu},
      {"a region that is not eu alone",
       {},
       {"--api-url", local, "--zcp-region", "europe"},
       {"", local, false, "europe"},
       local},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScopedEnv env(c.env);
    auto root = GetRootCmd(platform::context::Background());
    ASSERT_TRUE(root.has_value()) << root.error().Text();
    // The outer optional stays empty if the probe does not run, which keeps that apart from a read
    // that ran and failed.
    std::optional<platform::errors::Result<common::GlobalFlags>> read;
    auto probe = std::make_shared<platform::cli::Command>();
    probe->Use = "probe";
    // The reading is done inside the run step because the command line has been parsed by then and
    // the probe hangs under the root.
    probe->RunE = [&read](platform::cli::Command& self,
                          const std::vector<std::string>&) -> platform::errors::Result<void> {
      read = common::ReadGlobalFlags(self);
      return {};
    };
    (*root)->AddCommand(probe);
    // Logging is switched off ahead of the case's own arguments.
    std::vector<std::string> args{"probe", "--log-format", "none"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    ASSERT_EQ(ExecuteRoot(platform::context::Background(), **root, args), 0);
    ASSERT_TRUE(read.has_value());
    ASSERT_TRUE(read->has_value()) << read->error().Text();
    const common::GlobalFlags& got = **read;
    EXPECT_EQ(got.apiKey, c.want.apiKey);
    EXPECT_EQ(got.apiURL, c.want.apiURL);
    EXPECT_EQ(got.noPrompts, c.want.noPrompts);
    EXPECT_EQ(got.zcpRegion, c.want.zcpRegion);
    // Takes the values that were read, not the expected ones, so reader and region rule are
    // checked as one chain.
    EXPECT_EQ(common::ServerFor(got.zcpRegion, got.apiURL), c.wantServer);
  }
}

// Before a command hangs under the root it has no global flags to read.
TEST(RootGlobalFlagsTest, ALooseCommandHasNoneToRead) {
  // The update command meets this state too: it tries a first read while it is being built and
  // ignores the error.
  platform::cli::Command loose;
  EXPECT_FALSE(common::ReadGlobalFlags(loose).has_value());
}

}  // namespace
}  // namespace zelctl::cmd

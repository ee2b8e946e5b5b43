/*
 * Runs credential plugins for real, as small shell scripts, and checks the credential read back or
 * the exact text of the error. The fixture writes a script into a temporary directory and returns
 * an ExecConfig that starts it, while credential() makes the script line that prints an answer
 * with a chosen version and status. The tests go through RunExecPlugin, except the one on the
 * cluster description, which calls ExecInfo directly and starts no process. The scripts need
 * /bin/sh with head, tr and sleep.
 */
#include "platform/kube/exec_credential.hpp"

#include <sys/stat.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/fs/fs.hpp"
#include "platform/text/text.hpp"
#include "testing/tempdir/tempdir.hpp"

namespace zelctl::platform::kube {
namespace {

// exec_credential.cpp keeps its own copies of these in an unnamed namespace, out of reach here, so
// both places change together.
constexpr const char* kV1 = "client.authentication.k8s.io/v1";
constexpr const char* kV1beta1 = "client.authentication.k8s.io/v1beta1";

class ExecCredentialTest : public ::testing::Test {
 protected:
  // A plugin script whose body follows the shebang line.
  ExecConfig plugin(const std::string& body, const std::string& apiVersion = kV1) {
    // The counter gives each script its own name, so one test can hold several plugins, as the
    // failure table does, without one overwriting another.
    std::string name = "plugin-" + std::to_string(count_++);
    auto path = dir_.Write(name, "#!/bin/sh\n" + body);
    ::chmod(path.c_str(), 0755);
    ExecConfig exec;
    exec.command = path.string();
    exec.api_version = apiVersion;
    // RunExecPlugin refuses only "Always", so this mode lets the script run.
    exec.interactive_mode = "Never";
    return exec;
  }

  testutil::TempDir dir_;
  int count_ = 0;
};

// A script line that echoes an ExecCredential. The JSON stands in single quotes for the shell, so
// status must not contain a single quote.
std::string credential(const std::string& apiVersion, const std::string& status) {
  return "echo '{\"apiVersion\":\"" + apiVersion + "\",\"kind\":\"ExecCredential\",\"status\":" + status + "}'\n";
}

TEST_F(ExecCredentialTest, ReadsTokensAndCertificates) {
  // The version is given twice, to the printed document and to the config, because an answer in
  // another version than the configured one is refused.
  auto token = RunExecPlugin(context::Background(),
                             plugin(credential(kV1beta1, R"({"token":"abc","expirationTimestamp":"2030-01-02T03:04:05.5+01:00"})"),
                                    kV1beta1),
                             std::nullopt);
  ASSERT_TRUE(token) << token.error().Text();
  EXPECT_EQ(token->token, "abc");
  ASSERT_TRUE(token->expiration);
  // The parser skips the fraction and subtracts the offset: 03:04:05.5 at +01:00 becomes 02:04:05
  // UTC.
  EXPECT_EQ(text::FormatRFC3339(*token->expiration), "2030-01-02T02:04:05Z");

  auto certs = RunExecPlugin(context::Background(),
                             plugin(credential(kV1, R"({"clientCertificateData":"CERT","clientKeyData":"KEY"})")),
                             std::nullopt);
  ASSERT_TRUE(certs) << certs.error().Text();
  EXPECT_EQ(certs->client_certificate_data, "CERT");
  EXPECT_EQ(certs->client_key_data, "KEY");
  // Fields missing from the status read as empty strings, and a missing expirationTimestamp leaves
  // the expiration unset rather than failing.
  EXPECT_TRUE(certs->token.empty());
  EXPECT_FALSE(certs->expiration);
}

// The clock counts from 1677 to 2262: an expiry before that is long past,
// one after it never comes.
TEST_F(ExecCredentialTest, ExpiriesBeyondTheClock) {
  using Clock = std::chrono::system_clock;
  // The earliest time the clock holds is about -9223372036.85 s, and the first whole second after
  // it is -9223372036, which is 00:12:44. One second earlier, 00:12:43, is already clamped to
  // min(), and the year 9999 is clamped to max().
  const struct {
    const char* timestamp;
    Clock::time_point want;
  } cases[] = {
      {"0001-01-01T00:00:00Z", Clock::time_point::min()},
      {"1677-09-21T00:12:43Z", Clock::time_point::min()},
      {"1677-09-21T00:12:44Z", Clock::time_point(std::chrono::seconds(-9223372036))},
      {"9999-12-31T23:59:59Z", Clock::time_point::max()},
  };
  for (const auto& c : cases) {
    auto got = RunExecPlugin(
        context::Background(),
        plugin(credential(kV1, std::string(R"({"token":"t","expirationTimestamp":")") + c.timestamp + "\"}")),
        std::nullopt);
    ASSERT_TRUE(got) << c.timestamp << ": " << got.error().Text();
    ASSERT_TRUE(got->expiration) << c.timestamp;
    EXPECT_EQ(*got->expiration, c.want) << c.timestamp;
  }
}

TEST_F(ExecCredentialTest, HandsThePluginItsArgumentsAndEnvironment) {
  // What the plugin received goes to the file named by $OUT, since its standard output may hold
  // nothing but the credential.
  ExecConfig exec = plugin("printf '%s|%s|%s|%s' \"$1\" \"$2\" \"$MODE\" \"$KUBERNETES_EXEC_INFO\" > \"$OUT\"\n" +
                           credential(kV1beta1, R"({"token":"t"})"),
                           kV1beta1);
  // The blank in the second argument shows that arguments arrive whole and are not split into
  // words by a shell.
  exec.args = {"get-token", "--cluster=a b"};
  exec.env = {{"MODE", "quiet"}, {"OUT", (dir_.path() / "seen").string()}};
  ASSERT_TRUE(RunExecPlugin(context::Background(), exec, std::nullopt));
  EXPECT_EQ(*fs::ReadFile((dir_.path() / "seen").string()),
            "get-token|--cluster=a b|quiet|{\"kind\":\"ExecCredential\",\"apiVersion\":"
            "\"client.authentication.k8s.io/v1beta1\",\"spec\":{\"interactive\":false}}");
}

TEST_F(ExecCredentialTest, ClusterInformationOnlyWhenAsked) {
  Cluster cluster;
  cluster.server = "https://k:6443";
  cluster.certificate_authority_data = "CA";
  cluster.insecure_skip_tls_verify = true;
  cluster.disable_compression = true;
  cluster.exec_extension = yaml::Value(yaml::Map{{"audience", yaml::Value("zel")}});
  ExecConfig exec;
  // No command is set: ExecInfo reads only the version and provide_cluster_info from the config.
  exec.api_version = kV1;
  EXPECT_EQ(ExecInfo(exec, cluster),
            R"({"kind":"ExecCredential","apiVersion":"client.authentication.k8s.io/v1","spec":{"interactive":false}})");
  exec.provide_cluster_info = true;
  // Keys come in the order they are inserted, so "cluster" stands before "interactive". The empty
  // TLS server name and proxy URL are left out, and the authority "CA" appears in base64 as
  // "Q0E=".
  EXPECT_EQ(ExecInfo(exec, cluster),
            R"({"kind":"ExecCredential","apiVersion":"client.authentication.k8s.io/v1","spec":{"cluster":)"
            R"({"server":"https://k:6443","insecure-skip-tls-verify":true,"certificate-authority-data":"Q0E=",)"
            R"("disable-compression":true,"config":{"audience":"zel"}},"interactive":false}})");
}

TEST_F(ExecCredentialTest, FailuresNeverShowWhatThePluginPrinted) {
  struct Case {
    std::string name;
    ExecConfig exec;
    std::string want;
  };
  // A bare name that no program on the machine may bear. The install hint follows the message
  // after a blank line.
  ExecConfig missing;
  missing.command = "zelctl-no-such-plugin";
  missing.api_version = kV1;
  missing.interactive_mode = "Never";
  missing.install_hint = "Install the plugin first.";
  // The script itself would succeed, so the failure can only come from the mode.
  ExecConfig always = plugin(credential(kV1, R"({"token":"t"})"));
  always.interactive_mode = "Always";
  ExecConfig alpha = plugin(credential(kV1, R"({"token":"t"})"), "client.authentication.k8s.io/v1alpha1");
  ExecConfig failing = plugin("echo secret-token\nexit 3\n");

  // The order of checks matters here: the wrong kind is reported although apiVersion is missing
  // too, because kind is looked at first. In the "not json" case the parser stops at the s of
  // secret-token, the 11th byte of {"token": secret-token}.
  const std::vector<Case> cases = {
      {"not found", missing, "exec: executable zelctl-no-such-plugin not found\n\nInstall the plugin first."},
      {"exit status", failing, "exec: executable " + failing.command + " failed with exit code 3"},
      {"interactive", always, "exec plugin cannot support interactive mode: standard input is unavailable"},
      {"old version", alpha, "exec plugin: invalid apiVersion \"client.authentication.k8s.io/v1alpha1\""},
      {"not json", plugin("echo '{\"token\": secret-token}'\n"), "decoding stdout: invalid JSON at byte 11"},
      {"wrong kind", plugin("echo '{\"kind\":\"Secret\",\"token\":\"secret-token\"}'\n"),
       "decoding stdout: kind is \"Secret\", not ExecCredential"},
      {"other version", plugin(credential(kV1beta1, R"({"token":"secret-token"})")),
       "exec plugin is configured to use API version client.authentication.k8s.io/v1, plugin returned version "
       "client.authentication.k8s.io/v1beta1"},
      {"no status", plugin("echo '{\"apiVersion\":\"client.authentication.k8s.io/v1\",\"kind\":\"ExecCredential\"}'\n"),
       "exec plugin didn't return a status field"},
      {"empty status", plugin(credential(kV1, "{}")), "exec plugin didn't return a token or cert/key pair"},
      {"half a pair", plugin(credential(kV1, R"({"clientKeyData":"secret-token"})")),
       "exec plugin returned only certificate or key, not both"},
      {"bad expiry", plugin(credential(kV1, R"({"token":"secret-token","expirationTimestamp":"tomorrow"})")),
       "decoding stdout: expirationTimestamp is not an RFC 3339 time"},
      {"number beyond a double", plugin(credential(kV1, R"({"token":"secret-token","n":1e400})")),
       "decoding stdout: a number is out of range"},
  };
  for (const auto& c : cases) {
    auto got = RunExecPlugin(context::Background(), c.exec, std::nullopt);
    ASSERT_FALSE(got) << c.name;
    EXPECT_EQ(got.error().Text(), c.want) << c.name;
    // Holds the rule apart from the exact texts: if an expected message is ever changed, the
    // marker printed by the scripts still must not show up in it.
    EXPECT_EQ(got.error().Text().find("secret-token"), std::string::npos) << c.name;
  }
}

// A credential is a few KiB; a plugin that prints more than the limit is
// stopped at it, whether it would end on its own or not.
TEST_F(ExecCredentialTest, OutputIsBoundedAndAFloodingPluginStopped) {
  // Repeats kMaxCredentialBytes from exec_credential.cpp; the two must agree, as must the "4 MiB"
  // in the message below.
  constexpr std::size_t kLimit = std::size_t{4} << 20;
  const std::string json = R"({"apiVersion":"client.authentication.k8s.io/v1","kind":"ExecCredential",)"
                           R"("status":{"token":"abc"}})";
  // The credential followed by blanks, n bytes in all.
  auto padded = [&](std::size_t n) {
    // JSON allows trailing blanks, so the padded output still parses. n must not be below
    // json.size(), or the unsigned difference wraps to a huge count. A total of 4194304 bytes just
    // fits, 4194305 does not.
    return "printf '%s' '" + json + "'\nhead -c " + std::to_string(n - json.size()) + " /dev/zero | tr '\\0' ' '\n";
  };
  struct Case {
    const char* name;
    std::string body;
    bool accepted;
  } cases[] = {
      {"at the limit", padded(kLimit), true},
      {"a byte past it", padded(kLimit + 1), false},
      {"past it and never ending", "head -c 5242880 /dev/zero\nexec sleep 30\n", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The last script prints 5 MiB and then becomes sleep through exec, so it returns early only
    // if it is killed at the limit.
    ExecConfig exec = plugin(c.body);
    auto started = std::chrono::steady_clock::now();
    auto got = RunExecPlugin(context::Background(), exec, std::nullopt);
    // A guard against a hang only: a plugin that is never stopped sleeps 30 s.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
    if (c.accepted) {
      ASSERT_TRUE(got) << got.error().Text();
      EXPECT_EQ(got->token, "abc");
    } else {
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error().Text(), "exec: executable " + exec.command + ": output larger than the limit of 4 MiB");
    }
  }
}

TEST_F(ExecCredentialTest, CancellationStopsAHangingPlugin) {
  auto [ctx, cancel] = context::WithCancel(context::Background());
  // RunExecPlugin blocks until the plugin ends, so the cancel has to come from another thread,
  // which holds its own copy of the function.
  std::thread canceller([cancel = cancel] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    cancel();
  });
  auto started = std::chrono::steady_clock::now();
  auto got = RunExecPlugin(ctx, plugin("exec sleep 30\n"), std::nullopt);
  // Joined before the assertions: ASSERT_FALSE returns from the test when it fails, and destroying
  // a thread that is still joinable terminates the program.
  canceller.join();
  ASSERT_FALSE(got);
  // The error is the context's own, not the exit status of the killed plugin, so callers can tell
  // a cancelled run from a failed one.
  EXPECT_TRUE(got.error().Is(context::Canceled())) << got.error().Text();
  // A guard against a hang only: the plugin would sleep 30 s.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
}

}  // namespace
}  // namespace zelctl::platform::kube

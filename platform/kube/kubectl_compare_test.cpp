// Our kubeconfig loading against kubectl's own view of the same files:
// `kubectl config view --minify --flatten -o json` prints the context in
// use with its cluster and user, files read in. Skipped without kubectl.

#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "platform/fs/fs.hpp"
#include "platform/crypto/base64.hpp"
#include "platform/kube/exec_credential.hpp"
#include "platform/kube/kubeconfig.hpp"
#include "platform/kube/rest_config.hpp"
#include "platform/process/process.hpp"
#include "platform/text/text.hpp"
#include "testing/tempdir/tempdir.hpp"

namespace zelctl::platform::kube {
namespace {

// One row of input for both readers: kubectl gets it as flags and environment, our loader as rules
// and overrides. An empty explicit_path or context means that flag is not passed at all, and
// `fails` requires both sides to refuse the row.
struct Case {
  std::string name;
  std::vector<std::string> kubeconfig;  // KUBECONFIG entries, relative to the test directory
  std::string explicit_path;            // --kubeconfig, relative to the test directory
  std::string context;                  // --context
  bool fails = false;
};

// Files shared by the cases; certificates are opaque bytes to both readers.
const std::map<std::string, std::string> kFiles = {
    {"pki/ca-one.pem", "-----BEGIN CERTIFICATE-----\nONE\n-----END CERTIFICATE-----\n"},
    {"pki/ca-two.pem", "-----BEGIN CERTIFICATE-----\nTWO\n-----END CERTIFICATE-----\n"},
    {"team/client.crt", "CLIENT CERT"},
    {"team/client.key", "CLIENT KEY"},
    {"team/token", "  token-from-file\n"},
    {"team/bin/plugin.sh",
     "#!/bin/sh\nprintf '%s' \"$KUBERNETES_EXEC_INFO\" > \"$INFO_OUT\"\n"
     "printf '{\"apiVersion\":\"client.authentication.k8s.io/v1\",\"kind\":\"ExecCredential\","
     "\"status\":{\"token\":\"plugin-token-%s\"}}' \"$1\"\n"},
    // Three files that define the same names: the first definition wins.
    {"merge/one", "clusters:\n- name: shared\n  cluster: {server: https://one.example:6443, "
                  "certificate-authority: ../pki/ca-one.pem}\n"
                  "contexts:\n- name: main\n  context: {cluster: shared, user: shared, namespace: one}\n"},
    {"merge/two", "current-context: main\n"
                  "clusters:\n- name: shared\n  cluster: {server: https://two.example}\n"
                  "- name: second\n  cluster: {server: https://second.example, insecure-skip-tls-verify: true}\n"
                  "users:\n- name: shared\n  user: {token: from-two}\n"
                  "contexts:\n- name: main\n  context: {cluster: second, user: shared}\n"
                  "- name: alt\n  context: {cluster: second, user: shared}\n"},
    {"merge/three", "current-context: alt\nusers:\n- name: shared\n  user: {token: from-three}\n"},
    // Relative references, several contexts, a token file and a plugin.
    {"team/config",
     "current-context: certs\n"
     "clusters:\n- name: prod\n  cluster:\n    server: https://prod.example\n"
     "    certificate-authority: ../pki/ca-two.pem\n    tls-server-name: api.prod\n"
     "    proxy-url: http://proxy.example:3128\n"
     "users:\n- name: certs\n  user: {client-certificate: client.crt, client-key: ./client.key}\n"
     "- name: tokenfile\n  user: {tokenFile: token}\n"
     "- name: basic\n  user: {username: op, password: pw}\n"
     "- name: plugin\n  user:\n    exec:\n      apiVersion: client.authentication.k8s.io/v1\n"
     "      command: bin/plugin.sh\n      args: [prod]\n      env: [{name: INFO_OUT, value: OUT}]\n"
     "      interactiveMode: Never\n      provideClusterInfo: true\n"
     "contexts:\n- name: certs\n  context: {cluster: prod, user: certs, namespace: apps}\n"
     "- name: tokenfile\n  context: {cluster: prod, user: tokenfile}\n"
     "- name: basic\n  context: {cluster: prod, user: basic}\n"
     "- name: plugin\n  context: {cluster: prod, user: plugin}\n"},
};

const std::vector<Case> kCases = {
    {"merge order across three files", {"merge/one", "merge/two", "merge/three"}, "", "", false},
    {"first file without current context", {"merge/three", "merge/one", "merge/two"}, "", "", false},
    {"missing file skipped", {"merge/absent", "team/config"}, "", "", false},
    {"relative certificate paths", {"team/config"}, "", "", false},
    {"context override", {"merge/one", "merge/two"}, "", "alt", false},
    {"token file", {"team/config"}, "", "tokenfile", false},
    {"basic auth", {"team/config"}, "", "basic", false},
    {"exec plugin", {"team/config"}, "", "plugin", false},
    {"explicit path alone", {"merge/one"}, "team/config", "", false},
    {"unknown context", {"team/config"}, "", "nope", true},
    {"explicit path missing", {}, "team/absent", "", true},
};

// An absent member reads as "", so a field that kubectl leaves out compares equal to an empty
// string on our side.
std::string str(const nlohmann::json& object, const char* key) {
  auto it = object.find(key);
  return it != object.end() && it->is_string() ? it->get<std::string>() : "";
}

// Decodes the base64 that kubectl prints for embedded files. The check is an EXPECT because ASSERT
// can only be used in functions that return void; on failure the key is named and "" is compared
// instead.
std::string bytes(const nlohmann::json& object, const char* key) {
  auto decoded = crypto::Base64Decode(str(object, key));
  EXPECT_TRUE(decoded) << key;
  return decoded ? *decoded : "";
}

// kubectl prints file references as the file wrote them; ours are absolute.
std::string resolved(const std::string& origin, const std::string& ref) {
  // An empty reference must stay empty, or joining it would yield the directory itself and look
  // like a configured file. With origin /t/team/config, "bin/plugin.sh" becomes
  // /t/team/bin/plugin.sh. A bare name is joined as well, which suits "token".
  if (ref.empty() || ref.front() == '/') return ref;
  return (std::filesystem::path(origin).parent_path() / ref).lexically_normal().string();
}

// Holds one file tree that all rows share. The test changes KUBECONFIG in its own process, because
// our loader runs there, while kubectl gets its settings through the child's environment.
class KubectlCompareTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // GTEST_SKIP returns from SetUp, and the test body is then not run.
    if (!process::LookPath("kubectl")) GTEST_SKIP() << "kubectl is not installed";
    for (const auto& [name, content] : kFiles) dir_.Write(name, content);
    ::chmod((dir_.path() / "team/bin/plugin.sh").c_str(), 0755);
    // kubectl's working directory and HOME; it has to exist before the command starts.
    std::filesystem::create_directories(dir_.path() / "elsewhere");
    // Copied now, because the pointer from getenv need not stay valid once setenv changes the
    // variable.
    if (const char* old = std::getenv("KUBECONFIG")) saved_ = old;
  }
  void TearDown() override {
    if (saved_) {
      ::setenv("KUBECONFIG", saved_->c_str(), 1);
    } else {
      ::unsetenv("KUBECONFIG");
    }
  }

  std::string abs(const std::string& rel) const { return (dir_.path() / rel).string(); }

  // Keeps the table's order, since the first file to define a name wins, and keeps paths that do
  // not exist. A row without entries gives an empty string.
  std::string kubeconfigEnv(const Case& c) const {
    std::vector<std::string> items;
    for (const auto& f : c.kubeconfig) items.push_back(abs(f));
    return text::Join(items, ":");
  }

  // kubectl's view, run from another directory so that relative references
  // can only be read against their file's directory.
  errors::Result<nlohmann::json> kubectlView(const Case& c) const {
    process::Command cmd;
    cmd.program = "kubectl";
    // With --flatten kubectl also prints secrets instead of redacting them, which the token and
    // password comparisons need.
    cmd.args = {"config", "view", "--minify", "--flatten", "-o", "json"};
    if (!c.explicit_path.empty()) cmd.args.insert(cmd.args.end(), {"--kubeconfig", abs(c.explicit_path)});
    if (!c.context.empty()) cmd.args.insert(cmd.args.end(), {"--context", c.context});
    cmd.env["KUBECONFIG"] = kubeconfigEnv(c);
    // An empty home directory keeps the ~/.kube/config of whoever runs the test out of kubectl's
    // answer.
    cmd.env["HOME"] = abs("elsewhere");
    cmd.dir = abs("elsewhere");
    // The rows marked `fails` count on a refusal by kubectl arriving here as an error.
    auto out = process::Output(cmd);
    if (!out) return errors::Unexpected(out.error());
    return nlohmann::json::parse(*out);
  }

  testutil::TempDir dir_;
  std::optional<std::string> saved_;
};

// Runs every row through both readers, compares first whether they accept it and then field by
// field. For the plugin row it also runs the plugin.
TEST_F(KubectlCompareTest, AgreesOnContextServerCAAndCredentials) {
  // An ASSERT leaves the whole test, so the rows after a failed one are not run; an EXPECT lets
  // the row go on.
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    auto view = kubectlView(c);

    ::setenv("KUBECONFIG", kubeconfigEnv(c).c_str(), 1);
    // KUBECONFIG is the only way the row's list of files reaches our loader, so it has to be set
    // before this point.
    LoadingRules rules = DefaultLoadingRules();
    rules.explicit_path = c.explicit_path.empty() ? "" : abs(c.explicit_path);
    auto config = Load(rules);
    ConfigOverrides overrides{c.context};
    // A load error is carried over into `rest`, so one check covers both stages. It also means
    // that once `rest` is known to hold a value, `config` does too and can be dereferenced below.
    errors::Result<RestConfig> rest = config ? BuildRestConfig(*config, overrides)
                                             : errors::Result<RestConfig>(errors::Unexpected(config.error()));
    if (c.fails) {
      EXPECT_FALSE(view) << "kubectl accepted it";
      EXPECT_FALSE(rest) << "we accepted it";
      continue;
    }
    ASSERT_TRUE(view) << view.error().Text();
    ASSERT_TRUE(rest) << rest.error().Text();

    // --minify leaves just the context in use with its cluster and user, so index 0 is the right
    // one in each list.
    const nlohmann::json& kContext = view->at("contexts").at(0);
    const nlohmann::json& kCluster = view->at("clusters").at(0).at("cluster");
    const nlohmann::json& kUser = view->at("users").at(0).at("user");

    // The context in use and what it names.
    std::string name = ContextName(*config, overrides);
    // For a row with --context, kubectl is expected to report the override as its current context.
    EXPECT_EQ(name, str(*view, "current-context"));
    const Context& context = config->contexts.at(name);
    EXPECT_EQ(context.cluster, str(kContext.at("context"), "cluster"));
    EXPECT_EQ(context.user, str(kContext.at("context"), "user"));
    EXPECT_EQ(context.namespace_, str(kContext.at("context"), "namespace"));

    // The cluster.
    EXPECT_EQ(rest->host, str(kCluster, "server"));
    // Compares contents, not paths: ../pki/ca-two.pem in team/config has to lead both readers to
    // the bytes of pki/ca-two.pem.
    EXPECT_EQ(rest->tls.ca_data, bytes(kCluster, "certificate-authority-data"));
    // kubectl omits the member when it is false, hence the default.
    EXPECT_EQ(rest->tls.insecure, kCluster.value("insecure-skip-tls-verify", false));
    EXPECT_EQ(rest->tls.server_name, str(kCluster, "tls-server-name"));
    EXPECT_EQ(rest->proxy_url, str(kCluster, "proxy-url"));

    // The user.
    const AuthInfo& user = config->users.at(context.user);
    EXPECT_EQ(rest->tls.cert_data, bytes(kUser, "client-certificate-data"));
    EXPECT_EQ(rest->tls.key_data, bytes(kUser, "client-key-data"));
    EXPECT_EQ(rest->username, str(kUser, "username"));
    EXPECT_EQ(rest->password, str(kUser, "password"));
    // --flatten does not embed a token file, so kubectl still shows the reference and only the
    // path can be compared with its output.
    EXPECT_EQ(user.token_file, resolved(user.location_of_origin, str(kUser, "tokenFile")));
    // Without a token file the token must equal kubectl's, including "" for the certificate, basic
    // and plugin users. A plugin's token is therefore not expected in bearer_token at this stage.
    if (user.token_file.empty()) {
      EXPECT_EQ(rest->bearer_token, str(kUser, "token"));
    } else {
      auto content = fs::ReadFile(user.token_file);
      ASSERT_TRUE(content);
      // The file holds "  token-from-file\n"; the expected token has no surrounding white space.
      EXPECT_EQ(rest->bearer_token, text::TrimSpace(*content));
    }
    // Has to be an ASSERT, since the lines below read both descriptions once ours is present.
    ASSERT_EQ(rest->exec_provider.has_value(), kUser.contains("exec"));
    if (!rest->exec_provider) continue;

    // The plugin: kubectl's description of it, then a run of it.
    const nlohmann::json& kExec = kUser.at("exec");
    const ExecConfig& exec = *rest->exec_provider;
    EXPECT_EQ(exec.command, resolved(user.location_of_origin, str(kExec, "command")));
    EXPECT_EQ(exec.args, kExec.at("args").get<std::vector<std::string>>());
    EXPECT_EQ(exec.api_version, str(kExec, "apiVersion"));
    EXPECT_EQ(exec.interactive_mode, str(kExec, "interactiveMode"));
    EXPECT_EQ(exec.provide_cluster_info, kExec.value("provideClusterInfo", false));
    // The sizes must agree before element 0 is read on either side.
    ASSERT_EQ(exec.env.size(), kExec.at("env").size());
    EXPECT_EQ(exec.env[0].name, str(kExec.at("env").at(0), "name"));

    // Works on a copy so that only this run sees the changed variable. The script writes the
    // KUBERNETES_EXEC_INFO it was given to the file named by INFO_OUT, in place of the table's
    // OUT.
    ExecConfig run = exec;
    run.env[0].value = abs("exec-info.json");
    // The local variable `context` does not hide the namespace, because a name before :: is looked
    // up only among namespaces, types and templates.
    auto cred = RunExecPlugin(context::Background(), run, rest->exec_cluster);
    ASSERT_TRUE(cred) << cred.error().Text();
    // The script appends its first argument, "prod" from args, to "plugin-token-".
    EXPECT_EQ(cred->token, "plugin-token-prod");
    auto info = fs::ReadFile(abs("exec-info.json"));
    ASSERT_TRUE(info);
    // Compared as text, so the order of members and the absence of unset ones are checked too. The
    // cluster is there because of provideClusterInfo, and interactive is false under
    // interactiveMode Never.
    EXPECT_EQ(*info,
              "{\"kind\":\"ExecCredential\",\"apiVersion\":\"client.authentication.k8s.io/v1\",\"spec\":{\"cluster\":"
              "{\"server\":\"https://prod.example\",\"tls-server-name\":\"api.prod\",\"certificate-authority-data\":\"" +
                  str(kCluster, "certificate-authority-data") +
                  "\",\"proxy-url\":\"http://proxy.example:3128\"},\"interactive\":false}}");
  }
}

}  // namespace
}  // namespace zelctl::platform::kube

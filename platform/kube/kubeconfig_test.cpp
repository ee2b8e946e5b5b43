/*
 * Tests reading and merging kubeconfig files, and building a REST configuration from the result.
 * The first group feeds text to ParseConfig, hand-built entries to ResolveLocalPaths, and files in
 * a temporary directory to Load. The second group writes a kubeconfig, loads it and passes it to
 * BuildRestConfig with different context overrides, so those tests cover the whole path from file
 * to credentials. Expected failure texts are mostly compared in full, and documents with the word
 * "secret" in them check that it never reaches a message.
 */
#include "platform/kube/kubeconfig.hpp"

#include <stdlib.h>

#include <cerrno>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/kube/rest_config.hpp"
#include "platform/text/text.hpp"
#include "testing/tempdir/tempdir.hpp"

namespace zelctl::platform::kube {
namespace {

// Sets (or, with nullopt, unsets) a variable for the life of the object.
class ScopedEnv {
 public:
  // Copies the old value before changing anything, because the pointer from getenv may no longer
  // be valid after setenv.
  ScopedEnv(const char* name, std::optional<std::string> value) : name_(name) {
    if (const char* old = std::getenv(name)) saved_ = old;
    if (value) {
      ::setenv(name, value->c_str(), 1);
    } else {
      ::unsetenv(name);
    }
  }
  // A variable that was unset before is unset again, not left as an empty text.
  ~ScopedEnv() {
    if (saved_) {
      ::setenv(name_, saved_->c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }
  // A copy would restore the variable a second time, possibly after another object had changed it.
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  // Only the pointer is kept, so the name must outlive the object; the tests pass string literals.
  const char* name_;
  std::optional<std::string> saved_;
};

// Rules for a single named file, where a missing file is an error.
LoadingRules explicitPath(std::string path) {
  LoadingRules rules;
  rules.explicit_path = std::move(path);
  return rules;
}

// Rules for a list of files merged in order, where missing ones are skipped.
LoadingRules merged(std::vector<std::string> files) {
  LoadingRules rules;
  rules.precedence = std::move(files);
  return rules;
}

// The raw string keeps \n in the certificate-authority-data as two characters; YAML's double
// quotes then turn it into a line break inside the Base64 text, which decoding has to skip. User
// u2 leaves out interactiveMode and has a relative command, and u3 has an auth-provider with a
// member that is not decoded.
constexpr const char* kFullConfig = R"(apiVersion: v1
kind: Config
current-context: dev
preferences: {}
clusters:
- name: c1
  cluster:
    server: https://10.0.0.1:6443
    certificate-authority-data: "Q0Eg\nUEVN"
    tls-server-name: api.internal
    proxy-url: http://proxy:3128
    insecure-skip-tls-verify: false
    extensions:
    - name: client.authentication.k8s.io/exec
      extension: {audience: zel}
    - name: other
      extension: 1
users:
- name: u1
  user:
    client-certificate-data: Q0VSVA==
    client-key-data: S0VZ
    token: tok
    as: admin
- name: u2
  user:
    exec:
      apiVersion: client.authentication.k8s.io/v1beta1
      command: bin/plugin
      args: [get-token, --fast]
      env:
      - {name: A, value: "1"}
      provideClusterInfo: true
- name: u3
  user:
    auth-provider: {name: oidc, config: {client-id: x}}
contexts:
- name: dev
  context: {cluster: c1, user: u1, namespace: team}
)";

// Parses the sample without touching any file: the path passed in is only recorded as the origin.
TEST(KubeconfigTest, ParsesEveryField) {
  auto config = ParseConfig(kFullConfig, "/etc/kube/config");
  ASSERT_TRUE(config) << config.error().Text();
  EXPECT_EQ(config->current_context, "dev");

  const Cluster& c1 = config->clusters.at("c1");
  EXPECT_EQ(c1.location_of_origin, "/etc/kube/config");
  EXPECT_EQ(c1.server, "https://10.0.0.1:6443");
  EXPECT_EQ(c1.certificate_authority_data, "CA PEM");
  EXPECT_EQ(c1.tls_server_name, "api.internal");
  EXPECT_EQ(c1.proxy_url, "http://proxy:3128");
  ASSERT_TRUE(c1.exec_extension);
  // The extension named "other" is passed over, and its plain number does no harm since its
  // content is never decoded.
  EXPECT_EQ(c1.exec_extension->Get("audience")->AsString(), "zel");

  const AuthInfo& u1 = config->users.at("u1");
  EXPECT_EQ(u1.client_certificate_data, "CERT");
  EXPECT_EQ(u1.client_key_data, "KEY");
  EXPECT_EQ(u1.token, "tok");
  // The "as: admin" member leaves nothing but this flag; the name itself is not stored.
  EXPECT_TRUE(u1.impersonates);

  const AuthInfo& u2 = config->users.at("u2");
  ASSERT_TRUE(u2.exec);
  // Still relative, because parsing does not resolve paths; Load does that after merging.
  EXPECT_EQ(u2.exec->command, "bin/plugin");
  EXPECT_EQ(u2.exec->args, (std::vector<std::string>{"get-token", "--fast"}));
  ASSERT_EQ(u2.exec->env.size(), 1u);
  EXPECT_EQ(u2.exec->env[0].name, "A");
  EXPECT_EQ(u2.exec->env[0].value, "1");
  EXPECT_TRUE(u2.exec->provide_cluster_info);
  // The older credential version defaults its interactive mode.
  EXPECT_EQ(u2.exec->interactive_mode, "IfAvailable");
  EXPECT_FALSE(u2.impersonates);

  ASSERT_TRUE(config->users.at("u3").auth_provider);
  EXPECT_EQ(config->users.at("u3").auth_provider->name, "oidc");

  const Context& dev = config->contexts.at("dev");
  EXPECT_EQ(dev.cluster, "c1");
  EXPECT_EQ(dev.user, "u1");
  EXPECT_EQ(dev.namespace_, "team");
}

// The two texts take different ways to the same result: the empty one returns before the parser is
// called, while the comment goes through the parser and the decoder.
TEST(KubeconfigTest, EmptyAndCommentOnlyFilesAreEmptyConfigurations) {
  for (const char* text : {"", "# nothing here\n"}) {
    auto config = ParseConfig(text, "/x");
    ASSERT_TRUE(config) << config.error().Text();
    EXPECT_TRUE(config->clusters.empty() && config->users.empty() && config->contexts.empty());
  }
}

TEST(KubeconfigTest, ParseFailuresNameThePlaceButNeverTheSecret) {
  struct Case {
    std::string text;
    std::string want;
  };
  // In the first row eight valid characters come before "!!", so byte 8, counted from zero, is the
  // first "!". The others cover a repeated name, a wrong type deep in an entry, a wrong type for a
  // whole list, and a failure of the YAML parser itself, which gives a line and column instead of
  // a field path.
  const std::vector<Case> cases = {
      {"users:\n- name: u\n  user:\n    client-key-data: c2VjcmV0!!\n",
       "illegal base64 data at input byte 8 at users[0].user.client-key-data"},
      {"users:\n- name: u\n  user: {token: secret}\n- name: u\n  user: {token: secret}\n",
       "duplicate name \"u\" in users"},
      {"clusters:\n- name: c\n  cluster: {insecure-skip-tls-verify: secret}\n",
       "cannot decode string into boolean at clusters[0].cluster.insecure-skip-tls-verify"},
      {"users: secret\n", "cannot decode string into list at users"},
      {"users:\n- name: u\n  user: {token: !!int secret}\n", "yaml: line 3, column 17: value is not a valid !!int"},
  };
  for (const auto& c : cases) {
    auto config = ParseConfig(c.text, "/x");
    ASSERT_FALSE(config) << c.text;
    EXPECT_EQ(config.error().Text(), c.want) << c.text;
    // Holds even if someone later updates an expected text to one that repeats the value.
    EXPECT_EQ(config.error().Text().find("secret"), std::string::npos) << c.text;
  }
}

// Builds the entries by hand. None of the named files has to exist, since resolving works on the
// text of the paths.
TEST(KubeconfigTest, RelativePathsResolveAgainstTheFilesDirectory) {
  Config config;
  // References into a std::map stay valid while other entries are added, so c, u and v can be used
  // side by side.
  Cluster& c = config.clusters["c"];
  c.location_of_origin = "/etc/kube/config";
  // The origin's directory is /etc/kube, and ".." steps out of it to /etc/pki/ca.pem.
  c.certificate_authority = "../pki/ca.pem";
  AuthInfo& u = config.users["u"];
  u.location_of_origin = "/etc/kube/config";
  u.client_certificate = "certs/./client.crt";
  // Already absolute, so it has to come out unchanged.
  u.client_key = "/abs/client.key";
  u.token_file = "token";
  // The slash makes this a path to resolve, unlike the bare "plugin" of user v below.
  u.exec.emplace().command = "bin/plugin";
  AuthInfo& v = config.users["v"];
  v.location_of_origin = "/etc/kube/config";
  v.exec.emplace().command = "plugin";
  config.users["w"].token_file = "token";  // built in code: no origin, left alone
  ResolveLocalPaths(config);
  EXPECT_EQ(config.clusters["c"].certificate_authority, "/etc/pki/ca.pem");
  EXPECT_EQ(config.users["u"].client_certificate, "/etc/kube/certs/client.crt");
  EXPECT_EQ(config.users["u"].client_key, "/abs/client.key");
  EXPECT_EQ(config.users["u"].token_file, "/etc/kube/token");
  EXPECT_EQ(config.users["u"].exec->command, "/etc/kube/bin/plugin");
  EXPECT_EQ(config.users["v"].exec->command, "plugin");  // looked up on PATH
  EXPECT_EQ(config.users["w"].token_file, "token");
}

TEST(KubeconfigTest, DefaultLoadingRules) {
  {
    // The inner block restores KUBECONFIG before the next object saves and unsets it. The value
    // has an empty item in the middle, a repeat and a trailing colon.
    ScopedEnv kubeconfig("KUBECONFIG", "/a::/b:/a:");
    EXPECT_EQ(DefaultLoadingRules().precedence, (std::vector<std::string>{"/a", "/b"}));
  }
  // HOME is consulted only when KUBECONFIG is unset or empty, so it has to be cleared even if the
  // surrounding environment sets it.
  ScopedEnv kubeconfig("KUBECONFIG", std::nullopt);
  ScopedEnv home("HOME", "/home/op");
  EXPECT_EQ(DefaultLoadingRules().precedence, (std::vector<std::string>{"/home/op/.kube/config"}));
  EXPECT_TRUE(DefaultLoadingRules().explicit_path.empty());
}

// Spreads one configuration over three files, with a missing path between the first and the
// second, and checks for each kind of value which file it came from.
TEST(KubeconfigTest, LoadMergesFirstWinsAndSkipsMissingFiles) {
  testutil::TempDir dir;
  // The context names user u, which this file does not define. Entries refer to each other by
  // name, so the second file can supply it.
  auto first = dir.Write("one", "contexts:\n- name: a\n  context: {cluster: c, user: u}\n"
                                "clusters:\n- name: c\n  cluster: {server: https://one}\n");
  auto second = dir.Write("two", "current-context: a\n"
                                 "clusters:\n- name: c\n  cluster: {server: https://two}\n"
                                 "- name: d\n  cluster: {server: https://two-d}\n"
                                 "users:\n- name: u\n  user: {token: two}\n");
  // Both values here come too late: the second file has already set a current context and a user
  // u.
  auto third = dir.Write("three", "current-context: b\nusers:\n- name: u\n  user: {token: three}\n");
  auto config = Load(merged({first.string(), (dir.path() / "missing").string(), second.string(), third.string()}));
  ASSERT_TRUE(config) << config.error().Text();
  EXPECT_EQ(config->current_context, "a");  // the first file to set one
  EXPECT_EQ(config->clusters.at("c").server, "https://one");
  EXPECT_EQ(config->clusters.at("d").server, "https://two-d");
  EXPECT_EQ(config->users.at("u").token, "two");
  // The entry keeps the file it was read from, which is what its relative paths would be resolved
  // against.
  EXPECT_EQ(config->clusters.at("d").location_of_origin, second.string());
}

TEST(KubeconfigTest, LoadFailures) {
  testutil::TempDir dir;
  // A list stands where the token text belongs, so the file is valid YAML but fails to decode.
  auto bad = dir.Write("bad", "users:\n- name: u\n  user: {token: [secret]}\n");

  // An explicit path that is missing fails at the stat, before any reading, which is why the text
  // starts with "stat" and not "open".
  auto missing = Load(explicitPath((dir.path() / "nope").string()));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().Text(), "stat " + (dir.path() / "nope").string() + ": no such file or directory");
  // Callers can tell a missing file by its error number without comparing texts.
  EXPECT_EQ(text::ErrnoOf(missing.error()), ENOENT);

  // The merging rules forgive only missing files; one that exists but cannot be decoded still
  // fails the load.
  auto broken = Load(merged({bad.string()}));
  ASSERT_FALSE(broken);
  EXPECT_EQ(broken.error().Text(),
            "error loading config file \"" + bad.string() + "\": cannot decode list into string at users[0].user.token");

  // Every file missing: an empty configuration, refused when it is used.
  auto none = Load(merged({(dir.path() / "a").string(), (dir.path() / "b").string()}));
  ASSERT_TRUE(none) << none.error().Text();
  // The empty braces pass no overrides, so the file's current context, here empty, would be used.
  auto rest = BuildRestConfig(*none, {});
  ASSERT_FALSE(rest);
  EXPECT_EQ(rest.error().Text(), "invalid configuration: no configuration has been provided");
}

// ---- the REST configuration ----

struct RestCase {
  std::string name;
  std::string config;  // kubeconfig text; "DIR" stands for the test directory
  // Overrides the current context; empty leaves the choice to the file.
  std::string context;
  std::string want_error;  // empty: success
};

// Runs each kubeconfig through Load and BuildRestConfig and compares the failure. The files all
// load, since it is BuildRestConfig that checks whether the parts of the chosen context fit
// together.
TEST(RestConfigTest, ChecksTheContextInUse) {
  testutil::TempDir dir;
  dir.Write("ca.pem", "CA FROM FILE");
  dir.Write("token", "  file-token\n");
  // Has no users, so each row using it appends its own. The context "other" points at a cluster
  // that is not defined, for the row that selects it.
  const std::string base = "clusters:\n- name: c\n  cluster: {server: https://k}\n"
                           "contexts:\n- name: a\n  context: {cluster: c, user: u}\n"
                           "- name: other\n  context: {cluster: nowhere, user: u}\n"
                           "current-context: a\n";
  // A single problem follows "invalid configuration: " directly, while several are put in square
  // brackets, as in the "unknown override" row: the context is not found, and so no server is
  // known either. Rows that test the cluster leave the user out of their context.
  const std::vector<RestCase> cases = {
      {"plain token", base + "users:\n- name: u\n  user: {token: t}\n", "", ""},
      {"unknown override", base + "users:\n- name: u\n  user: {token: t}\n", "zz",
       "invalid configuration: [context was not found for specified context: zz, cluster has no server defined]"},
      {"unknown cluster", base + "users:\n- name: u\n  user: {token: t}\n", "other",
       "invalid configuration: no configuration has been provided"},
      {"no server", "clusters:\n- name: c\n  cluster: {server: ''}\ncontexts:\n- name: a\n  context: {cluster: c}\n"
                    "current-context: a\n",
       "", "invalid configuration: no server found for cluster \"c\""},
      {"missing ca file",
       "clusters:\n- name: c\n  cluster: {server: https://k, certificate-authority: nope.pem}\n"
       "contexts:\n- name: a\n  context: {cluster: c}\ncurrent-context: a\n",
       "", "invalid configuration: unable to read certificate-authority DIR/nope.pem for c due to open DIR/nope.pem: no such file or directory"},
      {"ca twice",
       "clusters:\n- name: c\n  cluster: {server: https://k, certificate-authority: ca.pem, "
       "certificate-authority-data: Q0E=}\ncontexts:\n- name: a\n  context: {cluster: c}\ncurrent-context: a\n",
       "", "invalid configuration: certificate-authority-data and certificate-authority are both specified for c"},
      {"cert without key", base + "users:\n- name: u\n  user: {client-certificate-data: Q0VSVA==}\n", "",
       "invalid configuration: client-key-data or client-key must be specified for u to use the clientCert "
       "authentication method"},
      {"two methods", base + "users:\n- name: u\n  user: {token: t, username: x, password: secret}\n", "",
       "invalid configuration: more than one authentication method found for u; found [token basicAuth], only one "
       "is allowed"},
      {"exec v1 without mode",
       base + "users:\n- name: u\n  user:\n    exec: {apiVersion: client.authentication.k8s.io/v1, command: p}\n", "",
       "invalid configuration: interactiveMode must be specified for u to use exec authentication plugin"},
      {"bad proxy",
       "clusters:\n- name: c\n  cluster: {server: https://k, proxy-url: 'ftp://p'}\ncontexts:\n- name: a\n  "
       "context: {cluster: c}\ncurrent-context: a\n",
       "", "invalid configuration: invalid 'proxy-url' for cluster \"c\": proxy URL scheme not supported: ftp"},
  };
  for (const auto& c : cases) {
    std::string text = c.config;
    // The pointer difference is the row's index, which gives every case a file of its own.
    auto file = dir.Write("config-" + std::to_string(&c - cases.data()), text);
    auto config = Load(explicitPath(file.string()));
    // A failure here means the row's YAML is wrong, not the check it is meant to exercise.
    ASSERT_TRUE(config) << c.name << ": " << config.error().Text();
    auto rest = BuildRestConfig(*config, {.current_context = c.context});
    if (c.want_error.empty()) {
      EXPECT_TRUE(rest) << c.name << ": " << rest.error().Text();
      continue;
    }
    ASSERT_FALSE(rest) << c.name;
    std::string want = c.want_error;
    // Puts the real directory in place of each "DIR"; the missing CA row has two. The search
    // starts from the front each time, so it ends only if the directory's own path does not
    // contain "DIR".
    for (auto at = want.find("DIR"); at != std::string::npos; at = want.find("DIR")) {
      want.replace(at, 3, dir.path().string());
    }
    EXPECT_EQ(rest.error().Text(), want) << c.name;
    // Matters for the row with two methods, whose password is the word searched for.
    EXPECT_EQ(rest.error().Text().find("secret"), std::string::npos) << c.name;
  }
}

// The token file is never written. Loading succeeds all the same, because Load only resolves the
// path; the file is opened when the REST configuration is built, and the error number has to
// survive up to that point.
TEST(RestConfigTest, MissingFilesStayRecognisable) {
  testutil::TempDir dir;
  auto file = dir.Write("config", "clusters:\n- name: c\n  cluster: {server: https://k}\n"
                                  "users:\n- name: u\n  user: {tokenFile: gone}\n"
                                  "contexts:\n- name: a\n  context: {cluster: c, user: u}\ncurrent-context: a\n");
  auto config = Load(explicitPath(file.string()));
  ASSERT_TRUE(config);
  auto rest = BuildRestConfig(*config, {});
  ASSERT_FALSE(rest);
  EXPECT_EQ(text::ErrnoOf(rest.error()), ENOENT) << rest.error().Text();
}

// One file holds a context for each way of identifying the user, all on the same cluster, and each
// is picked by an override. The current context covers client certificates.
TEST(RestConfigTest, CarriesCredentialsAndTLSSettings) {
  testutil::TempDir dir;
  dir.Write("pki/ca.pem", "CA FROM FILE");
  dir.Write("pki/client.crt", "CERT FROM FILE");
  dir.Write("pki/client.key", "KEY FROM FILE");
  dir.Write("token", "  file-token\n");
  // The kubeconfig sits in kube/ while the files it names are in pki/ and the parent directory, so
  // the "../" references work only if they are resolved against the kubeconfig's own directory.
  auto file = dir.Write("kube/config",
                        "clusters:\n- name: c\n  cluster:\n    server: https://k:6443/prefix\n"
                        "    certificate-authority: ../pki/ca.pem\n    tls-server-name: api\n"
                        "    proxy-url: socks5://p:1080\n    disable-compression: true\n"
                        "users:\n- name: certs\n  user: {client-certificate: ../pki/client.crt, client-key: ../pki/client.key}\n"
                        "- name: tokens\n  user: {token: inline, tokenFile: ../token}\n"
                        "- name: basic\n  user: {username: op, password: pw}\n"
                        "- name: helper\n  user:\n    exec: {apiVersion: client.authentication.k8s.io/v1, command: p,"
                        " interactiveMode: Never, provideClusterInfo: true}\n"
                        "- name: legacy\n  user:\n    auth-provider: {name: gcp}\n    as: root\n"
                        "contexts:\n- {name: certs, context: {cluster: c, user: certs, namespace: ns}}\n"
                        "- {name: tokens, context: {cluster: c, user: tokens}}\n"
                        "- {name: basic, context: {cluster: c, user: basic}}\n"
                        "- {name: helper, context: {cluster: c, user: helper}}\n"
                        "- {name: legacy, context: {cluster: c, user: legacy}}\n"
                        "current-context: certs\n");
  auto config = Load(explicitPath(file.string()));
  ASSERT_TRUE(config) << config.error().Text();

  auto certs = BuildRestConfig(*config, {});
  ASSERT_TRUE(certs) << certs.error().Text();
  EXPECT_EQ(certs->host, "https://k:6443/prefix");
  // The referenced files have been read: the result carries their contents rather than their
  // paths.
  EXPECT_EQ(certs->tls.ca_data, "CA FROM FILE");
  EXPECT_EQ(certs->tls.server_name, "api");
  EXPECT_EQ(certs->tls.cert_data, "CERT FROM FILE");
  EXPECT_EQ(certs->tls.key_data, "KEY FROM FILE");
  EXPECT_EQ(certs->proxy_url, "socks5://p:1080");
  EXPECT_TRUE(certs->disable_compression);
  EXPECT_TRUE(certs->bearer_token.empty());
  EXPECT_EQ(ContextNamespace(*config, {}), "ns");
  // This context sets no namespace, so "default" is the answer.
  EXPECT_EQ(ContextNamespace(*config, {.current_context = "tokens"}), "default");

  // A readable token file wins over the inline token, trimmed.
  auto tokens = BuildRestConfig(*config, {.current_context = "tokens"});
  ASSERT_TRUE(tokens) << tokens.error().Text();
  EXPECT_EQ(tokens->bearer_token, "file-token");

  auto basic = BuildRestConfig(*config, {.current_context = "basic"});
  ASSERT_TRUE(basic);
  EXPECT_EQ(basic->username, "op");
  EXPECT_EQ(basic->password, "pw");

  auto helper = BuildRestConfig(*config, {.current_context = "helper"});
  ASSERT_TRUE(helper) << helper.error().Text();
  ASSERT_TRUE(helper->exec_provider);
  EXPECT_EQ(helper->exec_provider->command, "p");
  ASSERT_TRUE(helper->exec_cluster);
  // The plugin asked for cluster information, and what it gets is the content of the CA file, not
  // a path.
  EXPECT_EQ(helper->exec_cluster->certificate_authority_data, "CA FROM FILE");

  auto legacy = BuildRestConfig(*config, {.current_context = "legacy"});
  ASSERT_TRUE(legacy);
  // An auth provider and impersonation do not make the build fail; both are passed on in the
  // result.
  EXPECT_EQ(legacy->auth_provider, "gcp");
  EXPECT_TRUE(legacy->impersonates);
}

// The user's identification rides only on a TLS transport: the address's
// scheme decides, or, without one, whether TLS settings are given (a CA,
// insecure-skip-tls-verify, a client certificate).
TEST(RestConfigTest, IdentificationOnlyOverTLS) {
  testutil::TempDir dir;
  struct Case {
    std::string server;
    std::string clusterExtra;
    // Whether the token, password, plugin and auth provider are expected in the result.
    bool overTLS;
    bool certOverTLS;  // a client certificate is a TLS setting itself
  };
  // The scheme is compared without regard to case, and when there is one it decides alone: a
  // client certificate does not turn http into TLS. Without a scheme, "k:8080" is plain for a
  // token but TLS for the user with a certificate, so the two flags differ only in that row. In
  // the last row insecure-skip-tls-verify is the TLS setting.
  const std::vector<Case> cases = {
      {"http://k:8080", "", false, false}, {"HTTP://k:8080", "", false, false},
      {"k:8080", "", false, true},         {"https://k:6443", "", true, true},
      {"HTTPS://k:6443", "", true, true},  {"k:6443", ", insecure-skip-tls-verify: true", true, true},
  };
  // The file absent-token is never created. The text ends with "contexts:" so that the generated
  // list can follow it directly.
  const std::string users =
      "users:\n- name: token\n  user: {token: inline}\n"
      "- name: file\n  user: {tokenFile: absent-token}\n"
      "- name: basic\n  user: {username: op, password: pw}\n"
      "- name: plugin\n  user:\n    exec: {apiVersion: client.authentication.k8s.io/v1, command: p,"
      " interactiveMode: Never, provideClusterInfo: true}\n"
      "- name: cert\n  user: {client-certificate-data: Q0VSVA==, client-key-data: S0VZ}\n"
      "- name: legacy\n  user:\n    auth-provider: {name: gcp}\n    as: root\n"
      "contexts:\n";
  std::string contexts;
  // Every context has the name of its user, so build below can select a user by that name.
  for (const char* u : {"token", "file", "basic", "plugin", "cert", "legacy"}) {
    contexts += std::string("- {name: ") + u + ", context: {cluster: c, user: " + u + "}}\n";
  }
  for (const auto& c : cases) {
    SCOPED_TRACE(c.server + c.clusterExtra);
    // Each pass writes the same file name again and loads it straight away, so the contents differ
    // only in the cluster.
    auto file = dir.Write("config", "clusters:\n- name: c\n  cluster: {server: '" + c.server + "'" + c.clusterExtra +
                                        "}\n" + users + contexts + "current-context: token\n");
    auto config = Load(explicitPath(file.string()));
    ASSERT_TRUE(config) << config.error().Text();
    // Holds config by reference and is used only within this pass.
    auto build = [&](const std::string& context) { return BuildRestConfig(*config, {.current_context = context}); };

    auto token = build("token");
    ASSERT_TRUE(token) << token.error().Text();
    EXPECT_EQ(token->bearer_token, c.overTLS ? "inline" : "");
    // A token file that cannot be read matters only where it would be sent.
    auto tokenFile = build("file");
    EXPECT_EQ(static_cast<bool>(tokenFile), !c.overTLS);
    auto basic = build("basic");
    ASSERT_TRUE(basic);
    EXPECT_EQ(basic->username, c.overTLS ? "op" : "");
    EXPECT_EQ(basic->password, c.overTLS ? "pw" : "");
    auto plugin = build("plugin");
    ASSERT_TRUE(plugin);
    EXPECT_EQ(plugin->exec_provider.has_value(), c.overTLS);
    EXPECT_EQ(plugin->exec_cluster.has_value(), c.overTLS);
    auto cert = build("cert");
    ASSERT_TRUE(cert);
    // Checked against the certificate's own flag: for "k:8080" the pair is kept although a token
    // would be dropped.
    EXPECT_EQ(cert->tls.cert_data, c.certOverTLS ? "CERT" : "");
    EXPECT_EQ(cert->tls.key_data, c.certOverTLS ? "KEY" : "");
    auto legacy = build("legacy");
    ASSERT_TRUE(legacy);
    EXPECT_EQ(legacy->auth_provider, c.overTLS ? "gcp" : "");
    EXPECT_TRUE(legacy->impersonates);  // not identification: refused by the client either way
  }
}

}  // namespace
}  // namespace zelctl::platform::kube

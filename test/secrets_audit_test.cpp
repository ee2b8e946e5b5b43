// The secrets audit. Every command that handles a secret runs against the
// fakes at debug level, once with text and once with JSON logs, and every
// place its data can reach is searched for every secret known so far, as
// it is and base64-encoded: standard output and error, the arguments,
// standard input and values files of each helm call, the files in the
// temporary directory while helm runs, every file written in the working
// directory, HOME, TMPDIR and helm's store, and the requests the control
// plane and the Kubernetes API received.
//
// A secret may be only where the user asked for it (standard output, the
// --output-file, made 0600), where its format needs it (the manifest, the
// private Helmfile document the engine reads while helm runs, the Secret
// applied to the cluster) or where its peer takes it (helm's standard
// input). Anywhere else is a leak, reported with the place and an excerpt
// in which the secret is masked.
#include <strings.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "pkg/settings/settings.hpp"
#include "platform/crypto/base64.hpp"
#include "test/harness.hpp"
#include "testing/fakecontrolplane/fakecontrolplane.hpp"
#include "testing/fakekube/server.hpp"

namespace zelctl::test {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

const std::string kChartPassword = "S3cr3t-pa55-XYZ";
const std::string kCertManagerChartPassword = "S3cr3t-cm-pa55-QRW";
const std::string kAPIKey = "S3cr3tAK-a9Zq-k3Y5-Xw7v-Qp4Lm8Nz2Rt6";
const std::string kKubeToken = "kube-S3cr3t-t0ken-8f2d1c";

const std::string kChartPasswordWhat = "the chart repository password";
const std::string kCertManagerChartPasswordWhat = "cert-manager's chart repository password";
const std::set<std::string> kChartPasswords = {kChartPasswordWhat, kCertManagerChartPasswordWhat};

struct Secret {
  std::string what;  // names it in reports
  std::string value;
};

// A place that data reached, and the secrets meant to be there.
struct Place {
  std::string name;
  std::string text;
  std::set<std::string> allowed;  // Secret::what
};

struct Leak {
  std::string what;
  std::string place;
  std::string excerpt;
  bool encoded = false;
};

// What gives a secret away: its text and, for a PEM private key, the first
// line of its body, which survives the escaping of JSON strings and log
// values. (The later lines of an EC key hold its public half.)
std::vector<std::string> needles(const Secret& secret) {
  std::vector<std::string> out{secret.value};
  if (secret.value.find("-----BEGIN") == std::string::npos) return out;
  std::istringstream lines(secret.value);
  for (std::string line; std::getline(lines, line);) {
    if (line.starts_with("-----")) continue;
    if (line.size() >= 32) out.push_back(line);
    break;
  }
  return out;
}

int base64Digit(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+' || c == '-') return 62;
  if (c == '/' || c == '_') return 63;
  return -1;
}

// The bytes of run read as base64 of either alphabet, as far as it goes.
std::string decodeLeniently(std::string_view run) {
  std::string out;
  unsigned bits = 0;
  int count = 0;
  for (char c : run) {
    bits = (bits << 6) | static_cast<unsigned>(base64Digit(c));
    count += 6;
    if (count >= 8) {
      count -= 8;
      out.push_back(static_cast<char>((bits >> count) & 0xff));
    }
  }
  return out;
}

// A text found in a place, decoded from base64 or not; [at, at + size) is
// where it lies in the place's text (the outermost run, once decoded).
struct Layer {
  std::string text;
  bool encoded = false;
  std::size_t at = 0, size = 0;
};

// Every run of 16 or more base64 characters in layer, decoded from each of
// its first four characters: a run may begin with letters that are not
// part of the encoding ("keyLS0t...").
std::vector<Layer> decodedRuns(const Layer& layer) {
  std::vector<Layer> out;
  const std::string_view text = layer.text;
  std::size_t i = 0;
  while (i < text.size()) {
    if (base64Digit(text[i]) < 0) {
      ++i;
      continue;
    }
    std::size_t end = i;
    while (end < text.size() && base64Digit(text[end]) >= 0) ++end;
    std::size_t padded = end;
    while (padded < text.size() && text[padded] == '=') ++padded;
    if (end - i >= 16) {
      for (std::size_t skip = 0; skip < 4; ++skip) {
        Layer decoded{decodeLeniently(text.substr(i + skip, end - i - skip)), true, i, padded - i};
        if (layer.encoded) decoded.at = layer.at, decoded.size = layer.size;
        out.push_back(std::move(decoded));
      }
    }
    i = end;
  }
  return out;
}

// text[begin, end) with every secret in it replaced by its name, widened
// so that no secret is cut at either end, and what cannot be printed
// escaped.
std::string masked(std::string_view text, std::size_t begin, std::size_t end, const std::vector<Secret>& secrets) {
  std::vector<std::pair<std::string, std::string>> known;  // needle, name
  for (const Secret& s : secrets) {
    for (const std::string& n : needles(s)) known.emplace_back(n, "<" + s.what + ">");
    known.emplace_back(platform::crypto::Base64Encode(s.value), "<" + s.what + ", base64-encoded>");
  }
  std::sort(known.begin(), known.end(), [](const auto& a, const auto& b) { return a.first.size() > b.first.size(); });
  for (const auto& [needle, name] : known) {
    for (std::size_t at = text.find(needle); at != std::string_view::npos; at = text.find(needle, at + 1)) {
      if (at < end && at + needle.size() > begin) begin = std::min(begin, at), end = std::max(end, at + needle.size());
    }
  }
  std::string piece(text.substr(begin, end - begin));
  for (const auto& [needle, name] : known) {
    for (std::size_t at = piece.find(needle); at != std::string::npos; at = piece.find(needle, at + name.size())) {
      piece.replace(at, needle.size(), name);
    }
  }
  std::string shown;
  for (unsigned char c : piece) {
    if (c == '\n') {
      shown += "\\n";
    } else if (c < 0x20 || c >= 0x7f) {
      shown += fmt::format("\\x{:02x}", c);
    } else {
      shown += static_cast<char>(c);
    }
  }
  return shown;
}

// Up to 40 characters either side of [at, at + size) in text, secrets masked.
std::string excerpt(std::string_view text, std::size_t at, std::size_t size, const std::vector<Secret>& secrets) {
  return masked(text, at > 40 ? at - 40 : 0, std::min(text.size(), at + size + 40), secrets);
}

// The secrets found in place that are not meant to be there: in its text,
// or in base64 within it, nested up to twice (a Secret manifest's data
// holding a Docker configuration's "auth").
std::vector<Leak> leaksIn(const Place& place, const std::vector<Secret>& secrets) {
  std::vector<Layer> layers{{place.text, false, 0, 0}};
  std::size_t levelStart = 0;
  for (int depth = 0; depth < 2; ++depth) {
    const std::size_t levelEnd = layers.size();
    for (std::size_t i = levelStart; i < levelEnd; ++i) {
      for (Layer& decoded : decodedRuns(layers[i])) layers.push_back(std::move(decoded));
    }
    levelStart = levelEnd;
  }
  std::vector<Leak> out;
  for (const Secret& secret : secrets) {
    if (place.allowed.contains(secret.what)) continue;
    bool found = false;
    for (const Layer& layer : layers) {
      for (const std::string& needle : needles(secret)) {
        const std::size_t at = layer.text.find(needle);
        if (at == std::string::npos) continue;
        // An encoded finding shows the place's text around the encoded run.
        const std::string_view outer = place.text;
        const std::string shown =
            layer.encoded
                ? masked(outer, layer.at > 40 ? layer.at - 40 : 0, layer.at, secrets) + "<" + secret.what +
                      ", base64-encoded>" +
                      masked(outer, layer.at + layer.size, std::min(outer.size(), layer.at + layer.size + 40), secrets)
                : excerpt(layer.text, at, needle.size(), secrets);
        out.push_back({secret.what, place.name, shown, layer.encoded});
        found = true;
        break;
      }
      if (found) break;
    }
  }
  return out;
}

std::string report(const Leak& leak) {
  return fmt::format("{} leaked into {}{}: ...{}...", leak.what, leak.place,
                     leak.encoded ? " (base64-encoded)" : "", leak.excerpt);
}

std::string modeText(const fs::path& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return "gone";
  return fmt::format("{:04o}", st.st_mode & 07777);
}

// Every regular file below the directories, with its content.
std::map<fs::path, std::string> filesBelow(const std::vector<fs::path>& dirs) {
  std::map<fs::path, std::string> out;
  for (const fs::path& dir : dirs) {
    for (const auto& entry : fs::recursive_directory_iterator(dir)) {
      if (entry.is_regular_file() && !entry.is_symlink()) out[entry.path()] = testutil::ReadAll(entry.path());
    }
  }
  return out;
}

// The value of the data key in a Secret manifest, decoded.
std::string secretData(const std::string& manifest, const std::string& key) {
  std::smatch m;
  if (!std::regex_search(manifest, m, std::regex("\"?" + std::regex_replace(key, std::regex("\\."), "\\.") +
                                                 "\"?: *\"?([A-Za-z0-9+/=]+)"))) {
    return "";
  }
  return platform::crypto::Base64Decode(m[1].str()).value_or("");
}

std::string trimmed(std::string s) {
  while (!s.empty() && s.back() == '\n') s.pop_back();
  return s;
}

// The secret in credentials as create writes them: the private key or the
// registry token, taken out of the Secret manifest and Docker
// configuration forms.
std::string credentialSecret(const std::string& text) {
  if (text.starts_with("Client ID: ")) {
    if (auto at = text.find("\nPrivate Key: "); at != std::string::npos) return trimmed(text.substr(at + 14));
    if (auto at = text.find("\nPassword: "); at != std::string::npos) {
      return text.substr(at + 11, text.find('\n', at + 11) - at - 11);
    }
    return "";
  }
  const json j = json::parse(text, nullptr, false);
  if (!j.is_object()) return "";
  if (j.contains("auths") && j["auths"].is_object() && !j["auths"].empty()) {
    const std::string auth =
        platform::crypto::Base64Decode(j["auths"].begin()->value("auth", "")).value_or("");
    return auth.substr(std::min(auth.size(), auth.find(':') + 1));
  }
  if (j.contains("password")) return j.value("password", "");
  if (j.contains("image_pull_secret")) {
    return credentialSecret(secretData(j.value("image_pull_secret", ""), ".dockerconfigjson"));
  }
  const std::string key = j.value("private_key", "");
  if (!key.starts_with("apiVersion:")) return trimmed(key);
  for (const char* name : {"privatekey.pem", "svc-acct.key"}) {
    if (std::string pem = secretData(key, name); !pem.empty()) return trimmed(pem);
  }
  return "";
}

// What one run is meant to put where.
struct Intended {
  std::set<std::string> onOutput;   // standard output and the output file
  std::string outputFile;           // relative to the working directory
  std::set<std::string> onCluster;  // the Secret applied to the cluster
};

class SecretsAudit : public ::testing::Test {
 protected:
  SecretsAudit() : kube_(kubeOptions()), cp_(cpOptions()) {}

  static fakekube::Options kubeOptions() {
    fakekube::Options o;
    o.tls = testutil::TestPKI::Make();  // a kubeconfig's token goes over TLS only
    o.require_auth = true;
    o.token = kKubeToken;
    return o;
  }
  static fakecontrolplane::Options cpOptions() {
    fakecontrolplane::Options o;
    o.apiKey = kAPIKey;
    o.audience = std::string(settings::TokenAudienceHost()) + "/v1/oauth/token/serviceaccount";
    return o;
  }

  void SetUp() override {
    for (const fs::path& d : scanned()) fs::create_directories(d);
    ASSERT_TRUE(cp_.Start());
    cp_.AddTeam("Platform");
    root_.Write("work/kubeconfig", kube_.Kubeconfig());
    secrets_ = {{kChartPasswordWhat, kChartPassword},
                {kCertManagerChartPasswordWhat, kCertManagerChartPassword},
                {"the API key", kAPIKey},
                {"the kubeconfig's token", kKubeToken}};
  }

  fs::path root() const { return root_.path(); }
  fs::path work() const { return root() / "work"; }
  std::vector<fs::path> scanned() const {
    return {work(), root() / "home", root() / "tmp", root() / "helm-state"};
  }

  // Runs zelctl with the fakes and records every place its data reached.
  Outcome run(const std::string& label, std::vector<std::string> args, Intended intended,
              std::map<std::string, std::string> env = {}) {
    label_ = label;
    fs::remove(root() / "helm.jsonl");
    const auto before = filesBelow(scanned());
    const std::size_t cpBefore = cp_.Requests().size();
    kube_.ClearRequests();
    env.insert({{"PATH", std::string(FAKE_HELM_DIR) + ":/usr/bin:/bin"},
                {"HOME", (root() / "home").string()},
                {"TMPDIR", (root() / "tmp").string()},
                {"FAKE_HELM_STATE", (root() / "helm-state").string()},
                {"FAKE_HELM_LOG", (root() / "helm.jsonl").string()},
                {"FAKE_HELM_WATCH_DIR", (root() / "tmp").string()}});
    Invocation inv{std::move(args), std::move(env), work().string(), std::nullopt};
    inv.kill_after = std::chrono::seconds(60);
    Outcome o = RunZelctl(inv);

    places_.clear();
    documentsSeen_ = 0;
    helmInput_.clear();
    clusterSecretBodies_.clear();
    // The manifest's head comments repeat the command line: no secret there.
    std::string comments, body;
    std::istringstream out(o.out);
    for (std::string line; std::getline(out, line);) (line.starts_with("#") ? comments : body) += line + "\n";
    places_.push_back({"standard output", body, intended.onOutput});
    places_.push_back({"the comments on standard output", comments, {}});
    places_.push_back({"standard error", o.err, {}});
    recordHelm();
    for (const auto& [path, content] : filesBelow(scanned())) {
      auto was = before.find(path);
      if (was != before.end() && was->second == content) continue;  // an input, as the test wrote it
      const std::string mode = modeText(path);
      const bool isOutput = !intended.outputFile.empty() && path == work() / intended.outputFile;
      if (isOutput) {
        EXPECT_EQ(mode, "0600") << label << ": " << path;
      }
      places_.push_back({fmt::format("the file {} (mode {})", fs::relative(path, root()).string(), mode), content,
                         isOutput && mode == "0600" ? intended.onOutput : std::set<std::string>{}});
    }
    const auto requests = cp_.Requests();
    for (std::size_t i = cpBefore; i < requests.size(); ++i) {
      const auto& r = requests[i];
      // The credential headers are where the API key and the access token belong.
      std::string text = r.target + "\n";
      for (const auto& [name, value] : r.headers) {
        if (::strcasecmp(name.c_str(), "qorl-api-key") != 0 && ::strcasecmp(name.c_str(), "authorization") != 0) {
          text += name + ": " + value + "\n";
        }
      }
      places_.push_back({fmt::format("the control plane's request {} {}", r.method, r.target), text + r.body, {}});
    }
    for (const auto& r : kube_.Requests()) {
      const bool secret = r.path.find("/secrets") != std::string::npos;
      places_.push_back({fmt::format("the Kubernetes API's request {} {}", r.method, r.path),
                         r.path + "?" + r.query + "\n" + r.body, secret ? intended.onCluster : std::set<std::string>{}});
      if (secret && !r.body.empty()) clusterSecretBodies_.push_back(r.body);
    }
    return o;
  }

  // Helm's calls: arguments, standard input, values files and what was in
  // TMPDIR while each ran.
  void recordHelm() {
    std::ifstream in(root() / "helm.jsonl");
    int n = 0;
    for (std::string line; std::getline(in, line);) {
      const json call = json::parse(line);
      const auto args = call.at("args").get<std::vector<std::string>>();
      std::string argv = "helm";
      for (const std::string& a : args) argv += " " + a;
      const std::string name = fmt::format("helm call {} ({} {})", ++n, args.empty() ? "" : args[0],
                                           args.size() > 1 ? args[1] : "");
      places_.push_back({"the arguments of " + name, argv, {}});
      if (call.contains("stdin")) {
        places_.push_back({"the standard input of " + name, call["stdin"], kChartPasswords});
        helmInput_ += call["stdin"].get<std::string>();
      }
      for (const json& v : call.value("values", json::array())) {
        places_.push_back({fmt::format("the values file {} of {}", v.value("path", ""), name), v.value("content", ""),
                           {}});
      }
      for (const json& f : call.value("watched", json::array())) {
        const std::string file = f["name"], mode = f["mode"], content = f["content"];
        // The Helmfile document holds the repositories' passwords by its
        // format; it must be private while it exists.
        const bool document =
            std::regex_match(file, std::regex("zelkor-components-[0-9a-f]{16}\\.yaml")) && mode == "0600";
        if (document && content.find(kChartPassword) != std::string::npos) ++documentsSeen_;
        places_.push_back({fmt::format("TMPDIR/{} (mode {}) while {} ran", file, mode, name), content,
                           document ? kChartPasswords : std::set<std::string>{}});
      }
    }
  }

  void addSecret(const std::string& what, const std::string& value) {
    ASSERT_GE(value.size(), 8u) << label_ << ": no secret found for " << what;
    secrets_.push_back({what, value});
  }

  // Fails once for each secret found where it is not meant to be.
  void check() {
    for (const Place& place : places_) {
      for (const Leak& leak : leaksIn(place, secrets_)) ADD_FAILURE() << label_ << ": " << report(leak);
    }
  }

  std::vector<std::string> common(const std::string& logFormat) const {
    return {"--log-level", "debug", "--log-format", logFormat, "--api-url", cp_.URL(), "--api-key", kAPIKey};
  }

  testutil::TempDir root_;
  fakekube::Server kube_;
  fakecontrolplane::Server cp_;
  std::vector<Secret> secrets_;
  std::vector<Place> places_;
  std::string label_;
  // Of the last run: the private Helmfile documents seen holding a chart
  // password, what helm read on its standard input, the bodies of the
  // requests on Secrets.
  int documentsSeen_ = 0;
  std::string helmInput_;
  std::vector<std::string> clusterSecretBodies_;
};

const std::vector<std::string> kChartRepositoryFlags = {
    "--cert-manager",
    "--approver-policy",
    "--custom-chart-repository",
    "https://charts.example.test/zelkor",
    "--custom-chart-repository-username",
    "chart-user",
    "--custom-chart-repository-password",
    kChartPassword,
    "--cert-manager-custom-chart-repository",
    "oci://registry.example.test/charts",
    "--cert-manager-custom-chart-repository-username",
    "cm-user",
    "--cert-manager-custom-chart-repository-password=" + kCertManagerChartPassword,
};

std::vector<std::string> concat(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

TEST_F(SecretsAudit, ChartRepositoryPasswords) {
  for (const std::string format : {"text", "json"}) {
    Outcome generated = run("generate, " + format + " logs",
                            concat(concat({"c", "k", "m", "generate"}, kChartRepositoryFlags), common(format)),
                            {kChartPasswords, "", {}});
    ASSERT_EQ(generated.status, 0) << generated.err;
    ASSERT_NE(generated.out.find("password: " + kChartPassword), std::string::npos) << generated.out;
    check();

    Outcome applied = run("apply, " + format + " logs",
                          concat(concat({"c", "k", "apply"}, kChartRepositoryFlags), common(format)), {});
    ASSERT_EQ(applied.status, 0) << applied.err;
    // The audit saw both passwords reach helm, and the private document.
    EXPECT_NE(helmInput_.find(kChartPassword), std::string::npos);
    EXPECT_NE(helmInput_.find(kCertManagerChartPassword), std::string::npos);
    EXPECT_GT(documentsSeen_, 0);
    check();

    // Helm refusing the registry's login: the failure names the command.
    Outcome refused = run("apply refused by helm, " + format + " logs",
                          concat(concat({"c", "k", "apply"}, kChartRepositoryFlags), common(format)), {},
                          {{"FAKE_HELM_FAIL_COMMAND", "registry"}});
    ASSERT_EQ(refused.status, 1);
    check();

    root_.Write("work/manifest.yaml", generated.out);
    for (const char* verb : {"sync", "template"}) {
      Outcome tool = run(fmt::format("tool {}, {} logs", verb, format),
                         concat({"c", "k", "m", "tool", "--log-level", "debug", verb, "--file", "manifest.yaml"},
                                {"--log-format", format, "--api-key", kAPIKey}),
                         {});
      ASSERT_EQ(tool.status, 0) << tool.err;
      EXPECT_NE(helmInput_.find(kChartPassword), std::string::npos) << verb;
      check();
    }
  }
}

struct CreateCase {
  std::string kind;
  std::vector<std::string> flags;
  std::string format;
  bool toFile;
};

TEST_F(SecretsAudit, ServiceAccountCredentials) {
  const CreateCase cases[] = {
      {"custom-integration", {"--scopes", "svcaccount-write"}, "json", true},
      {"custom-integration", {"--scopes", "svcaccount-write"}, "text", false},
      {"agent", {}, "json", false},
      {"agent", {}, "secret", true},
      {"quillet", {}, "secret", false},
      {"quillet", {}, "text", true},
      {"registry", {"--scopes", "cert-manager-components"}, "dockerconfig", false},
      {"registry", {"--scopes", "cert-manager-components"}, "secret", true},
      {"registry", {"--scopes", "cert-manager-components"}, "json", false},
  };
  int n = 0;
  std::string lastID, authFile;
  for (const std::string format : {"text", "json"}) {
    for (const CreateCase& c : cases) {
      const std::string name = fmt::format("sa-{}", ++n);
      const std::string what = fmt::format("the {} credential of {} {}", c.format, c.kind, name);
      const std::string file = c.toFile ? name + ".out" : "";
      std::vector<std::string> args{"iam", "service-accounts", c.kind,          "create",   name,
                                    "--owning-team", "Platform", "--no-prompts", "--output", c.format};
      if (c.toFile) args.insert(args.end(), {"--output-file", file});
      Outcome o = run(what + ", " + format + " logs", concat(concat(args, c.flags), common(format)),
                      {{what}, file, {}});
      ASSERT_EQ(o.status, 0) << o.err;
      addSecret(what, credentialSecret(c.toFile ? testutil::ReadAll(work() / file) : o.out));
      check();
      lastID = cp_.ServiceAccounts().back().record["id"];
      if (c.kind == "custom-integration" && c.toFile) authFile = file;
    }

    // The agent's create, authenticated as the account that may write
    // service accounts: its key and the access token it gets stay hidden.
    const std::string name = fmt::format("sa-{}", ++n);
    const std::string what = "the credential of agent " + name;
    Outcome agent = run("agent create as a service account, " + format + " logs",
                        {"iam", "sa", "agent", "create", name, "--owning-team", "Platform", "--auth.key-file",
                         authFile, "--log-level", "debug", "--log-format", format, "--api-url", cp_.URL()},
                        {{what}, "", {}});
    ASSERT_EQ(agent.status, 0) << agent.err;
    addSecret(what, credentialSecret(agent.out));
    ASSERT_FALSE(cp_.IssuedTokens().empty());
    for (const std::string& token : cp_.IssuedTokens()) addSecret("an access token of the control plane", token);
    check();

    for (auto args : {std::vector<std::string>{"iam", "sa", "list", "--no-prompts"},
                      std::vector<std::string>{"iam", "sa", "describe", lastID, "--no-prompts"}}) {
      Outcome o = run(args[2] + ", " + format + " logs", concat(args, common(format)), {});
      ASSERT_EQ(o.status, 0) << o.err;
      check();
    }
  }
}

TEST_F(SecretsAudit, ClusterConnection) {
  int n = 0;
  for (const std::string format : {"text", "json"}) {
    const std::string cluster = fmt::format("cluster-{}", ++n);
    const std::string what = "the agent's private key of " + cluster;
    Outcome o = run("connect, " + format + " logs",
                    concat({"installation", "cluster", "connect", cluster, "--no-prompts", "--owning-team", "Platform",
                            "--kubeconfig", "kubeconfig"},
                           common(format)),
                    {{}, "", {what}});
    ASSERT_EQ(o.status, 0) << o.err;
    ASSERT_FALSE(clusterSecretBodies_.empty());
    addSecret(what, trimmed(secretData(clusterSecretBodies_.back(), "privatekey.pem")));
    check();
  }

  // The cluster refuses the Secret: the failure does not show the key.
  kube_.Forbid("secrets");
  const std::string what = "the agent's private key of the refused cluster";
  Outcome refused = run("connect refused by the cluster",
                        concat({"installation", "cluster", "connect", "refused", "--no-prompts", "--owning-team",
                                "Platform", "--kubeconfig", "kubeconfig"},
                               common("text")),
                        {{}, "", {what}});
  ASSERT_EQ(refused.status, 1);
  ASSERT_FALSE(clusterSecretBodies_.empty());
  addSecret(what, trimmed(secretData(clusterSecretBodies_[0], "privatekey.pem")));
  check();
}

// The audit itself: secrets are found plain, as PEM lines in JSON, and
// under one or two layers of base64; intended places pass; a finding names
// the secret and the place and masks the secret.
TEST(SecretsAuditScanner, FindsSecretsInTheirUsualDisguises) {
  const std::string pem =
      "-----BEGIN PRIVATE KEY-----\nMHcCAQEEIBkg4LVWM9nuwNSk3yByxZpYRTBnVJk5oCkF0Hy2hN1YoAoGCCqGSM49\n"
      "AwEHoUQDQgAE8ECTbGLmS3WqPvdCpGT7pHb/NuMAhUxqjuvSnLdOfQyzZy4i6Zr5\n-----END PRIVATE KEY-----\n";
  const std::vector<Secret> secrets = {{"the password", kChartPassword}, {"the key", pem}};
  using platform::crypto::Base64Encode;
  struct Case {
    std::string text;
    std::set<std::string> allowed;
    std::vector<std::string> want;  // what leaked
    bool encoded;
  } cases[] = {
      {"nothing here", {}, {}, false},
      {"level=DEBUG password=" + kChartPassword + " done", {}, {"the password"}, false},
      {"password: " + kChartPassword, {"the password"}, {}, false},
      {json{{"msg", "key"}, {"key", pem}}.dump(), {}, {"the key"}, false},
      {"data:\n  privatekey.pem: " + Base64Encode(pem) + "\n", {}, {"the key"}, true},
      {"auth=\"x" + Base64Encode("{\"auth\":\"" + Base64Encode("user:" + kChartPassword) + "\"}"), {},
       {"the password"}, true},
      {"both " + kChartPassword + " and " + Base64Encode(pem), {"the key"}, {"the password"}, false},
  };
  for (const Case& c : cases) {
    auto leaks = leaksIn({"the place", c.text, c.allowed}, secrets);
    std::vector<std::string> found;
    for (const Leak& leak : leaks) {
      found.push_back(leak.what);
      EXPECT_EQ(leak.encoded, c.encoded) << c.text;
      EXPECT_EQ(report(leak).find(kChartPassword), std::string::npos) << report(leak);
      EXPECT_NE(report(leak).find("<" + leak.what + (c.encoded ? ", base64-encoded>" : ">")), std::string::npos)
          << report(leak);
    }
    EXPECT_EQ(found, c.want) << c.text;
  }
  auto leaks = leaksIn({"standard error", "level=DEBUG password=" + kChartPassword + "\nnext", {}}, secrets);
  ASSERT_EQ(leaks.size(), 1u);
  EXPECT_EQ(report(leaks[0]),
            "the password leaked into standard error: ...level=DEBUG password=<the password>\\nnext...");
}

}  // namespace
}  // namespace zelctl::test

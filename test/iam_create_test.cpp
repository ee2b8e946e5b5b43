// zelctl iam service-accounts <kind> create, run as a user runs it, against
// the fake control plane.
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "pkg/settings/settings.hpp"
#include "platform/crypto/base64.hpp"
#include "platform/crypto/keys.hpp"
#include "platform/crypto/pem.hpp"
#include "platform/json/json.hpp"
#include "platform/text/text.hpp"
#include "test/harness.hpp"
#include "testing/fakecontrolplane/fakecontrolplane.hpp"
#include "testing/pty/pty.hpp"
#include "testing/pty/tmux.hpp"

namespace zelctl::test {
namespace {

namespace fs = std::filesystem;
using fakecontrolplane::RouteKey;
using json = nlohmann::json;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

// zelctl() adds this key to a run unless told not to. The debug logging test then searches
// standard error for it, so a run and that search must share this one value.
const std::string kAPIKey = "fake0000-0000-0000-0000-000000000000";
// Both the fake's record of requests and its overrides are looked up by this key, so the checks on
// what was sent and the tests that replace the answer refer to the same route.
const RouteKey kCreateAccount{"POST", "/v1/serviceaccounts"};
const RouteKey kTokenExchange{"POST", "/v1/oauth/token/serviceaccount"};

// The colour codes belong to the expected text even though zelctl() runs have no terminal: 91
// turns ERR bright red and 0 resets it before the message.
std::string errorLine(const std::string& text) { return "\x1b[91mERR\x1b[0m " + text + "\n"; }

// Quotes and escapes s with the project's own encoder, so an expected document can be glued
// together from literals and compared byte for byte, which also pins key order, tabs and line
// feeds. Parsing alone would accept other layouts.
std::string jsonString(const std::string& s) {
  std::string out;
  platform::json::AppendString(out, s);
  return out;
}

mode_t modeOf(const fs::path& p) {
  struct stat st {};
  EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
  // The mask drops the file type bits and keeps the permission, setuid, setgid and sticky bits: a
  // regular file's 0100600 becomes 0600. If stat failed, the zeroed struct gives 0 after the
  // failure is recorded.
  return st.st_mode & 07777;
}

// The DER of the public half of a PEM private key.
std::string publicDERof(const std::string& privatePEM) {
  auto block = platform::crypto::DecodePEM(privatePEM);
  if (!block) return "<no PEM block>";
  // The block's bytes are tried as a bare EC key first and as PKCS#8 second, so the comparison
  // doesn't depend on which of the two encodings the command writes. Where a step fails, marker
  // text is returned in place of DER.
  auto key = platform::crypto::ParseECPrivateKey(block->Bytes);
  if (!key) key = platform::crypto::ParsePKCS8PrivateKey(block->Bytes);
  if (!key) return "<unparsable key>";
  auto der = platform::crypto::MarshalPKIXPublicKey(*key);
  return der ? *der : "<no public key>";
}

std::string derOfPEM(const std::string& pem) {
  auto block = platform::crypto::DecodePEM(pem);
  return block ? block->Bytes : "<no PEM block>";
}

// The text between prefix and the next "\n" in s.
std::string after(const std::string& s, const std::string& prefix) {
  // The first occurrence counts, so callers put a line feed or indentation into the prefix to
  // anchor it. With the prefix "\nPassword: ", the text "Username: u\nPassword: p\n" gives "p". An
  // absent prefix gives an empty string.
  auto at = s.find(prefix);
  if (at == std::string::npos) return "";
  at += prefix.size();
  // When no line feed follows, find returns npos; the subtraction still leaves a huge count, which
  // substr cuts to the end of s.
  return s.substr(at, s.find('\n', at) - at);
}

// One row of the table that drives the tests: the flags to pass for a kind, and what the request
// and the printed credentials must then hold.
struct KindCase {
  std::string kind;
  std::vector<std::string> extra;  // flags the kind needs
  // The first entry is the one used by tests that run each kind just once, so it must stay a
  // format the kind accepts.
  std::vector<std::string> formats;
  // Compared with the request's whole array, so order matters. These are the names sent to the
  // control plane, which for a registry account differ from the ones given to --scopes.
  json wantScopes;
  // Selects the check: true for a user name and password, false for a key pair.
  bool oci;
  // Name of the Kubernetes Secret in the manifest; empty for the kind that has no secret format.
  std::string secretName;
  // The entry under the manifest's data that holds the base64 text.
  std::string keyFile;
};

const std::vector<KindCase>& kinds() {
  // Built on first use and shared by the tests. Two of them take the registry row as kinds()[3],
  // so a row inserted before it breaks them. That row lists "JSON" beside "json" to show that
  // letter case is ignored.
  static const std::vector<KindCase> k = {
      {"agent", {}, {"json", "text", "secret"}, {"kubernetes-discovery"}, false, "agent-credentials", "privatekey.pem"},
      {"custom-integration",
       {"--scopes", "svcaccount-write,other"},
       {"json", "text"},
       {"svcaccount-write", "other"},
       false,
       "",
       ""},
      {"quillet", {}, {"json", "text", "secret"}, {"distributed-issuance"}, false, "zelkor-credentials", "svc-acct.key"},
      {"registry",
       {"--scopes", "plus-approver-policy,cert-manager-components"},
       {"json", "text", "secret", "dockerconfig", "JSON"},
       {"oci-registry-cm-app", "oci-registry-cm"},
       true,
       "zelkor-image-pull-secret",
       ".dockerconfigjson"},
  };
  return k;
}

// GoogleTest makes a new object of this class for each test, so accounts, recorded requests and
// overrides don't carry over from one to the next. A test runs the real binary against fake_, then
// compares three things: what the command printed, what it sent, and what the fake stored.
class IamCreate : public ::testing::Test {
 protected:
  void SetUp() override {
    fakecontrolplane::Options options;
    // The audience comes from the settings' host and not from the fake's own address, which the
    // command learns through --api-url. Its path is the one in kTokenExchange.
    options.audience = std::string(settings::TokenAudienceHost()) + "/v1/oauth/token/serviceaccount";
    fake_ = std::make_unique<fakecontrolplane::Server>(options);
    // A fatal failure here keeps the test body from running, so no test meets a fake that didn't
    // start.
    ASSERT_TRUE(fake_->Start());
    team_ = fake_->AddTeam("Platform");
  }

  // zelctl with the fake's address and, unless told otherwise, its API key.
  Outcome zelctl(std::vector<std::string> args, std::optional<std::string> input = std::nullopt,
                 bool withAPIKey = true) {
    // These flags go after the caller's own, so args needs no room left for them. The temporary
    // directory is the working directory of the run, which is why tests can pass bare names such
    // as creds.json and then read them under tmp_. No input means /dev/null, while an empty string
    // means a pipe that ends at once.
    args.insert(args.end(), {"--api-url", fake_->URL()});
    if (withAPIKey) args.insert(args.end(), {"--api-key", kAPIKey});
    Invocation inv{args, {}, tmp_.path().string(), std::move(input)};
    // Ends a run that hangs, for example on a prompt nobody answers.
    inv.kill_after = std::chrono::seconds(30);
    return RunZelctl(inv);
  }

  std::vector<std::string> createArgs(const KindCase& k, const std::string& name, const std::string& format) {
    // The 7 days are checked again in expectCredentials as credentialLifetime, so the two numbers
    // must change together. The owning team is left to the caller, since some tests choose it in a
    // prompt or not at all.
    std::vector<std::string> args{"iam", "service-accounts", k.kind, "create", "--name", name, "--output", format,
                                  "--validity", "7"};
    args.insert(args.end(), k.extra.begin(), k.extra.end());
    return args;
  }

  // What the fake recorded of the last account created.
  json lastCreateBody() const {
    // Reads the newest create request, which shows what the command sent rather than what it was
    // answered. The result is a null value if nothing was sent.
    auto requests = fake_->Requests(kCreateAccount);
    return requests.empty() ? json() : json::parse(requests.back().body);
  }
  std::string lastAccountID() const {
    auto accounts = fake_->ServiceAccounts();
    return accounts.empty() ? "" : accounts.back().record["id"].get<std::string>();
  }

  // Checks that out is exactly the credentials of the last account in
  // format, and one line feed; returns the secrets it holds.
  std::vector<std::string> expectCredentials(const KindCase& k, const std::string& name, const std::string& format,
                                             const std::string& out) {
    // The newest account and the newest request are taken to be those of the run under test, so
    // this has to be called before another create.
    const std::string id = lastAccountID();
    const json body = lastCreateBody();
    EXPECT_EQ(body["name"], name);
    EXPECT_EQ(body["credentialLifetime"], 7);
    EXPECT_EQ(body["scopes"], k.wantScopes);
    return k.oci ? expectRegistryCredentials(k, name, format, out, id, body)
                 : expectKeyCredentials(k, format, out, id, body);
  }

  // Covers the kinds whose key pair is made on the command's side: the request carries the public
  // half and the output the private one. The value is first pulled out of the output, then the
  // whole output is rebuilt around it, so both content and layout are checked.
  std::vector<std::string> expectKeyCredentials(const KindCase& k, const std::string& format, const std::string& out,
                                                const std::string& id, const json& body) {
    EXPECT_FALSE(body.contains("authenticationType"));
    std::string key;
    if (format == "text") {
      const std::string prefix = "Client ID: " + id + "\nPrivate Key: ";
      EXPECT_THAT(out, StartsWith(prefix));
      // A PEM text spans several lines, so all that follows the label is taken; after() would stop
      // at the first line feed.
      key = out.substr(std::min(prefix.size(), out.size()));
      key.pop_back();  // the one line feed the command adds
    } else {
      const json credentials = json::parse(out);
      // The json and secret formats share this envelope. Only the content of private_key differs:
      // the PEM itself in one, a whole Secret manifest in the other.
      std::string member = credentials.value("private_key", "");
      EXPECT_EQ(out, "{\n\t\"client_id\": " + jsonString(id) + ",\n\t\"private_key\": " + jsonString(member) + "\n}\n");
      key = member;
      if (format == "secret") {
        // The two leading spaces match the entry's indentation under data. Everything around the
        // base64 text is then compared literally, including that the manifest itself ends without
        // a line feed.
        const std::string data = after(member, "  " + k.keyFile + ": ");
        EXPECT_EQ(member, "apiVersion: v1\nkind: Secret\nmetadata:\n  name: " + k.secretName + "\ndata:\n  " +
                              k.keyFile + ": " + data + "\ntype: Opaque");
        // Invalid base64 turns into an empty key, which the check for a PEM header below rejects.
        key = platform::crypto::Base64Decode(data).value_or("");
      }
    }
    EXPECT_THAT(key, StartsWith("-----BEGIN "));
    // The key pairs with the public key the control plane was given.
    EXPECT_EQ(publicDERof(key), derOfPEM(body.value("publicKey", "")));
    return {key};
  }

  // Covers registry accounts, where the server issues the user name and password, so the request
  // must hold no public key. As with the keys, the password is extracted first and the output then
  // rebuilt around it.
  std::vector<std::string> expectRegistryCredentials(const KindCase& k, const std::string& name,
                                                     const std::string& format, const std::string& out,
                                                     const std::string& id, const json& body) {
    EXPECT_EQ(body["authenticationType"], "ociToken");
    EXPECT_FALSE(body.contains("publicKey"));
    const std::string registry(settings::PrivateImageRegistryUS());
    // The fake answers with the requested name behind this prefix; for "sa-12" the user is
    // "fake-sa-12".
    const std::string user = "fake-" + name;
    std::string password;
    if (format == "text") {
      password = after(out, "\nPassword: ");
      EXPECT_EQ(out, "Client ID: " + id + "\nOci Registry: " + registry + "\nUsername: " + user +
                         "\nPassword: " + password + "\n");
    } else if (format == "dockerconfig") {
      // In a Docker config, auth is the base64 of "user:password". The user name and the colon are
      // cut off: "fake-sa-12" has 10 characters, so the password starts at offset 11.
      const std::string auth = json::parse(out)["auths"][registry].value("auth", "");
      password = platform::crypto::Base64Decode(auth).value_or("").substr(user.size() + 1);
      // This format ends in two line feeds, where the others end in one.
      EXPECT_EQ(out, "{\n\t\"auths\": {\n\t\t" + jsonString(registry) + ": {\n\t\t\t\"username\": " + jsonString(user) +
                         ",\n\t\t\t\"auth\": " + jsonString(auth) + "\n\t\t}\n\t}\n}\n\n");
    } else if (format == "secret") {
      // The password lies under several layers here: the JSON member holds a manifest, its data
      // entry is base64 of a Docker config, and the auth inside that is base64 again.
      const std::string manifest = json::parse(out).value("image_pull_secret", "");
      EXPECT_EQ(out, "{\n\t\"client_id\": " + jsonString(id) + ",\n\t\"image_pull_secret\": " + jsonString(manifest) + "\n}\n");
      const std::string data = after(manifest, "  " + k.keyFile + ": ");
      EXPECT_EQ(manifest, "apiVersion: v1\nkind: Secret\nmetadata:\n  name: " + k.secretName + "\ndata:\n  " +
                              k.keyFile + ": " + data + "\ntype: kubernetes.io/dockerconfigjson");
      const json config = json::parse(platform::crypto::Base64Decode(data).value_or("null"));
      password = platform::crypto::Base64Decode(config["auths"][registry].value("auth", "")).value_or("");
      // The bound keeps substr from throwing when the decoded text is shorter than the user name
      // and colon. The password is then empty and fails the prefix check below.
      password = password.substr(std::min(password.size(), user.size() + 1));
    } else {  // json, in any letter case
      password = json::parse(out).value("password", "");
      EXPECT_EQ(out, "{\n\t\"client_id\": " + jsonString(id) + ",\n\t\"oci_registry\": " + jsonString(registry) +
                         ",\n\t\"username\": " + jsonString(user) + ",\n\t\"password\": " + jsonString(password) + "\n}\n");
    }
    // This also catches the empty password that the lookups above give when a label or member
    // isn't there.
    EXPECT_THAT(password, StartsWith("oci-"));
    return {password};
  }

  std::unique_ptr<fakecontrolplane::Server> fake_;
  // The ID of the team "Platform". Tests pass the team by name and expect this ID in the request.
  std::string team_;
  TempDir tmp_;
};

// Thirteen runs in all: three formats each for agent and quillet, two for custom-integration and
// five for registry. The counter gives each account its own name, so output left from an earlier
// run can't match.
TEST_F(IamCreate, EachKindInEachFormatWithoutPrompts) {
  int n = 0;
  for (const KindCase& k : kinds()) {
    for (const std::string& format : k.formats) {
      SCOPED_TRACE(k.kind + " " + format);
      const std::string name = fmt::format("sa-{}", ++n);
      std::vector<std::string> args = createArgs(k, name, format);
      args.insert(args.end(), {"--owning-team", "Platform", "--no-prompts"});
      Outcome o = zelctl(args);
      // Fatal, because the checks below look at the newest account and would otherwise examine the
      // one from the previous round.
      ASSERT_EQ(o.status, 0) << o.err;
      EXPECT_EQ(lastCreateBody()["owner"], team_);
      expectCredentials(k, name, format, o.out);
      // Without prompts the success line has no attributes.
      EXPECT_THAT(o.err, HasSubstr("\nService account was created successfully\n"));
    }
  }
}

// Each kind in each format as a person runs it: the owning team picked in
// the selector, the steps drawn on the terminal, the credentials
// redirected to a file.
TEST_F(IamCreate, EachKindInEachFormatInATerminal) {
  // A second team makes the selector appear. It is added last but listed first, so the owner
  // expected below shows that the choice follows the displayed order.
  const std::string beta = fake_->AddTeam("Beta");
  int n = 0;
  for (const KindCase& k : kinds()) {
    for (const std::string& format : k.formats) {
      SCOPED_TRACE(k.kind + " " + format);
      const std::string name = fmt::format("tty-{}", ++n);
      const fs::path out = tmp_.path() / (name + ".out");
      // The shell takes the output path as $1, drops it, and becomes zelctl with only standard
      // output redirected; prompts and progress stay on the terminal. Passing the path and command
      // as arguments avoids quoting them, and exec makes the exit status zelctl's own.
      std::vector<std::string> argv{"/bin/sh", "-c", "out=$1; shift; exec \"$@\" > \"$out\"", "sh", out.string(),
                                    ZELCTL_BINARY};
      std::vector<std::string> args = createArgs(k, name, format);
      args.insert(args.end(), {"--api-url", fake_->URL(), "--api-key", kAPIKey});
      argv.insert(argv.end(), args.begin(), args.end());
      testutil::PtyProcess p(argv, {"PATH=/usr/bin:/bin", "HOME=" + tmp_.path().string(), "TERM=xterm-256color"});
      ASSERT_TRUE(p.Started());
      // Enter is sent only once the list is on the screen, so the key press answers the selector
      // and not something before it.
      ASSERT_TRUE(p.WaitFor("Platform (" + team_ + ")")) << p.Output();
      p.Send("\r");  // "Beta (...)" sorts first
      ASSERT_EQ(p.Wait(std::chrono::seconds(20)), 0) << p.Output();
      const std::string& screen = p.Output();
      EXPECT_THAT(screen, HasSubstr("Running prerequisite checks"));
      EXPECT_THAT(screen, HasSubstr("\xe2\x9c\x85"));  // the step's check mark
      EXPECT_THAT(screen, HasSubstr("Select your Zelkor team that will own the resource, press enter after."));
      EXPECT_THAT(screen, HasSubstr("Service account was created successfully"));
      // A registry run reports its format in lower case, so "JSON" shows as json. The reset code
      // sits between the equals sign and the value because only the attribute's name is styled.
      EXPECT_THAT(screen, HasSubstr("format=\x1b[0m" + (k.oci ? platform::text::ToLower(format) : format)));
      EXPECT_EQ(lastCreateBody()["owner"], beta);
      // The credentials are read from the file, and the secrets found there must not have appeared
      // on the terminal as well.
      for (const std::string& secret : expectCredentials(k, name, format, testutil::ReadAll(out))) {
        EXPECT_THAT(screen, Not(HasSubstr(secret)));
      }
    }
  }
}

// A user of several teams is asked which one owns the account; input that
// ends before the choice creates nothing and says how to run without it.
TEST_F(IamCreate, SeveralTeamsAndInputThatEnds) {
  fake_->AddTeam("Beta");
  for (const KindCase& k : kinds()) {
    // No input and empty input reach the command as different kinds of standard input, a device
    // and a pipe, and must end the same way.
    for (const std::optional<std::string>& input : {std::optional<std::string>(), std::optional<std::string>("")}) {
      SCOPED_TRACE(k.kind + (input ? " from an empty pipe" : " from /dev/null"));
      Outcome o = zelctl(createArgs(k, "unowned", k.formats.front()), input);
      EXPECT_EQ(o.status, 1);
      EXPECT_EQ(o.out, "");
      EXPECT_THAT(o.err, HasSubstr("Select your Zelkor team that will own the resource, press enter after."));
      EXPECT_THAT(o.err, testing::EndsWith(
                             ": cannot determine the owner team. Use the --owning-team flag to specify an identifier: "
                             "the input ended before an answer was given; run with --no-prompts to answer from "
                             "flags\n"));
      // Only create requests are ruled out; the command may ask for other things, such as the
      // teams, before it prompts.
      EXPECT_TRUE(fake_->Requests(kCreateAccount).empty());
    }
  }
}

// A registry account's name and token come from the server. On a terminal
// they cannot drive it: the text form shows their controls, line feeds
// included, as U+FFFD, the JSON forms write U+0080-U+009F and the bidirectional overrides as
// \u0080-\u009f and \u202e; to a file every byte stays.
TEST_F(IamCreate, RegistryCredentialsOnATerminalCannotDriveIt) {
  const std::string id = "aaaaaaaa-1111-4222-8333-444444444444";
  // Contains a window title sequence ended by BEL, the one-character form of CSI followed by 2J,
  // which clears the screen, a right-to-left override, and a line feed that starts a false line.
  // The literal is split because "\x9b" would otherwise take the 2 as another hex digit.
  const std::string user =
      "acct\x1b]0;TITLE\x07\xc2\x9b"
      "2J\u202e\nOci Registry: forged";
  // Starts with the one-character form of OSC, whose command 52 sets the clipboard, and ends with
  // the code that hides text. The split before 52 again keeps digits out of the hex escape.
  const std::string token =
      "tok\xc2\x9d"
      "52;c;aGk=\xc2\x9c\x1b[8m";
  // The same fixed answer serves each run below, which is what lets the output of two separate
  // runs be compared byte for byte.
  fake_->SetOverride(kCreateAccount, fakecontrolplane::Override{
                                         200,
                                         "application/json",
                                         json{{"id", id}, {"ociAccountName", user}, {"ociRegistryToken", token}}.dump(),
                                         {},
                                         {}});
  const KindCase& registry = kinds()[3];
  struct Case {
    std::string format;
    std::vector<std::string> want;
  };
  // In the text form, one character gives one U+FFFD, however many bytes it has: BEL and the
  // two-byte U+009B give two. The expected line ends are \r\n because the terminal driver puts a
  // carriage return before a line feed on output.
  const Case cases[] = {
      // The line feed in the name draws no line of its own.
      {"text",
       {"Username: acct\uFFFD]0;TITLE\uFFFD\uFFFD2J\uFFFD\uFFFDOci Registry: forged\r\nPassword: "
        "tok\uFFFD52;c;aGk=\uFFFD\uFFFD[8m\r\n"}},
      {"json",
       {R"("username": "acct\u001b]0;TITLE\u0007\u009b2J\u202e\nOci Registry: forged")",
        R"("password": "tok\u009d52;c;aGk=\u009c\u001b[8m")"}},
      {"dockerconfig", {R"("username": "acct\u001b]0;TITLE\u0007\u009b2J\u202e\nOci Registry: forged")"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.format);
    std::vector<std::string> args = createArgs(registry, "reg", c.format);
    // The address and the key must remain the last four arguments, since they are cut off again
    // further down.
    args.insert(args.end(),
                {"--owning-team", "Platform", "--no-prompts", "--api-url", fake_->URL(), "--api-key", kAPIKey});
    std::vector<std::string> argv{ZELCTL_BINARY};
    argv.insert(argv.end(), args.begin(), args.end());
    testutil::PtyProcess p(argv, {"PATH=/usr/bin:/bin", "HOME=" + tmp_.path().string(), "TERM=xterm-256color"});
    ASSERT_EQ(p.Wait(std::chrono::seconds(20)), 0) << p.Output();
    for (const std::string& want : c.want) EXPECT_THAT(p.Output(), HasSubstr(want));
    // A bare escape character can't be ruled out, because the command styles its own progress
    // lines on the same terminal. The list therefore names the server's sequences; the bytes e2 80
    // ae are U+202E.
    for (std::string_view bad : {"\x1b]", "\x07", "\xc2\x9b", "\xc2\x9c", "\xc2\x9d", "\xe2\x80\xae", "\x1b[8m"}) {
      EXPECT_THAT(p.Output(), Not(HasSubstr(std::string(bad)))) << testing::PrintToString(std::string(bad));
    }

    // To a file, from the same terminal: what a pipe gets, byte for byte.
    const fs::path out = tmp_.path() / (c.format + ".out");
    // Standard error is still the terminal here, so this shows that the choice to replace or
    // escape depends on where the credentials go.
    std::vector<std::string> toFileArgv{"/bin/sh", "-c", "out=$1; shift; exec \"$@\" > \"$out\"", "sh", out.string()};
    toFileArgv.insert(toFileArgv.end(), argv.begin(), argv.end());
    testutil::PtyProcess toFile(toFileArgv,
                                {"PATH=/usr/bin:/bin", "HOME=" + tmp_.path().string(), "TERM=xterm-256color"});
    ASSERT_EQ(toFile.Wait(std::chrono::seconds(20)), 0) << toFile.Output();
    const std::string written = testutil::ReadAll(out);
    args.resize(args.size() - 4);  // zelctl() adds the address and the key
    EXPECT_EQ(written, zelctl(args).out);
    // The text form holds the name unchanged. In the JSON forms the line feed is escaped in any
    // case, so only the raw bytes of U+009B and what follows them are looked for.
    EXPECT_THAT(written, HasSubstr(c.format == "text" ? user
                                                      : "\xc2\x9b"
                                                        "2J"));
  }
}

// A terminal named as the output file (/dev/tty) is shown to as standard
// output on a terminal is: the server's values cannot drive it either.
TEST_F(IamCreate, RegistryCredentialsToATerminalNamedAsTheFileCannotDriveIt) {
  const std::string id = "aaaaaaaa-1111-4222-8333-444444444444";
  const std::string user = "acct\x1b]0;TITLE\x07\nOci Registry: forged";
  const std::string token = "tok\x1b[8m";
  fake_->SetOverride(kCreateAccount, fakecontrolplane::Override{
                                         200,
                                         "application/json",
                                         json{{"id", id}, {"ociAccountName", user}, {"ociRegistryToken", token}}.dump(),
                                         {},
                                         {}});
  std::vector<std::string> argv{ZELCTL_BINARY};
  for (const std::string& a : createArgs(kinds()[3], "reg", "text")) argv.push_back(a);
  // /dev/tty opens the terminal that controls the process, which is the test's own, so what is
  // written to that file turns up in p.Output() with the rest.
  argv.insert(argv.end(), {"--output-file", "/dev/tty", "--owning-team", "Platform", "--no-prompts", "--api-url",
                           fake_->URL(), "--api-key", kAPIKey});
  testutil::PtyProcess p(argv, {"PATH=/usr/bin:/bin", "HOME=" + tmp_.path().string(), "TERM=xterm-256color"});
  ASSERT_EQ(p.Wait(std::chrono::seconds(20)), 0) << p.Output();
  EXPECT_THAT(p.Output(), HasSubstr("Username: acct\uFFFD]0;TITLE\uFFFD\uFFFDOci Registry: forged\r\nPassword: "
                                    "tok\uFFFD[8m\r\n"));
  for (std::string_view bad : {"\x1b]", "\x07", "\x1b[8m"}) {
    EXPECT_THAT(p.Output(), Not(HasSubstr(std::string(bad)))) << testing::PrintToString(std::string(bad));
  }
}

TEST_F(IamCreate, ValidationSendsNothing) {
  // Each argument, and the lack of a key, a name and scopes, adds one error. All five must be
  // reported together and in this order. "secret" is a format other kinds accept, but not this
  // one.
  Outcome o = zelctl({"iam", "sa", "ci", "create", "--validity", "-1", "--output", "secret"}, std::nullopt, false);
  EXPECT_EQ(o.status, 1);
  EXPECT_EQ(o.out, "");
  EXPECT_EQ(o.err,
            errorLine(fmt::format(
                "5 errors occurred:\n\t* --name was not passed as an argument\n\t* no --api-key key was passed as an "
                "argument, check {} for more information\n\t* \"-1\" is an invalid validity value for service "
                "accounts, should be greater than 1\n\t* \"secret\" is an invalid output format for service "
                "accounts\n\t* no scopes were assigned to the service account, use --scopes to select one\n\n",
                settings::ApiKeyDocsUrl())));
  // Counts requests to every route, so not even a lookup may precede validation.
  EXPECT_TRUE(fake_->Requests().empty());
}

// An account made with the API key authenticates the agent's create: every
// request carries its bearer token and none the API key.
TEST_F(IamCreate, AgentAuthenticatesAsAServiceAccount) {
  // This account needs the scope svcaccount-write, since the runs below use its credentials to
  // create accounts themselves.
  Outcome writer = zelctl({"iam", "sa", "ci", "create", "writer", "--scopes", "svcaccount-write", "--owning-team",
                           "Platform", "--no-prompts", "--output-file", "creds.json"});
  ASSERT_EQ(writer.status, 0) << writer.err;
  const std::string creds = testutil::ReadAll(tmp_.path() / "creds.json");
  const json parsed = json::parse(creds);
  const std::string clientID = parsed["client_id"];
  const std::string key = parsed["private_key"];
  // The unnamed stream is destroyed at the end of the statement, which flushes and closes the file
  // before a run reads it.
  std::ofstream(tmp_.path() / "key.pem") << key;

  struct Case {
    const char* name;
    std::vector<std::string> flags;
    std::optional<std::string> input;
    bool withAPIKey;
  };
  // The same credentials in each way the flags accept them. The bare PEM forms lack the client ID
  // and need it in a flag. The second case also passes the API key, and the service account must
  // win.
  const Case cases[] = {
      {"JSON file", {"--auth.key-file", "creds.json"}, std::nullopt, false},
      {"JSON file and an API key", {"--auth.key-file", "creds.json"}, std::nullopt, true},
      {"standard input", {"--auth.key", "-"}, creds, false},
      {"PEM file and client id", {"--auth.key-file", "key.pem", "--auth.client-id", clientID}, std::nullopt, false},
      {"PEM text and client id", {"--auth.key", key, "--auth.client-id", clientID}, std::nullopt, false},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The fake keeps the requests of all earlier runs, so this count marks where the run's own
    // begin.
    const std::size_t before = fake_->Requests().size();
    std::vector<std::string> args{"iam", "sa", "agent", "create", fmt::format("agent-{}", ++n), "--owning-team",
                                  "Platform", "--log-level", "debug"};
    args.insert(args.end(), c.flags.begin(), c.flags.end());
    Outcome o = zelctl(args, c.input, c.withAPIKey);
    ASSERT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(json::parse(o.out)["client_id"], lastAccountID());
    EXPECT_EQ(lastCreateBody()["scopes"], json({"kubernetes-discovery"}));

    auto requests = fake_->Requests();
    requests.erase(requests.begin(), requests.begin() + static_cast<std::ptrdiff_t>(before));
    // At least the token exchange and the create; the loop below would otherwise have nothing to
    // check.
    ASSERT_GE(requests.size(), 2u);
    EXPECT_EQ(requests.front().target, kTokenExchange.pattern);
    const auto tokens = fake_->IssuedTokens();
    // Starts at 1 because request 0 is the exchange, which is sent before there is a token.
    // Comparing the whole list of values also shows that the Authorization header occurs exactly
    // once.
    for (std::size_t i = 1; i < requests.size(); ++i) {
      SCOPED_TRACE(requests[i].method + " " + requests[i].target);
      EXPECT_TRUE(requests[i].Header("qorl-api-key").empty());
      EXPECT_EQ(requests[i].Header("Authorization"), std::vector<std::string>{"Bearer " + tokens.back()});
    }
    EXPECT_THAT(o.err, Not(HasSubstr(tokens.back())));
    EXPECT_THAT(o.err, Not(HasSubstr("PRIVATE KEY")));
  }
}

TEST_F(IamCreate, OutputFile) {
  // The path comes last, as the value of --output-file, so run() only has to append it.
  const std::vector<std::string> create{"iam", "sa", "quillet", "create", "q", "--owning-team", "Platform",
                                        "--no-prompts", "--output-file"};
  auto run = [&](const std::string& file) {
    std::vector<std::string> args = create;
    args.push_back(file);
    return zelctl(args);
  };
  // Valid credentials in the same layout, but far longer than new ones, so that a write without
  // truncation would leave a visible tail.
  const std::string earlier = "{\n\t\"client_id\": \"earlier\",\n\t\"private_key\": \"" + std::string(4000, 'k') +
                              "\"\n}\n";

  // A new file: 0600, exactly the credentials and one line break.
  Outcome created = run("new.json");
  ASSERT_EQ(created.status, 0) << created.err;
  EXPECT_EQ(created.out, "");
  const std::string fresh = testutil::ReadAll(tmp_.path() / "new.json");
  EXPECT_THAT(fresh, StartsWith("{\n\t\"client_id\": \"" + lastAccountID() + "\""));
  EXPECT_THAT(fresh, testing::EndsWith("\n}\n"));
  EXPECT_EQ(modeOf(tmp_.path() / "new.json"), 0600);

  // An existing, longer file: replaced whole, its mode kept.
  const fs::path old = tmp_.path() / "old.json";
  std::ofstream(old) << earlier;
  // This mode differs from the 0600 of a new file, so swapping in a freshly made file would show
  // up in the mode check.
  fs::permissions(old, static_cast<fs::perms>(0640));
  Outcome replaced = run("old.json");
  ASSERT_EQ(replaced.status, 0) << replaced.err;
  const std::string now = testutil::ReadAll(old);
  EXPECT_THAT(now, StartsWith("{\n\t\"client_id\": \"" + lastAccountID() + "\""));
  EXPECT_THAT(now, testing::EndsWith("\n}\n"));
  // Holds because IDs and encoded keys have the same length from one run to the next.
  EXPECT_EQ(now.size(), fresh.size());
  // Nothing of the longer file is left behind the new document.
  EXPECT_EQ(now.find("\n}\n"), now.size() - 3);
  EXPECT_EQ(modeOf(old), 0640);

  // The control plane fails: the earlier credentials stay, byte for byte,
  // and a file the run made is gone.
  std::ofstream(old, std::ios::trunc) << earlier;
  fake_->SetOverride(kCreateAccount, fakecontrolplane::Override{500, "text/plain", "internal failure", {}, {}});
  // One file that was there before the run and one that wasn't: the first must survive the
  // failure, the second must not be left behind.
  for (const std::string& file : {std::string("old.json"), std::string("never.json")}) {
    Outcome failed = run(file);
    EXPECT_EQ(failed.status, 1);
    EXPECT_THAT(failed.err, HasSubstr("could not create the service account for Zelkor Quillet: failed to create "
                                      "Zelkor Quillet credentials: "));
  }
  EXPECT_EQ(testutil::ReadAll(old), earlier);
  EXPECT_FALSE(fs::exists(tmp_.path() / "never.json"));
  // The next step needs the fake to create accounts again.
  fake_->ClearOverride(kCreateAccount);

  // A file that takes nothing: the account exists, the command fails.
  const std::size_t accounts = fake_->ServiceAccounts().size();
  // /dev/full can be opened, but each write fails for lack of space. The failure therefore comes
  // after the account was made, and its ID on standard error is the trace the user has of it.
  Outcome full = run("/dev/full");
  EXPECT_EQ(full.status, 1);
  EXPECT_EQ(full.err, "Creating a new service account for the Zelkor Quillet\nService Account \x1b[2mid=\x1b[0m" +
                          lastAccountID() + "\n" +
                          errorLine("the command was unable to print to the target output"));
  EXPECT_EQ(fake_->ServiceAccounts().size(), accounts + 1);

  // A path that cannot be opened fails before any request.
  const std::size_t requests = fake_->Requests().size();
  // The parent directory doesn't exist, and opening a file doesn't create one.
  const std::string missing = (tmp_.path() / "missing" / "creds.json").string();
  Outcome unopenable = run(missing);
  EXPECT_EQ(unopenable.status, 1);
  EXPECT_THAT(unopenable.err, testing::EndsWith(errorLine(fmt::format("could not open \"{}\": open {}: no such file or "
                                                                      "directory",
                                                                      missing, missing))));
  EXPECT_EQ(fake_->Requests().size(), requests);
}

// Debug logging in both formats names what happens, never a secret.
TEST_F(IamCreate, NoSecretOnStandardErrorAtDebug) {
  Outcome writer = zelctl({"iam", "sa", "ci", "create", "writer", "--scopes", "svcaccount-write", "--owning-team",
                           "Platform", "--no-prompts", "--output-file", "creds.json"});
  ASSERT_EQ(writer.status, 0) << writer.err;
  // Kept to check that the key used for signing in stays out of the log, as well as the newly made
  // ones.
  const std::string authKey = json::parse(testutil::ReadAll(tmp_.path() / "creds.json"))["private_key"];
  int n = 0;
  for (const std::string logFormat : {"text", "json"}) {
    for (const KindCase& k : kinds()) {
      const std::string& format = k.formats.front();
      SCOPED_TRACE(k.kind + " logged as " + logFormat);
      const std::string name = fmt::format("debug-{}", ++n);
      std::vector<std::string> args = createArgs(k, name, format);
      args.insert(args.end(), {"--owning-team", "Platform", "--no-prompts", "--log-level", "debug", "--log-format",
                               logFormat});
      Outcome o = zelctl(args);
      ASSERT_EQ(o.status, 0) << o.err;
      EXPECT_THAT(o.err, HasSubstr("Creating new Zelkor service account"));
      std::vector<std::string> secrets = expectCredentials(k, name, format, o.out);
      // The credentials each run printed are joined by the API key it was given, and none may
      // occur in its log.
      secrets.push_back(kAPIKey);
      for (const std::string& secret : secrets) EXPECT_THAT(o.err, Not(HasSubstr(secret)));
      EXPECT_THAT(o.err, Not(HasSubstr("PRIVATE KEY")));
    }
    // The agent as a service account: neither its key nor its token shows.
    Outcome agent = zelctl({"iam", "sa", "agent", "create", fmt::format("debug-agent-{}", ++n), "--owning-team",
                            "Platform", "--auth.key-file", "creds.json", "--log-level", "debug", "--log-format",
                            logFormat},
                           std::nullopt, false);
    ASSERT_EQ(agent.status, 0) << agent.err;
    EXPECT_THAT(agent.err, HasSubstr("http request"));
    // Part of the key is searched for, because a log may escape line feeds and a match on the
    // whole PEM would then miss it. With an EC header of 31 characters including the line feed,
    // characters 40 to 79 lie inside the first 64-character base64 line.
    EXPECT_THAT(agent.err, Not(HasSubstr(authKey.substr(40, 40))));
    EXPECT_THAT(agent.err, Not(HasSubstr(json::parse(agent.out)["private_key"].get<std::string>().substr(40, 40))));
    // Includes the tokens of earlier rounds, since the fake keeps them all.
    for (const std::string& token : fake_->IssuedTokens()) EXPECT_THAT(agent.err, Not(HasSubstr(token)));
  }
}

// A person in tmux names a team that does not exist and creates it.
TEST_F(IamCreate, APersonInTmuxCreatesTheOwningTeam) {
  if (!testutil::TmuxSession::Available()) GTEST_SKIP() << "tmux is not installed";
  const fs::path out = tmp_.path() / "registry.json";
  // As in the terminal test, the shell redirects only the credentials. No --scopes is given, so
  // the run also shows which scope a registry account gets without it.
  testutil::TmuxSession tmux({"/bin/sh", "-c", "out=$1; shift; exec \"$@\" > \"$out\"; ", "sh", out.string(),
                              ZELCTL_BINARY, "iam", "sa", "reg", "create", "pull", "--owning-team", "Infrastructure",
                              "--api-url", fake_->URL(), "--api-key", kAPIKey},
                             {}, 160, 24);
  ASSERT_TRUE(tmux.WaitForText("The selected team does not exist.")) << tmux.Screen();
  EXPECT_THAT(tmux.Screen(), HasSubstr("Infrastructure"));  // the placeholder
  // Differs from the name on the command line, which is offered as the placeholder, so the team
  // check below can tell typed text from an accepted suggestion.
  tmux.Type("Infra");
  tmux.Keys({"Enter"});
  ASSERT_TRUE(tmux.WaitForText("Service account was created successfully")) << tmux.Screen();
  const std::string screen = tmux.Screen();
  EXPECT_THAT(screen, HasSubstr("Creating a new team"));
  EXPECT_THAT(screen, HasSubstr("scopes=[cert-manager-components]"));
  auto teams = fake_->Teams();
  ASSERT_EQ(teams.back().name, "Infra");
  // The newest team's ID must be the owner, which shows that the team was created first and its ID
  // then used for the account.
  EXPECT_EQ(lastCreateBody()["owner"], teams.back().id);
  const json credentials = json::parse(testutil::ReadAll(out));
  EXPECT_EQ(credentials["client_id"], lastAccountID());
  EXPECT_THAT(screen, Not(HasSubstr(credentials["password"].get<std::string>())));
}

}  // namespace
}  // namespace zelctl::test

#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <nlohmann/json.hpp>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "pkg/settings/settings.hpp"
#include "platform/crypto/digest.hpp"
#include "test/harness.hpp"
#include "testing/fakedownloadsite/fakedownloadsite.hpp"
#include "testing/fakedownloadsite/release.hpp"
#include "testing/gpgkey/gpgkey.hpp"
#include "testing/pty/pty.hpp"
#include "testing/pty/tmux.hpp"
#include "testing/zipwriter/zipwriter.hpp"

// `zelctl update` end to end: a copy of the test build (its download site
// and signing key from the environment) in a scratch directory, updated from
// the fake download site with releases made by scripts/release.
namespace zelctl::test {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::Not;
using testutil::FakeDownloadSite;
using testutil::GpgKey;

std::string sha256Hex(const std::string& data) { return platform::crypto::HexEncode(*platform::crypto::Sha256(data)); }

// Whether got holds the bytes of want; if not, how the two differ: their
// sizes and the first byte that does not match.
::testing::AssertionResult sameBytes(const std::string& got, const std::string& want) {
  if (got == want) return ::testing::AssertionSuccess();
  const auto at = static_cast<std::size_t>(std::mismatch(got.begin(), got.end(), want.begin(), want.end()).first -
                                           got.begin());
  auto byte = [at](const std::string& s) {
    if (at >= s.size()) return std::string("the end");
    char hex[8];
    std::snprintf(hex, sizeof hex, "0x%02x", static_cast<unsigned char>(s[at]));
    return std::string(hex);
  };
  return ::testing::AssertionFailure() << got.size() << " bytes where there were " << want.size()
                                       << "; the first difference at offset " << at << ": " << byte(got)
                                       << " where there was " << byte(want);
}

std::vector<std::string> namesIn(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// One signing key and one good release (of the product binary as 1.15.0)
// for the whole suite; each test serves its own copy of the release.
class UpdateTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    key_ = new GpgKey();
    other_ = new GpgKey(GpgKey::Signer::Primary, "someone else <else@zelctl.invalid>");
    release_ = new TempDir();
    testutil::MakeRelease(*key_, ZELCTL_RELEASE_PAYLOAD, "1.15.0", release_->path());
  }
  static void TearDownTestSuite() {
    delete release_;
    delete other_;
    delete key_;
  }

  void SetUp() override {
    fs::copy(release_->path(), siteDir_.path(), fs::copy_options::recursive);
    site_ = std::make_unique<FakeDownloadSite>(siteDir_.path());
    // Others may read and run what is installed (the permission test runs it
    // as another user).
    fs::permissions(installDir_.path(), fs::perms(0755));
    fs::copy_file(ZELCTL_TESTSITE_INSTALLED, installed());
    fs::permissions(installed(), fs::perms(0755));
    before_ = testutil::ReadAll(installed());
  }

  fs::path installed() const { return installDir_.path() / "zelctl"; }
  std::map<std::string, std::string> env() const {
    return {{"ZELCTL_TEST_DOWNLOAD_URL", site_->URL()}, {"ZELCTL_TEST_RELEASE_KEY", key_->ArmoredPublicKey()}};
  }

  // Runs the installed copy (or another program of the directory).
  Outcome run(std::vector<std::string> args, const std::string& program = "zelctl",
              std::vector<std::string> wrapper = {}) {
    platform::process::Command cmd;
    std::vector<std::string> argv = wrapper;
    argv.push_back((installDir_.path() / program).string());
    argv.insert(argv.end(), args.begin(), args.end());
    cmd.program = argv.front();
    cmd.args.assign(argv.begin() + 1, argv.end());
    cmd.inherit_env = false;
    cmd.env = env();
    cmd.env["PATH"] = "/usr/bin:/bin";
    cmd.env["no_proxy"] = "127.0.0.1";
    cmd.dir = installDir_.path().string();
    return RunCommand(cmd);
  }

  void expectUntouched(const std::string& what) {
    EXPECT_TRUE(sameBytes(testutil::ReadAll(installed()), before_)) << what << ": the installed file changed";
    EXPECT_EQ(namesIn(installDir_.path()), std::vector<std::string>{"zelctl"}) << what;
  }

  static GpgKey* key_;
  static GpgKey* other_;
  static TempDir* release_;
  TempDir siteDir_;
  TempDir installDir_;
  std::unique_ptr<FakeDownloadSite> site_;
  std::string before_;
};

GpgKey* UpdateTest::key_ = nullptr;
GpgKey* UpdateTest::other_ = nullptr;
TempDir* UpdateTest::release_ = nullptr;

TEST_F(UpdateTest, AGoodReleaseReplacesTheInstalledProgram) {
  Outcome o = run({"update", "--no-prompts"});
  ASSERT_EQ(o.status, 0) << o.err;
  EXPECT_EQ(o.out, "");
  EXPECT_EQ(o.err,
            "Checking for updates...\n"
            "A newer version (1.15.0) of the Zelkor CLI is available\n"
            "Updating the Zelkor CLI from version 1.14.1 to 1.15.0...\n"
            "Fetching verified release...\n"
            "Successfully updated the Zelkor CLI to version 1.15.0\n");
  EXPECT_EQ(testutil::ReadAll(installed()), testutil::ReadAll(ZELCTL_RELEASE_PAYLOAD));
  EXPECT_EQ(fs::status(installed()).permissions(), fs::perms(0755));
  EXPECT_EQ(namesIn(installDir_.path()), std::vector<std::string>{"zelctl"});
  // The new program runs.
  Outcome version = run({"version"});
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.err, "1.14.1\n");
  EXPECT_EQ(site_->Requests(),
            (std::vector<std::string>{"/zelctl/versions.json", "/zelctl/latest/zelctl-linux-amd64.zip",
                                      "/zelctl/latest/zelctl-SHA256SUMS", "/zelctl/latest/zelctl-linux-amd64.zip.sig"}));
}

TEST_F(UpdateTest, QuietWithoutPromptsAndLogs) {
  Outcome o = run({"update", "--no-prompts", "--log-format", "none"});
  EXPECT_EQ(o.status, 0);
  EXPECT_EQ(o.out, "");
  EXPECT_EQ(o.err, "");
  EXPECT_EQ(testutil::ReadAll(installed()), testutil::ReadAll(ZELCTL_RELEASE_PAYLOAD));
}

TEST_F(UpdateTest, NoNewerReleaseMeansNoDownload) {
  for (const char* tag : {"1.14.1", "v1.14.0", "1.14.1-rc.2"}) {
    testutil::SetLatestTag(siteDir_.path(), tag);
    // Without --no-prompts as well: there is nothing to ask.
    for (std::vector<std::string> args : {std::vector<std::string>{"update", "--no-prompts"}, {"update"}}) {
      Outcome o = run(args);
      EXPECT_EQ(o.status, 0) << tag;
      EXPECT_EQ(o.err, "Checking for updates...\nZelkor CLI is up to date\n") << tag;
    }
  }
  EXPECT_THAT(site_->Requests(), ::testing::Each(std::string("/zelctl/versions.json")));
  expectUntouched("up to date");
}

// Under automation there is no terminal to answer on: the question ends
// with the input, and the error says how to do without it.
TEST_F(UpdateTest, WithoutATerminalTheQuestionSaysHowToAvoidIt) {
  Outcome o = run({"update"});
  EXPECT_EQ(o.status, 1);
  EXPECT_THAT(o.err, HasSubstr("failed to read prompt value, please try again: the input ended before an answer was "
                               "given; run with --no-prompts to answer from flags\n"));
  expectUntouched("no answer");
}

TEST_F(UpdateTest, ANewerPreReleaseIsOffered) {
  testutil::SetLatestTag(siteDir_.path(), "1.15.0-rc.1");
  Outcome o = run({"update", "--no-prompts"});
  ASSERT_EQ(o.status, 0) << o.err;
  EXPECT_THAT(o.err, HasSubstr("Successfully updated the Zelkor CLI to version 1.15.0-rc.1\n"));
}

// Every spoiled release fails with its own text and leaves the installed
// program as it was, byte for byte.
TEST_F(UpdateTest, BadReleasesAreRefused) {
  const fs::path root = siteDir_.path();
  const std::string payload = testutil::ReadAll(ZELCTL_RELEASE_PAYLOAD);
  const std::string archive = testutil::ReadSiteFile(root, testutil::kLatestArchive);
  const std::string digest = sha256Hex(archive);
  std::string upper = digest;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  std::string tampered = archive;
  tampered[tampered.size() / 2] ^= 0x01;
  const std::string good = "\"latest\"";

  struct Case {
    const char* name;
    std::function<void()> spoil;
    std::string error;
  } cases[] = {
      {"wrong checksum",
       [&] { testutil::WriteSiteFile(root, testutil::kLatestChecksums, sha256Hex("x") + "  zelctl-linux-amd64.zip\n"); },
       "checksum verification failed"},
      {"upper-case digest",
       [&] { testutil::WriteSiteFile(root, testutil::kLatestChecksums, upper + "  zelctl-linux-amd64.zip\n"); },
       "checksum verification failed"},
      {"binary-mode checksum line",
       [&] { testutil::WriteSiteFile(root, testutil::kLatestChecksums, digest + " *zelctl-linux-amd64.zip\n"); },
       "checksum verification failed"},
      {"archive signed by another key",
       [&] { testutil::WriteSiteFile(root, testutil::kLatestArchiveSignature, other_->Sign(archive)); },
       "could not verify the release archive signature: failed to verify detached signature: signature made by "
       "unknown key"},
      {"tampered archive",
       [&] {
         testutil::WriteSiteFile(root, testutil::kLatestArchive, tampered);
         testutil::WriteSiteFile(root, testutil::kLatestChecksums, sha256Hex(tampered) + "  zelctl-linux-amd64.zip\n");
       },
       "could not verify the release archive signature: failed to verify detached signature: invalid signature"},
      {"armored archive signature",
       [&] { testutil::WriteSiteFile(root, testutil::kLatestArchiveSignature, key_->Sign(archive, true)); },
       "could not verify the release archive signature: failed to verify detached signature: the signature is "
       "ASCII-armored; only a binary signature is accepted"},
      {"no binary signature in the archive",
       [&] { testutil::ReplaceLatestArchive(root, testutil::MakeZip({{"zelctl", payload}}), *key_); },
       "could not open the binary signature file in the release archive, for release " + good +
           ": open zelctl.sig: file does not exist"},
      {"no binary in the archive",
       [&] { testutil::ReplaceLatestArchive(root, testutil::MakeZip({{"zelctl.sig", key_->Sign(payload)}}), *key_); },
       "could not open the binary file in the release archive, for release " + good +
           ": open zelctl: file does not exist"},
      {"binary signed by another key",
       [&] {
         testutil::ReplaceLatestArchive(
             root, testutil::MakeZip({{"zelctl", payload}, {"zelctl.sig", other_->Sign(payload)}}), *key_);
       },
       "could not verify the binary signature: failed to verify detached signature: signature made by unknown key"},
      {"archive no zip", [&] { testutil::ReplaceLatestArchive(root, "not a zip archive", *key_); },
       "could not parse the release archive as a zip file, for release " + good + ": zip: not a valid zip file"},
      {"no version index", [&] { site_->Answer("/zelctl/versions.json", 404); },
       "could not find the latest available version of the Zelkor CLI: failed to fetch the target tag"},
      {"no archive", [&] { site_->Answer("/zelctl/latest/zelctl-linux-amd64.zip", 404); },
       "could not fetch the release archive for " + good + ": failed to fetch the target release"},
      {"no checksum list", [&] { site_->Answer("/zelctl/latest/zelctl-SHA256SUMS", 404); },
       "failed to fetch the target release checksum"},
      {"no archive signature", [&] { site_->Answer("/zelctl/latest/zelctl-linux-amd64.zip.sig", 404); },
       "could not fetch the release archive signature for " + good + ": failed to fetch the target release signature"},
  };
  for (const Case& c : cases) {
    fs::remove_all(root);
    fs::copy(release_->path(), root, fs::copy_options::recursive);
    site_ = std::make_unique<FakeDownloadSite>(root);
    c.spoil();
    Outcome o = run({"update", "--no-prompts", "--log-format", "json"});
    EXPECT_EQ(o.status, 1) << c.name;
    nlohmann::json last = nlohmann::json::parse(o.err.substr(o.err.rfind('{')));
    EXPECT_EQ(last["level"], "ERROR") << c.name;
    EXPECT_EQ(last["msg"], c.error) << c.name;
    expectUntouched(c.name);
  }
}

TEST_F(UpdateTest, AnUnwritableDirectoryFailsBeforeTheVersionCheck) {
  // Root writes anywhere: the program then runs as nobody.
  std::vector<std::string> wrapper;
  if (::geteuid() == 0) wrapper = {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "--"};
  fs::permissions(installDir_.path(), fs::perms(0555));
  testutil::SetLatestTag(siteDir_.path(), "1.14.1");  // even when up to date
  Outcome o = run({"update", "--no-prompts"}, "zelctl", wrapper);
  fs::permissions(installDir_.path(), fs::perms(0755));
  EXPECT_EQ(o.status, 1);
  EXPECT_THAT(o.err, HasSubstr("current user does not have enough permissions to update the binary, try "
                               "escalating the permissions\n"));
  EXPECT_TRUE(site_->Requests().empty());
  expectUntouched("unwritable");
}

TEST_F(UpdateTest, AnExistingProbeFileIsLeftAlone) {
  std::ofstream(installDir_.path() / ".test") << "not the probe's";
  fs::permissions(installDir_.path() / ".test", fs::perms(0600));
  Outcome o = run({"update", "--no-prompts"});
  ASSERT_EQ(o.status, 0) << o.err;
  EXPECT_EQ(testutil::ReadAll(installDir_.path() / ".test"), "not the probe's");
  EXPECT_EQ(fs::status(installDir_.path() / ".test").permissions(), fs::perms(0600));
  EXPECT_EQ(testutil::ReadAll(installed()), testutil::ReadAll(ZELCTL_RELEASE_PAYLOAD));
}

// The file replaced is always the one named zelctl beside the running
// program, whatever that is called.
TEST_F(UpdateTest, ARenamedProgramWithoutAZelctlBesideIt) {
  fs::rename(installed(), installDir_.path() / "zelctl-renamed");
  Outcome o = run({"update", "--no-prompts", "--log-format", "json"}, "zelctl-renamed");
  EXPECT_EQ(o.status, 1);
  const std::string d = installDir_.path().string();
  EXPECT_THAT(o.err, HasSubstr("\"msg\":\"rename " + d + "/zelctl " + d + "/.zelctl.old: no such file or directory\""));
  EXPECT_EQ(testutil::ReadAll(installDir_.path() / ".zelctl.new"), testutil::ReadAll(ZELCTL_RELEASE_PAYLOAD));
  EXPECT_EQ(testutil::ReadAll(installDir_.path() / "zelctl-renamed"), before_);
}

TEST_F(UpdateTest, InterruptedDownloadWithoutPrompts) {
  site_->NeverAnswer("/zelctl/latest/zelctl-linux-amd64.zip");
  testutil::PtyProcess p({installed().string(), "update", "--no-prompts"},
                         {"ZELCTL_TEST_DOWNLOAD_URL=" + site_->URL(), "ZELCTL_TEST_RELEASE_KEY=" + key_->ArmoredPublicKey(),
                          "PATH=/usr/bin:/bin", "no_proxy=127.0.0.1", "TERM=xterm"});
  ASSERT_TRUE(p.WaitFor("Fetching verified release..."));
  p.Signal(SIGINT);
  EXPECT_EQ(p.Wait(), 1);
  EXPECT_THAT(p.Output(), HasSubstr("could not fetch the release archive for \"latest\": Get \"" + site_->URL() +
                                    "/zelctl/latest/zelctl-linux-amd64.zip\": context canceled"));
  expectUntouched("interrupted");
}

// Waiting for another update's lock ends as soon as the user asks: each way
// of asking ends the wait with the interrupt's message, and nothing is
// replaced, also when the other update lets go just after.
TEST_F(UpdateTest, AnInterruptEndsTheWaitForAnotherUpdate) {
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
    SCOPED_TRACE(sigabbrev_np(sig));
    // The other update, holding the lock.
    const fs::path lockFile = installDir_.path() / ".zelctl.lock";
    const int other = ::open(lockFile.c_str(), O_RDONLY | O_CREAT | O_CLOEXEC, 0644);
    ASSERT_GE(other, 0);
    ASSERT_EQ(::flock(other, LOCK_EX), 0);
    const int watch = ::inotify_init1(IN_CLOEXEC);
    ASSERT_GE(::inotify_add_watch(watch, lockFile.c_str(), IN_OPEN), 0);

    testutil::PtyProcess p(
        {installed().string(), "update", "--no-prompts"},
        {"ZELCTL_TEST_DOWNLOAD_URL=" + site_->URL(), "ZELCTL_TEST_RELEASE_KEY=" + key_->ArmoredPublicKey(),
         "PATH=/usr/bin:/bin", "no_proxy=127.0.0.1", "TERM=xterm"});
    // Its first try at the lock opens the file; then it waits.
    char event[sizeof(inotify_event) + NAME_MAX + 1];
    ASSERT_GT(::read(watch, event, sizeof event), 0);
    ::close(watch);
    std::this_thread::sleep_for(std::chrono::seconds(1));
    const auto asked = std::chrono::steady_clock::now();
    p.Signal(sig);
    const int status = p.Wait(std::chrono::seconds(20));
    const auto took = std::chrono::steady_clock::now() - asked;
    ::close(other);  // the other update lets go
    EXPECT_EQ(status, 1) << p.Output();
    EXPECT_THAT(p.Output(), HasSubstr("context canceled"));
    EXPECT_THAT(p.Output(), Not(HasSubstr("another update is in progress")));
    // A generous guard: the wait it must cut short lasts 10 s.
    EXPECT_LT(took, std::chrono::seconds(5));
    fs::remove(lockFile);
    expectUntouched(sigabbrev_np(sig));
  }
}

// On a terminal the versions in the log lines are cyan: the program's own
// colours reach it, though no colour of a text from elsewhere does.
TEST_F(UpdateTest, OnATerminalTheVersionsAreCyan) {
  testutil::PtyProcess p(
      {installed().string(), "update", "--no-prompts"},
      {"ZELCTL_TEST_DOWNLOAD_URL=" + site_->URL(), "ZELCTL_TEST_RELEASE_KEY=" + key_->ArmoredPublicKey(),
       "PATH=/usr/bin:/bin", "no_proxy=127.0.0.1", "TERM=xterm"});
  ASSERT_EQ(p.Wait(std::chrono::seconds(20)), 0) << p.Output();
  EXPECT_EQ(p.Output(),
            "Checking for updates...\r\n"
            "A newer version (\x1b[36m1.15.0\x1b[0m) of the Zelkor CLI is available\r\n"
            "Updating the Zelkor CLI from version \x1b[36m1.14.1\x1b[0m to \x1b[36m1.15.0\x1b[0m...\r\n"
            "Fetching verified release...\r\n"
            "Successfully updated the Zelkor CLI to version \x1b[36m1.15.0\x1b[0m\r\n");
}

// Updates started at once take turns at the replacement: each succeeds, and
// the directory ends with the new program alone.
TEST_F(UpdateTest, UpdatesAtOnceTakeTurns) {
  constexpr int kRuns = 12;
  std::vector<std::future<Outcome>> runs;
  for (int i = 0; i < kRuns; ++i) {
    runs.push_back(std::async(std::launch::async, [this] { return run({"update", "--no-prompts"}); }));
  }
  for (int i = 0; i < kRuns; ++i) {
    Outcome o = runs[i].get();
    EXPECT_EQ(o.status, 0) << "run " << i << ": " << o.err;
    EXPECT_THAT(o.err, HasSubstr("Successfully updated the Zelkor CLI to version 1.15.0")) << "run " << i;
  }
  EXPECT_TRUE(sameBytes(testutil::ReadAll(installed()), testutil::ReadAll(ZELCTL_RELEASE_PAYLOAD)));
  EXPECT_EQ(fs::status(installed()).permissions(), fs::perms(0755));
  EXPECT_EQ(namesIn(installDir_.path()), std::vector<std::string>{"zelctl"});
}

// The questions, as a person answers them in a terminal.
class UpdatePromptTest : public UpdateTest {
 protected:
  void SetUp() override {
    if (!testutil::TmuxSession::Available()) GTEST_SKIP() << "tmux is not installed";
    UpdateTest::SetUp();
  }
  // The shell says how zelctl ended, and whether the terminal's settings
  // (as stty prints them) came back.
  std::unique_ptr<testutil::TmuxSession> start(int width = 120, int height = 24) {
    auto e = env();
    e["no_proxy"] = "127.0.0.1";
    e["TERM"] = "xterm-256color";
    return std::make_unique<testutil::TmuxSession>(
        std::vector<std::string>{"/bin/sh", "-c",
                                 "cd " + installDir_.path().string() +
                                     " && before=$(stty -g) && ./zelctl update; status=$?; t=same; "
                                     "[ \"$before\" = \"$(stty -g)\" ] || t=changed; echo exit=$status terminal $t"},
        e, width, height);
  }
  static constexpr char kQuestion[] =
      "Your current Zelkor CLI version is 1.14.1, and the latest available version is 1.15.0.";
};

TEST_F(UpdatePromptTest, Answers) {
  struct Case {
    const char* name;
    std::vector<std::string> keys;
    std::string shown;  // on the screen at the end
    bool updated;
    int status = 0;
  } cases[] = {
      {"no", {"n", "Enter"}, "exit=0", false},
      {"enter means yes", {"Enter"}, "Successfully updated the Zelkor CLI to version 1.15.0", true},
      {"escape", {"Escape"}, "failed to read prompt value, please try again: received termination signal", false, 1},
      // Ctrl+\ stops a command as Ctrl+C does, also at a question, where the
      // terminal sends it as a key.
      {"ctrl+\\", {"C-\\"}, "failed to read prompt value, please try again: received termination signal", false, 1},
  };
  for (const Case& c : cases) {
    fs::copy_file(ZELCTL_TESTSITE_INSTALLED, installed(), fs::copy_options::overwrite_existing);
    auto session = start();
    ASSERT_TRUE(session->WaitForText(kQuestion)) << c.name << "\n" << session->Screen();
    EXPECT_THAT(session->Screen(), HasSubstr("Before updating, please review the release notes at:  https://"));
    session->Keys(c.keys);
    ASSERT_TRUE(session->WaitForText("exit=")) << c.name << "\n" << session->Screen();
    const std::string screen = session->Screen();
    EXPECT_THAT(screen, HasSubstr(c.shown)) << c.name << "\n" << screen;
    EXPECT_THAT(screen, HasSubstr("exit=" + std::to_string(c.status) + " terminal same")) << c.name;
    if (c.updated) {
      EXPECT_THAT(screen, HasSubstr("Updating the Zelkor CLI from version 1.14.1 to 1.15.0..."));
      EXPECT_EQ(testutil::ReadAll(installed()), testutil::ReadAll(ZELCTL_RELEASE_PAYLOAD)) << c.name;
    } else {
      expectUntouched(c.name);
    }
  }
}

// The screen without blanks and line breaks: a text wrapped over several
// rows is found whole in it.
std::string squeezed(std::string s) {
  std::erase_if(s, [](char c) { return c == ' ' || c == '\n'; });
  return s;
}

// At three window sizes: the question, with the release notes' address,
// wraps at the window's width and stays whole; the record logged while the
// step runs stays above the step's final line, and no frame of the spinner
// is left behind.
TEST_F(UpdatePromptTest, AtThreeSizesEverythingStaysWhole) {
  const std::string question =
      squeezed(std::string(kQuestion) + "Before updating, please review the release notes at:  " +
               std::string(settings::ReleaseNotesUrl()) + "Do you want to continue? (Y/n):");
  const std::string fetching = squeezed("Fetching verified release...");
  const std::string updated = squeezed("\u2705    Updating the Zelkor CLI from version 1.14.1 to 1.15.0...");
  const std::string success = squeezed("Successfully updated the Zelkor CLI to version 1.15.0");
  for (const auto& [width, height] : {std::pair{40, 30}, {80, 24}, {200, 50}}) {
    const std::string at = std::to_string(width) + "x" + std::to_string(height);
    fs::copy_file(ZELCTL_TESTSITE_INSTALLED, installed(), fs::copy_options::overwrite_existing);
    auto session = start(width, height);
    ASSERT_TRUE(
        session->WaitForScreen([&](const std::string& s) { return squeezed(s).find(question) != std::string::npos; }))
        << at << "\n" << session->Screen();
    if (width == 200) {
      // Narrowed while it asks: laid out again, once, whole.
      session->Resize(40, height);
      ASSERT_TRUE(session->WaitForScreen([&](const std::string& s) {
        return s.find("1.15.0.\nBefore") != std::string::npos && squeezed(s).find(question) != std::string::npos;
      })) << at << "\n" << session->Screen();
      const std::string narrowed = session->Screen();
      EXPECT_EQ(narrowed.find("Do you want to continue?", narrowed.find("Do you want to continue?") + 1),
                std::string::npos)
          << narrowed;
    }
    session->Keys({"Enter"});
    ASSERT_TRUE(session->WaitForText("exit=0 terminal same")) << at << "\n" << session->Screen();
    const std::string screen = squeezed(session->Screen());
    EXPECT_NE(screen.find(question), std::string::npos) << at << "\n" << session->Screen();
    ASSERT_NE(screen.find(fetching), std::string::npos) << at << "\n" << session->Screen();
    EXPECT_LT(screen.find(question), screen.find(fetching)) << at << "\n" << session->Screen();
    EXPECT_LT(screen.find(fetching), screen.find(updated)) << at << "\n" << session->Screen();
    EXPECT_LT(screen.find(updated), screen.find(success)) << at << "\n" << session->Screen();
    EXPECT_EQ(screen.find("\U0001F532"), std::string::npos) << at << ": a frame was left\n" << session->Screen();
    EXPECT_EQ(testutil::ReadAll(installed()), testutil::ReadAll(ZELCTL_RELEASE_PAYLOAD)) << at;
  }
}

// Ctrl+C typed while the step waits for the download: the key byte goes
// through the terminal's line discipline, which interrupts the program.
TEST_F(UpdatePromptTest, InterruptDuringTheDownloadEndsTheStepAtOnce) {
  site_->NeverAnswer("/zelctl/latest/zelctl-linux-amd64.zip");
  testutil::PtyProcess p({installed().string(), "update"},
                         {"ZELCTL_TEST_DOWNLOAD_URL=" + site_->URL(), "ZELCTL_TEST_RELEASE_KEY=" + key_->ArmoredPublicKey(),
                          "PATH=/usr/bin:/bin", "no_proxy=127.0.0.1", "TERM=xterm-256color"});
  ASSERT_TRUE(p.WaitFor("Do you want to continue? (Y/n):")) << p.Output();
  p.Send("y\r");
  ASSERT_TRUE(p.WaitFor("Updating the Zelkor CLI from version")) << p.Output();
  p.Send("\x03");
  EXPECT_EQ(p.Wait(), 1) << p.Output();
  EXPECT_THAT(p.Output(), HasSubstr("program was killed"));
  EXPECT_TRUE(testutil::SameAttributes(p.Attributes(), p.Initial()));
  expectUntouched("interrupted step");
}

}  // namespace
}  // namespace zelctl::test

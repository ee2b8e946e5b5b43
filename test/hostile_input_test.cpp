// Inputs an attacker or a careless script might give: each run ends soon
// with exit 1 and a clear message (or succeeds), never waits, never aborts,
// and leaves no temporary file behind. The peak memory of the largest of
// them is measured by bench/hostile.

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "test/harness.hpp"
#include "test/hostile_inputs.hpp"

namespace zelctl::test {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::Not;

// Includes a component, because generating without one is an error of its own.
const std::vector<std::string> kGenerate = {"components", "kubernetes", "manifest", "generate", "--cert-manager"};
// Ends with --file, so the first word appended must be the path of the document.
const std::vector<std::string> kSync = {"components", "kubernetes", "manifest", "tool", "sync", "--file"};

std::vector<std::string> with(std::vector<std::string> head, const std::vector<std::string>& tail) {
  head.insert(head.end(), tail.begin(), tail.end());
  return head;
}

struct Case {
  std::string name;
  // May be empty (nullptr in the tables) when a case needs no input files; run then skips it.
  std::function<void(const fs::path& dir)> setup;  // writes the inputs into the working directory
  std::vector<std::string> args;
  std::map<std::string, std::string> env;
  int status;
  std::vector<std::string> errHas;  // texts standard error must hold
};

// Runs in a working directory of its own with the fake helm first on PATH
// and a TMPDIR that must be empty afterwards.
class HostileInputTest : public ::testing::Test {
 protected:
  // Inputs, temporary files and the fake helm's state get separate directories, so whatever is
  // found in tmp afterwards was left by the run itself. The working directory holds just what
  // setup wrote.
  Outcome run(const Case& c) {
    TempDir dir;
    fs::create_directories(dir.path() / "work");
    fs::create_directories(dir.path() / "tmp");
    fs::create_directories(dir.path() / "state");
    if (c.setup) c.setup(dir.path() / "work");
    std::map<std::string, std::string> env = {{"PATH", std::string(FAKE_HELM_DIR) + ":" + std::getenv("PATH")},
                                              {"TMPDIR", (dir.path() / "tmp").string()},
                                              {"FAKE_HELM_STATE", (dir.path() / "state").string()}};
    // The case's own variables come last and win over those above; the tables use them to make the
    // fake helm slow or failing.
    for (const auto& [k, v] : c.env) env[k] = v;
    Invocation inv{c.args, env, (dir.path() / "work").string(), {}};
    // If the time runs out RunZelctl throws, which ends the whole test: the later cases in its
    // table are not run.
    inv.kill_after = std::chrono::seconds(30);
    Outcome o = RunZelctl(inv);
    // ADD_FAILURE is not fatal, so each leftover file is listed and the caller can still check the
    // outcome.
    for (const auto& e : fs::directory_iterator(dir.path() / "tmp")) ADD_FAILURE() << c.name << " left " << e.path();
    return o;
  }
};

// Opening a FIFO for reading normally blocks until somebody opens it for writing, and nobody does
// here. A program that opened it without care would hang until the watchdog ends it.
void fifo(const fs::path& path) { ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0) << path; }

// Growing the file adds zeros without writing them, so on file systems with sparse files a
// gigabyte takes almost no space. The start is a proper toleration list; the size alone is what
// should be refused. 1 << 30 is 1073741824 bytes against a limit of 1048576.
void sparse(const fs::path& path, std::uintmax_t size) {
  WriteText(path, "- operator: Exists\n");
  fs::resize_file(path, size);
}

TEST_F(HostileInputTest, FilesThatAreNotRegularOrTooLarge) {
  const std::string notRegular = ": not a regular file";
  // There is an entry for each kind of file the commands take, since each has its own error
  // prefix. Under apply the message holds the full path, which changes with the temporary
  // directory, so those texts are split into a part before it and a part after it.
  const std::vector<Case> cases = {
      {"FIFO tolerations", [](const fs::path& d) { fifo(d / "t"); }, with(kGenerate, {"--global-tolerations-file", "t"}),
       {}, 1, {"failed to read global tolerations from t: open t" + notRegular}},
      {"FIFO affinities", [](const fs::path& d) { fifo(d / "a"); }, with(kGenerate, {"--global-affinities-file", "a"}),
       {}, 1, {"failed to read global affinites from a: open a" + notRegular}},
      {"FIFO constraints", [](const fs::path& d) { fifo(d / "c"); },
       with(kGenerate, {"--global-topology-spread-constraints-file", "c"}), {}, 1,
       {"failed to read global topology spread constraints from c: open c" + notRegular}},
      {"FIFO extra objects", [](const fs::path& d) { fifo(d / "x"); },
       with(kGenerate, {"--istio-csr", "--istio-csr-extra-objects-file", "x"}), {}, 1,
       {"failed to read extra objects file: open x" + notRegular}},
      {"FIFO engine document", [](const fs::path& d) { fifo(d / "m"); }, with(kSync, {"m"}), {}, 1,
       {"failed to read document: open m" + notRegular}},
      {"FIFO HA values file", [](const fs::path& d) {
         // The directory exists beforehand with a FIFO under the name the program is about to
         // write, so this case covers an output path and not an input.
         fs::create_directory(d / "ha");
         fifo(d / "ha" / "cert-manager.values.yaml");
       },
       with(kGenerate, {"--ha-values-dir", "ha"}), {}, 1,
       {"failed to write prod values file for component \"cert-manager\": open ha/cert-manager.values.yaml" +
        notRegular}},
      {"FIFO values file under apply", [](const fs::path& d) { fifo(d / "v"); },
       {"components", "kubernetes", "apply", "--cert-manager", "--cert-manager-values-files", "v"}, {}, 1,
       {"release \"cert-manager\": cannot read values file: open ", "/work/v" + notRegular}},
      {"directory as values file under apply", [](const fs::path& d) { fs::create_directory(d / "v"); },
       {"components", "kubernetes", "apply", "--cert-manager", "--cert-manager-values-files", "v"}, {}, 1,
       {"release \"cert-manager\": cannot read values file: read ", "/work/v: is a directory"}},
      {"FIFO .env", [](const fs::path& d) { fifo(d / ".env"); }, {"version"}, {}, 0, {"1.14.1"}},
      {"/dev/zero", nullptr, with(kGenerate, {"--global-tolerations-file", "/dev/zero"}), {}, 1,
       {"open /dev/zero" + notRegular}},
      {"/dev/zero engine document", nullptr, with(kSync, {"/dev/zero"}), {}, 1, {"open /dev/zero" + notRegular}},
      {"sparse gigabyte", [](const fs::path& d) { sparse(d / "t", std::uintmax_t{1} << 30); },
       with(kGenerate, {"--global-tolerations-file", "t"}), {}, 1,
       {"read t: file is too large (1073741824 bytes; the limit is 1048576)"}},
  };
  for (const Case& c : cases) {
    Outcome o = run(c);
    EXPECT_EQ(o.status, c.status) << c.name << "\n" << o.err;
    for (const std::string& want : c.errHas) EXPECT_THAT(o.err, HasSubstr(want)) << c.name;
  }
}

TEST_F(HostileInputTest, DocumentsThatCostTooMuch) {
  // The two release chains lie on either side of the size limit: 20,000 releases get as far as
  // helm, 100,000 are refused unread. At 300 ms each, 40,000 releases need 12,000 s of helm time,
  // or over 400 at once to end within the 30 s watchdog, so that case passes only if the first
  // failure stops the rest.
  const std::vector<Case> cases = {
      {"alias bomb", [](const fs::path& d) { WriteText(d / "a", AliasBomb()); },
       with(kGenerate, {"--global-affinities-file", "a"}), {}, 1,
       {"failed to parse global affinites from a: failed to parse YAML affinity: yaml: line ",
        ": document expands too far"}},
      {"alias bomb as engine document", [](const fs::path& d) { WriteText(d / "m", AliasBomb()); },
       with(kSync, {"m"}), {}, 1, {"failed to parse m: yaml: line ", ": document expands too far"}},
      {"three megabytes of aliases", [](const fs::path& d) { WriteText(d / "m", AliasFile(3 << 20)); },
       with(kSync, {"m"}), {}, 1, {"read m: file is too large ("}},
      // Thousands of releases run on a bounded pool; the first failure
      // (of a helm that sleeps) stops the rest.
      {"40,000 releases", [](const fs::path& d) { WriteText(d / "m", ManyReleases(40000)); },
       with(kSync, {"m", "--concurrency", "0"}), {{"FAKE_HELM_DELAY_MS", "300"}, {"FAKE_HELM_FAIL_RELEASE", "a000"}}, 1,
       {"failed to upgrade release \"a000\""}},
      {"20,000-release chain", [](const fs::path& d) { WriteText(d / "m", ReleaseChain(20000)); },
       with(kSync, {"m"}), {{"FAKE_HELM_FAIL_RELEASE", "r0"}}, 1, {"failed to upgrade release \"r0\""}},
      {"100,000-release chain", [](const fs::path& d) { WriteText(d / "m", ReleaseChain(100000)); },
       with(kSync, {"m"}), {}, 1, {"read m: file is too large ("}},
  };
  for (const Case& c : cases) {
    Outcome o = run(c);
    // Shortened because the error output can be very long with inputs of this size.
    EXPECT_EQ(o.status, c.status) << c.name << "\n" << o.err.substr(0, 2000);
    for (const std::string& want : c.errHas) EXPECT_THAT(o.err, HasSubstr(want)) << c.name;
  }
}

TEST_F(HostileInputTest, TextsThatAreNotWhatTheySeem) {
  const std::string release = "releases:\n- name: a\n  chart: ./c\n  namespace: ";
  const std::vector<Case> cases = {
      {"empty documents first", [](const fs::path& d) { WriteText(d / "m", "---\n---\nreleases: []\n"); },
       with(kSync, {"m"}), {}, 0, {"No releases to sync"}},
      {"escape sequence in a namespace",
       [&](const fs::path& d) {
         // The release names its chart as ./c, and this case is expected to succeed.
         fs::create_directory(d / "c");
         // The document holds the escapes \e and \a as plain characters; the YAML parser turns
         // them into ESC and BEL. The log must then show them in escaped form again.
         WriteText(d / "m", release + "\"x\\e]0;owned\\a\"\n");
       },
       with(kSync, {"m"}), {}, 0, {"namespace=\"x\\x1b]0;owned\\a\""}},
      {"invalid UTF-8", [&](const fs::path& d) { WriteText(d / "m", release + "caf\xe9\n"); }, with(kSync, {"m"}), {},
       1, {"failed to parse m: yaml: line 4, column 17: invalid UTF-8"}},
      {"binary in a parse error", [](const fs::path& d) { WriteText(d / "m", std::string("a: !!int \"\\0\\e\"\n")); },
       with(kSync, {"m"}), {}, 1, {"failed to parse m: yaml: line 1, column 4: `\\x00\\x1b` is not a valid !!int"}},
      {"release name that is a flag", [](const fs::path& d) { WriteText(d / "m", "releases:\n- {name: --debug, chart: c}\n"); },
       with(kSync, {"m"}), {}, 1, {"m: the release name \"--debug\" begins with \"-\": helm would take it for a flag"}},
      {"chart that is a flag", [](const fs::path& d) { WriteText(d / "m", "releases:\n- {name: a, chart: -x}\n"); },
       with(kSync, {"m"}), {}, 1,
       {"m: release \"a\": the chart \"-x\" begins with \"-\": helm would take it for a flag"}},
      {"chart repository without a host", nullptr, with(kGenerate, {"--custom-chart-repository", "oci://"}), {}, 0,
       {"failed to parse custom chart repository; falling back to default repository",
        "no host was given for custom default chart repository"}},
  };
  // Below, only ESC followed by "]" is ruled out, since the program's own coloured log lines
  // contain ESC followed by "[".
  for (const Case& c : cases) {
    Outcome o = run(c);
    EXPECT_EQ(o.status, c.status) << c.name << "\n" << o.err;
    for (const std::string& want : c.errHas) EXPECT_THAT(o.err, HasSubstr(want)) << c.name;
    // Nothing the input held reaches the terminal raw.
    EXPECT_THAT(o.err, Not(HasSubstr("\x1b]"))) << c.name;
    // Built with a length, because the literal "\0" would become an empty string, which every text
    // contains.
    EXPECT_THAT(o.err, Not(HasSubstr(std::string(1, '\0')))) << c.name;
  }
}

TEST_F(HostileInputTest, ManifestHeaderEscapesTheCommandLine) {
  // The literal is split after \x1b because a hex escape takes in all the hex digits that follow,
  // and the b would become part of it.
  Case c{"escape in an argument", nullptr, with(kGenerate, {"--namespace=a\x1b" "b\ny"}), {}, 0, {}};
  Outcome o = run(c);
  ASSERT_EQ(o.status, 0) << o.err;
  // Takes the text up to the first line break. A raw break from the argument would cut the header
  // short after "a", ESC and "b" and leave "y" outside the comment, as YAML content.
  const std::string header = o.out.substr(0, o.out.find('\n') + 1);
  // The header and the YAML value escape by different rules: ESC is \x1b here and \x1B in the
  // quoted namespace below.
  EXPECT_EQ(header, "# Manifest generated with: zelctl components kubernetes manifest generate --cert-manager "
                    "--namespace=a\\x1bb\\ny\n");
  EXPECT_THAT(o.out, HasSubstr("namespace: \"a\\x1Bb\\ny\"\n"));
}

}  // namespace
}  // namespace zelctl::test

// The examples of README.md, run as a user types them against the fakes.
//
// An example is a ```console block: a line starting with "$ " is a command
// (a line ending in "\" continues it on the next line), and the lines up to
// the next command are what it prints on standard output and standard error
// together, as a terminal shows them. Each command runs with bash in one
// session (the same home directory, control plane, cluster and download
// site, in README order) and must end with status 0; what it prints, with
// terminal escape sequences removed, must equal the README's lines byte for
// byte, except for two placeholders:
//   <uuid>  one identifier in canonical form (36 lower-case hex characters);
//   …       any text within a line or, alone on its line, any number of lines.
// A README cannot show whether the last line ends in a line break, so output
// without one at the end matches too.
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "pkg/settings/settings.hpp"
#include "test/harness.hpp"
#include "testing/fakecontrolplane/fakecontrolplane.hpp"
#include "testing/fakedownloadsite/fakedownloadsite.hpp"
#include "testing/fakedownloadsite/release.hpp"
#include "testing/fakekube/server.hpp"
#include "testing/gpgkey/gpgkey.hpp"

namespace zelctl::test {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kAnything = "…";
constexpr std::string_view kUUID = "<uuid>";

struct Example {
  int line = 0;  // of the command in README.md
  std::string command;
  std::vector<std::string> expected;
};

// The examples of a Markdown text; a ```console block with output before
// its first command is an error, reported as a pseudo-example with line -1.
std::vector<Example> ParseExamples(const std::string& markdown) {
  std::vector<Example> examples;
  std::istringstream in(markdown);
  bool inBlock = false;
  bool haveCommand = false;  // in this block
  bool continued = false;
  int number = 0;
  for (std::string line; std::getline(in, line);) {
    ++number;
    if (!inBlock) {
      inBlock = line == "```console";
      haveCommand = false;
      continue;
    }
    if (line == "```") {
      inBlock = false;
    } else if (continued) {
      examples.back().command += "\n" + line;
      continued = line.ends_with('\\');
    } else if (line.starts_with("$ ")) {
      examples.push_back(Example{number, line.substr(2), {}});
      haveCommand = true;
      continued = line.ends_with('\\');
    } else if (!haveCommand) {
      examples.push_back(Example{-1, "output before any command at line " + std::to_string(number), {}});
    } else {
      examples.back().expected.push_back(line);
    }
  }
  return examples;
}

bool isHex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }

bool isUUID(std::string_view s) {
  if (s.size() != 36) return false;
  for (std::size_t i = 0; i < s.size(); ++i) {
    const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
    if (dash ? s[i] != '-' : !isHex(s[i])) return false;
  }
  return true;
}

// Whether one output line matches one README line with its placeholders.
bool lineMatches(std::string_view pattern, std::string_view text) {
  if (pattern.empty()) return text.empty();
  if (pattern.starts_with(kAnything)) {
    auto rest = pattern.substr(kAnything.size());
    for (std::size_t skip = 0; skip <= text.size(); ++skip) {
      if (lineMatches(rest, text.substr(skip))) return true;
    }
    return false;
  }
  if (pattern.starts_with(kUUID)) {
    return text.size() >= 36 && isUUID(text.substr(0, 36)) &&
           lineMatches(pattern.substr(kUUID.size()), text.substr(36));
  }
  return !text.empty() && pattern[0] == text[0] && lineMatches(pattern.substr(1), text.substr(1));
}

std::vector<std::string> linesOf(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t at = 0;
  while (at < text.size()) {
    auto end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    lines.push_back(text.substr(at, end - at));
    at = end + 1;
  }
  return lines;
}

// Empty when output matches the expected lines; otherwise a line diff
// ("-" the README's line, "+" the program's, " " both), the alignment with
// the fewest differing lines.
std::string Diff(const std::vector<std::string>& expected, const std::string& output) {
  const std::vector<std::string> actual = linesOf(output);
  const std::size_t n = expected.size(), m = actual.size();
  // cost[i][j]: the fewest differing lines between expected[i:] and actual[j:].
  std::vector<std::vector<std::size_t>> cost(n + 1, std::vector<std::size_t>(m + 1, 0));
  for (std::size_t i = n + 1; i-- > 0;) {
    for (std::size_t j = m + 1; j-- > 0;) {
      if (i == n) {
        cost[i][j] = m - j;
      } else if (expected[i] == kAnything) {
        cost[i][j] = j == m ? cost[i + 1][j] : std::min(cost[i + 1][j], cost[i][j + 1]);
      } else {
        std::size_t best = 1 + cost[i + 1][j];
        if (j < m) {
          best = std::min(best, 1 + cost[i][j + 1]);
          if (lineMatches(expected[i], actual[j])) best = std::min(best, cost[i + 1][j + 1]);
        }
        cost[i][j] = best;
      }
    }
  }
  if (cost[0][0] == 0) return "";
  std::string diff;
  std::size_t i = 0, j = 0;
  while (i < n || j < m) {
    if (i < n && expected[i] == kAnything) {
      if (j < m && cost[i][j] == cost[i][j + 1]) {
        diff += "  " + actual[j++] + "\n";
      } else {
        ++i;
      }
    } else if (i < n && j < m && lineMatches(expected[i], actual[j]) && cost[i][j] == cost[i + 1][j + 1]) {
      diff += "  " + actual[j++] + "\n";
      ++i;
    } else if (i < n && cost[i][j] == 1 + cost[i + 1][j]) {
      diff += "- " + expected[i++] + "\n";
    } else {
      diff += "+ " + actual[j++] + "\n";
    }
  }
  return diff;
}

// Output without the terminal's escape sequences (colours, cursor moves).
std::string WithoutEscapes(const std::string& s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '\x1b') {
      out += s[i];
    } else if (i + 1 < s.size() && s[i + 1] == '[') {
      i += 2;
      while (i < s.size() && !(s[i] >= 0x40 && s[i] <= 0x7e)) ++i;
    } else {
      ++i;
    }
  }
  return out;
}

// ---- the placeholders and the diff ----

TEST(ReadmeDiffTest, PlaceholdersStandForWhatVaries) {
  EXPECT_EQ(Diff({"id: <uuid>", "…", "took …s", "end"},
                 "id: 0f8e2c1a-5b3d-4e6f-8a9b-0c1d2e3f4a5b\nline a\nline b\ntook 1.5s\nend\n"),
            "");
  EXPECT_EQ(Diff({"a", "…", "b"}, "a\nb\n"), "");  // … may stand for no line at all
  EXPECT_EQ(Diff({"done"}, "done"), "");           // no line break at the end
  EXPECT_EQ(Diff({}, ""), "");
}

TEST(ReadmeDiffTest, DriftIsShownLineByLine) {
  struct Case {
    std::vector<std::string> expected;
    std::string output;
    std::string diff;
  } cases[] = {
      {{"a", "b", "c"}, "a\nB\nc\n", "  a\n- b\n+ B\n  c\n"},
      {{"a", "c"}, "a\nb\nc\n", "  a\n+ b\n  c\n"},
      {{"a", "b"}, "a\n", "  a\n- b\n"},
      {{"a"}, "a\n\n", "  a\n+ \n"},  // one more empty line is a difference
      {{}, "unexpected\n", "+ unexpected\n"},
      // Not an identifier: upper case, braces, one digit short.
      {{"<uuid>"}, "0F8E2C1A-5B3D-4E6F-8A9B-0C1D2E3F4A5B\n", "- <uuid>\n+ 0F8E2C1A-5B3D-4E6F-8A9B-0C1D2E3F4A5B\n"},
      {{"<uuid>"}, "{0f8e2c1a-5b3d-4e6f-8a9b-0c1d2e3f4a5b}\n", "- <uuid>\n+ {0f8e2c1a-5b3d-4e6f-8a9b-0c1d2e3f4a5b}\n"},
      {{"<uuid>"}, "0f8e2c1a-5b3d-4e6f-8a9b-0c1d2e3f4a5\n", "- <uuid>\n+ 0f8e2c1a-5b3d-4e6f-8a9b-0c1d2e3f4a5\n"},
      // … within a line spans that line only.
      {{"a…", "c"}, "ab\nb\nc\n", "  ab\n+ b\n  c\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(Diff(c.expected, c.output), c.diff) << c.output;
}

TEST(ReadmeDiffTest, ExamplesAreReadFromConsoleBlocksOnly) {
  const std::string markdown =
      "```sh\n$ not an example\n```\n"
      "```console\n$ zelctl version\n1.14.1\n$ echo a \\\n  b\na b\n```\n"
      "```console\nstray\n$ true\n```\n";
  auto examples = ParseExamples(markdown);
  ASSERT_EQ(examples.size(), 4u);
  EXPECT_EQ(examples[0].line, 5);
  EXPECT_EQ(examples[0].command, "zelctl version");
  EXPECT_EQ(examples[0].expected, std::vector<std::string>{"1.14.1"});
  EXPECT_EQ(examples[1].command, "echo a \\\n  b");
  EXPECT_EQ(examples[1].expected, std::vector<std::string>{"a b"});
  EXPECT_EQ(examples[2].line, -1);  // output of no command
  EXPECT_EQ(examples[3].command, "true");
}

TEST(ReadmeDiffTest, EscapeSequencesAreRemoved) {
  EXPECT_EQ(WithoutEscapes("\x1b[91mERR\x1b[0m failed \x1b[2mid=\x1b[0mx\x1b[?25l\n"), "ERR failed id=x\n");
}

// ---- the README itself ----

// A user's machine: zelctl (as built for the test download site) and helm
// on PATH, a kubeconfig in the home directory reaching the fake cluster, the
// API key and address of the fake control plane in the environment, and a
// download site offering 1.15.0. The README's update replaces bin/zelctl
// with that release, as it would the user's program.
class Session {
 public:
  Session() {
    fakecontrolplane::Options options;
    options.audience = std::string(settings::TokenAudienceHost()) + "/v1/oauth/token/serviceaccount";
    controlPlane_ = std::make_unique<fakecontrolplane::Server>(options);
    if (!controlPlane_->Start()) throw std::runtime_error("the fake control plane did not start");
    controlPlane_->AddTeam("Platform");

    fs::create_directories(home() / ".kube");
    std::ofstream(home() / ".kube" / "config") << kube_.Kubeconfig();
    fs::create_directories(root_.path() / "tmp");
    fs::create_directories(root_.path() / "helm");

    testutil::MakeRelease(key_, ZELCTL_RELEASE_PAYLOAD, "1.15.0", root_.path() / "site");
    site_ = std::make_unique<testutil::FakeDownloadSite>(root_.path() / "site");
    fs::create_directories(root_.path() / "bin");
    fs::copy_file(ZELCTL_TESTSITE_INSTALLED, root_.path() / "bin" / "zelctl");
    fs::permissions(root_.path() / "bin" / "zelctl", fs::perms(0755));
  }

  fs::path home() const { return root_.path() / "home"; }

  // Runs command with bash in the home directory: its status and what it
  // printed on both streams, in order.
  Outcome Run(const std::string& command) const {
    platform::process::Command cmd;
    cmd.program = "/bin/bash";
    cmd.args = {"-c", "exec 2>&1\n" + command};
    cmd.inherit_env = false;
    cmd.env = {
        {"PATH", (root_.path() / "bin").string() + ":" + FAKE_HELM_DIR + ":/usr/bin:/bin"},
        {"HOME", home().string()},
        {"TMPDIR", (root_.path() / "tmp").string()},
        {"ZEL_API_URL", controlPlane_->URL()},
        {"ZEL_API_KEY", controlPlane_->options().apiKey},
        {"FAKE_HELM_STATE", (root_.path() / "helm").string()},
        {"ZELCTL_TEST_DOWNLOAD_URL", site_->URL()},
        {"ZELCTL_TEST_RELEASE_KEY", key_.ArmoredPublicKey()},
        // Nothing leaves this machine.
        {"http_proxy", "http://127.0.0.1:9"},
        {"https_proxy", "http://127.0.0.1:9"},
        {"no_proxy", "127.0.0.1"},
    };
    cmd.dir = home().string();
    cmd.stdin_data = "";
    return RunCommand(std::move(cmd));
  }

 private:
  testutil::TempDir root_;
  testutil::GpgKey key_;
  fakekube::Server kube_;
  std::unique_ptr<fakecontrolplane::Server> controlPlane_;
  std::unique_ptr<testutil::FakeDownloadSite> site_;
};

std::string readme() {
  std::ifstream in(README_PATH, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST(ReadmeTest, EveryExampleShowsWhatTheProgramPrints) {
  if (!testutil::GpgKey::Available()) GTEST_SKIP() << "gpg is not installed";
  const auto examples = ParseExamples(readme());
  // Each command group has its examples (a renamed block kind would
  // otherwise leave nothing to check).
  for (std::string group : {"zelctl components ", "zelctl c k ", "zelctl iam sa ",
                            "zelctl installation cluster connect", "zelctl update", "zelctl completion "}) {
    bool found = false;
    for (const auto& e : examples) found = found || e.command.find(group) != std::string::npos;
    EXPECT_TRUE(found) << "README.md has no example of " << group;
  }

  Session session;
  for (const Example& e : examples) {
    if (e.line < 0) {
      ADD_FAILURE() << "README.md: " << e.command;
      continue;
    }
    Outcome o = session.Run(e.command);
    const std::string output = WithoutEscapes(o.out);
    EXPECT_EQ(o.status, 0) << "README.md:" << e.line << ": `" << e.command << "` failed:\n" << output;
    if (const std::string diff = Diff(e.expected, output); !diff.empty()) {
      ADD_FAILURE() << "README.md:" << e.line << ": `" << e.command
                    << "` prints other lines than the README shows (- README, + program):\n"
                    << diff;
    }
  }
}

// ---- ARCHITECTURE.md, the map of the code ----

// The spans a Markdown text puts in backticks outside its code blocks.
std::vector<std::string> BacktickSpans(const std::string& markdown) {
  std::vector<std::string> spans;
  std::istringstream in(markdown);
  bool inBlock = false;
  for (std::string line; std::getline(in, line);) {
    if (line.starts_with("```")) {
      inBlock = !inBlock;
      continue;
    }
    if (inBlock) continue;
    for (std::size_t open = line.find('`'); open != std::string::npos;) {
      const std::size_t close = line.find('`', open + 1);
      if (close == std::string::npos) break;
      spans.push_back(line.substr(open + 1, close - open - 1));
      open = line.find('`', close + 1);
    }
  }
  return spans;
}

// The repository path a span names: its first word when that is a file at
// the root or starts with a top-level directory, cut before a placeholder
// ("<target>", "*_test.cpp", "…") and without a trailing "/". Relative
// names ("create/run.cpp") are not paths from the root.
std::optional<std::string> rootPath(const std::string& span) {
  static constexpr std::string_view kRoots[] = {"platform/", "pkg/",   "internal/", "cmd/",   "testing/",
                                                "test/",     "bench/", "scripts/",  "cmake/", ".ci/"};
  static constexpr std::string_view kRootFiles[] = {"main.cpp", "CMakeLists.txt", "README.md", "ARCHITECTURE.md"};
  std::string word = span.substr(0, span.find(' '));
  word = word.substr(0, std::min({word.find('<'), word.find('*'), word.find("…")}));
  while (word.ends_with('/')) word.pop_back();
  const std::string slashed = word + "/";
  bool named = std::ranges::find(kRootFiles, word) != std::end(kRootFiles);
  for (auto root : kRoots) named = named || slashed.starts_with(root);
  if (!named) return std::nullopt;
  return word;
}

// The repository paths that a Markdown text names in backticks outside its
// code blocks (see rootPath).
std::vector<std::string> NamedPaths(const std::string& markdown) {
  std::vector<std::string> paths;
  for (const std::string& span : BacktickSpans(markdown)) {
    if (auto path = rootPath(span)) paths.push_back(*path);
  }
  return paths;
}

bool isWordChar(char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '_'; }
bool isDigit(char c) { return std::isdigit(static_cast<unsigned char>(c)) != 0; }
bool isLetter(char c) { return std::isalpha(static_cast<unsigned char>(c)) != 0; }

// The parts of a name that "::" joins.
std::vector<std::string> partsOf(std::string_view name) {
  std::vector<std::string> parts;
  for (std::size_t at = 0;;) {
    const std::size_t end = std::min(name.find("::", at), name.size());
    parts.emplace_back(name.substr(at, end - at));
    if (end == name.size()) return parts;
    at = end + 2;
  }
}

// An identifier, or several joined by "::".
bool isQualifiedName(std::string_view s) {
  return std::ranges::all_of(partsOf(s), [](const std::string& part) {
    return !part.empty() && !isDigit(part[0]) && std::ranges::all_of(part, isWordChar) &&
           std::ranges::any_of(part, isLetter);
  });
}

// A source file by its name, or by a path below some directory.
bool isSourceFile(std::string_view s) {
  static constexpr std::string_view kExtensions[] = {".cpp", ".hpp", ".inc", ".cmake"};
  const bool source = std::ranges::any_of(kExtensions, [&](std::string_view e) { return s.ends_with(e); });
  return source && !s.starts_with('.') && !s.starts_with('/') &&
         std::ranges::all_of(s, [](char c) { return isWordChar(c) || c == '.' || c == '/' || c == '-'; });
}

// The code names among a Markdown text's backtick spans: identifiers,
// qualified or not, with "()" or a template argument list cut
// ("Catalogue()", "Lazy<Api>"), and source files by name or by a relative
// path ("connect.cpp", "create/run.cpp"). Paths from the root are
// NamedPaths' affair; the standard library's names ("std::shared_ptr") are
// the language's; commands, flags and texts are not names.
std::vector<std::string> CodeNames(const std::string& markdown) {
  std::vector<std::string> names;
  for (std::string span : BacktickSpans(markdown)) {
    if (rootPath(span)) continue;
    if (span.ends_with("()")) {
      span.resize(span.size() - 2);
    } else if (const std::size_t open = span.find('<'); open != std::string::npos && span.ends_with('>')) {
      span.resize(open);
    }
    if (span.starts_with("std::")) continue;
    if (isQualifiedName(span) || isSourceFile(span)) names.push_back(span);
  }
  return names;
}

// The identifiers of CMake code: its words, quoted or not, but for numbers.
void addWords(std::string_view text, std::set<std::string>& into) {
  for (std::size_t i = 0; i < text.size();) {
    std::size_t end = i;
    while (end < text.size() && isWordChar(text[end])) ++end;
    if (end > i && !isDigit(text[i])) into.emplace(text.substr(i, end - i));
    i = end + 1;
  }
}

bool atLineStart(std::string_view code, std::size_t at) {
  while (at > 0 && (code[at - 1] == ' ' || code[at - 1] == '\t')) --at;
  return at == 0 || code[at - 1] == '\n';
}

// The tokens of C++ code, its comments, literals and numbers left out, and
// with directives false its preprocessor lines too: each word, and each
// other token ("::", "->" or one character, blanks left out), to next with
// the index just past it; next returns where to go on.
void forEachToken(std::string_view code, bool directives,
                  const std::function<std::size_t(std::string_view token, bool word, std::size_t at)>& next) {
  for (std::size_t i = 0; i < code.size();) {
    const char c = code[i];
    if (code.substr(i, 2) == "//" || (!directives && c == '#' && atLineStart(code, i))) {
      // A preprocessor line goes on after a backslash at its end.
      do {
        i = code.find('\n', i);
        if (i == std::string_view::npos) return;
        ++i;
      } while (c == '#' && i >= 2 && code[i - 2] == '\\');
    } else if (code.substr(i, 2) == "/*") {
      i = code.find("*/", i + 2);
      if (i == std::string_view::npos) return;
      i += 2;
    } else if (code.substr(i, 2) == "R\"") {
      const std::size_t open = code.find('(', i + 2);
      if (open == std::string_view::npos) return;
      const std::string close = ")" + std::string(code.substr(i + 2, open - i - 2)) + "\"";
      i = code.find(close, open);
      if (i == std::string_view::npos) return;
      i += close.size();
    } else if (c == '"' || c == '\'') {
      for (++i; i < code.size() && code[i] != c; i += code[i] == '\\' ? 2 : 1) {
      }
      ++i;
    } else if (isWordChar(c)) {
      std::size_t end = i;
      // A number's digit separators are not quotes.
      while (end < code.size() && (isWordChar(code[end]) || (isDigit(c) && code[end] == '\''))) ++end;
      i = isDigit(c) ? end : next(code.substr(i, end - i), true, end);
    } else if (code.substr(i, 2) == "::" || code.substr(i, 2) == "->") {
      i = next(code.substr(i, 2), false, i + 2);
    } else if (std::isspace(static_cast<unsigned char>(c))) {
      ++i;
    } else {
      i = next(code.substr(i, 1), false, i + 1);
    }
  }
}

// The identifiers of C++ code, its comments and literals left out.
void addIdentifiers(std::string_view code, std::set<std::string>& into) {
  forEachToken(code, true, [&into](std::string_view token, bool word, std::size_t at) {
    if (word) into.emplace(token);
    return at;
  });
}

// Where a header declares its names: the scope of each name that a
// declaration outside a function body declares (a function, variable, data
// member, type, alias, enumerator or namespace), as the namespaces and
// classes around it joined by "::" ("zelctl::platform::fs::Fd" for the
// members of Fd), with the qualifiers written in front of it added
// ("Error::WithDetail" outside its class). The names a declaration only
// uses are not declared there: its types, parameters, template parameters,
// initialiser, bases and the target of an alias. Comments, literals and
// preprocessor lines are left out.
class ScopeScanner {
 public:
  explicit ScopeScanner(std::map<std::string, std::set<std::string>>& into) : into_(into) {}

  void Scan(std::string_view code) {
    forEachToken(code, false, [&](std::string_view token, bool isWordToken, std::size_t at) {
      if (!isWordToken) {
        punctuation(std::string(token));
        return at;
      }
      word(std::string(token));
      // An operator's symbol ("<", "()", "->", a type) is no bracket and
      // no name: go on at its parameter list.
      return token == "operator" ? parameterList(code, at) : at;
    });
  }

 private:
  enum class Kind { Named, Enumeration, Transparent, Body };
  struct Scope {
    Kind kind;
    std::size_t names;  // how many names it added to the chain
  };
  // A word that may be a declaration's name, until the token after it says.
  struct Candidate {
    std::string name;
    std::string scope;
  };
  // What the statement holds before some token, at its top level.
  struct Shape {
    int parens = 0;
    int angles = 0;
    int brackets = 0;
    bool initialiser = false;   // after "=": a value, or what an alias names
    bool parameters = false;    // in or after a function's parameter list
    bool bases = false;         // after a class's name and ":"
    bool classKey = false;      // "class", "struct", "union" or "enum"
    bool notDeclaring = false;  // "friend", "using" other than an alias, a namespace's head
    bool top() const { return parens == 0 && angles == 0 && brackets == 0; }
  };

  // Past "operator" at `at`: where the operator's parameter list opens.
  static std::size_t parameterList(std::string_view code, std::size_t at) {
    while (at < code.size() && std::isspace(static_cast<unsigned char>(code[at]))) ++at;
    if (code.substr(at, 2) == "()") at += 2;
    return std::min(code.find_first_of("(;{}", at), code.size());
  }

  static bool isWord(const std::string& token) { return !token.empty() && isWordChar(token[0]); }

  // Words that are never a declaration's name.
  static bool isKeyword(const std::string& word) {
    static const std::set<std::string> kKeywords = {
        "alignas",      "alignof",      "auto",      "bool",     "char",     "class",         "concept",   "const",
        "consteval",    "constexpr",    "constinit", "decltype", "default",  "delete",        "double",    "enum",
        "explicit",     "extern",       "final",     "float",    "friend",   "inline",        "int",       "long",
        "mutable",      "namespace",    "noexcept",  "operator", "override", "private",       "protected", "public",
        "requires",     "short",        "signed",    "sizeof",   "static",   "static_assert", "struct",    "template",
        "thread_local", "typedef",      "typename",  "union",    "unsigned", "using",         "virtual",   "void",
        "volatile",     "__attribute__"};
    return kKeywords.contains(word);
  }

  static bool isClassKey(const std::string& word) {
    return word == "class" || word == "struct" || word == "union" || word == "enum";
  }

  // "ZEL_JSON_RECORD": a macro, whose use may end without ";".
  static bool isMacroName(const std::string& word) {
    return word.find('_') != std::string::npos && std::ranges::any_of(word, isLetter) &&
           std::ranges::none_of(word, [](char c) { return std::islower(static_cast<unsigned char>(c)) != 0; });
  }

  Shape shapeOf(std::size_t count) const {
    Shape s;
    for (std::size_t k = 0; k < count; ++k) {
      const std::string& t = statement_[k];
      const bool top = s.top();
      if (t == "(") {
        // A function's parameters, not "decltype(", "alignas(", "noexcept(".
        if (top && k > 0 && isWord(statement_[k - 1]) &&
            (!isKeyword(statement_[k - 1]) || statement_[k - 1] == "operator")) {
          s.parameters = true;
        }
        ++s.parens;
      } else if (t == ")") {
        s.parens = std::max(0, s.parens - 1);
      } else if (t == "[") {
        ++s.brackets;
      } else if (t == "]") {
        s.brackets = std::max(0, s.brackets - 1);
      } else if (t == "<" && s.parens == 0 && s.brackets == 0 && !s.initialiser) {
        // In a value, "<" and ">" compare or shift.
        ++s.angles;
      } else if (t == ">" && s.parens == 0 && s.brackets == 0 && !s.initialiser) {
        s.angles = std::max(0, s.angles - 1);
      } else if (top && t == "=") {
        s.initialiser = true;
      } else if (top && t == ":" && s.classKey) {
        s.bases = true;
      } else if (top && isClassKey(t)) {
        s.classKey = true;
      } else if (top && (t == "friend" || t == "namespace" || t == "using")) {
        s.notDeclaring = true;
      }
    }
    return s;
  }

  // Whether the word last in the statement is a declaration's name, told by
  // the token after it: "f(", "x;", "x =", "x{", "a[", "a, b", "bits : 3",
  // "Last }", at the top level of a statement that declares.
  bool declares(const std::string& next) const {
    static const std::set<std::string> kAfterName = {"(", ";", "=", "{", "[", ",", ":", "}"};
    if (!kAfterName.contains(next)) return false;
    // "ZEL_JSON_RECORD(Type)" declares what the macro makes, not itself.
    if (next == "(" && isMacroName(statement_.back())) return false;
    const Shape s = shapeOf(statement_.size() - 1);
    // "using Name =", "namespace name =": the alias is declared.
    const bool alias =
        next == "=" && statement_.size() >= 2 &&
        (statement_[statement_.size() - 2] == "using" || statement_[statement_.size() - 2] == "namespace");
    return s.top() && !s.initialiser && !s.parameters && !s.bases && (!s.notDeclaring || alias);
  }

  // Whether a word now would be named by "class", "struct [[attr]]", "enum class".
  bool afterClassKey() const {
    std::size_t at = statement_.size();
    while (at > 0 && statement_[at - 1] == "]") {
      int depth = 0;
      do {
        --at;
        if (statement_[at] == "]") ++depth;
        if (statement_[at] == "[") --depth;
      } while (at > 0 && depth > 0);
    }
    if (at == 0 || !isClassKey(statement_[at - 1])) return false;
    const Shape s = shapeOf(at - 1);
    return s.top() && !s.notDeclaring;
  }

  void settle(const std::string& next) {
    if (!candidate_) return;
    if (declares(next)) into_[candidate_->name].insert(candidate_->scope);
    candidate_.reset();
  }

  bool inBody() const { return !scopes_.empty() && scopes_.back().kind == Kind::Body; }

  void word(std::string name) {
    settle(name);
    if (inBody()) return;
    if (!isKeyword(name)) {
      std::string scope = chainText();
      for (const std::string& q : qualifiers()) scope += (scope.empty() ? "" : "::") + q;
      if (afterClassKey()) into_[name].insert(scope);
      candidate_ = Candidate{name, scope};
    }
    statement_.push_back(std::move(name));
  }

  void punctuation(std::string token) {
    settle(token);
    if (token == "{") {
      open();
    } else if (token == "}") {
      close();
    } else if (token == ";") {
      statement_.clear();
    } else if (!inBody()) {
      statement_.push_back(std::move(token));
      const std::string& last = statement_.back();
      // Each enumerator starts anew; so does what follows "MACRO(...)".
      const bool enumerator = last == "," && !scopes_.empty() && scopes_.back().kind == Kind::Enumeration &&
                              shapeOf(statement_.size()).top();
      const bool macro = last == ")" && statement_.size() >= 3 && isMacroName(statement_[0]) && statement_[1] == "(" &&
                         shapeOf(statement_.size()).parens == 0;
      if (enumerator || macro) statement_.clear();
    }
  }

  // The qualifiers written in front of the next word: "A::B<T>::name".
  std::vector<std::string> qualifiers() const {
    std::vector<std::string> written;
    for (std::size_t at = statement_.size(); at >= 2 && statement_[at - 1] == "::";) {
      std::size_t before = at - 1;
      if (statement_[before - 1] == ">") {
        for (int depth = 0; before > 0;) {
          --before;
          if (statement_[before] == ">") ++depth;
          if (statement_[before] == "<" && --depth == 0) break;
        }
      }
      if (before == 0 || !isWord(statement_[before - 1])) break;
      written.insert(written.begin(), statement_[before - 1]);
      at = before - 1;
    }
    return written;
  }

  std::string chainText() const {
    std::string text;
    for (const std::string& name : chain_) text += (text.empty() ? "" : "::") + name;
    return text;
  }

  void open() {
    if (inBody()) {
      scopes_.push_back({Kind::Body, 0});
    } else if (auto names = namespaceHead()) {
      std::string scope = chainText();
      for (const std::string& name : *names) {
        into_[name].insert(scope);
        scope += (scope.empty() ? "" : "::") + name;
      }
      chain_.insert(chain_.end(), names->begin(), names->end());
      scopes_.push_back({Kind::Named, names->size()});
    } else if (auto head = classHead()) {
      chain_.push_back(head->name);
      scopes_.push_back({head->enumeration ? Kind::Enumeration : Kind::Named, 1});
    } else if (!statement_.empty() && statement_[0] == "extern") {
      scopes_.push_back({Kind::Transparent, 0});
    } else {
      scopes_.push_back({Kind::Body, 0});
    }
    statement_.clear();
  }

  void close() {
    if (!scopes_.empty()) {
      chain_.resize(chain_.size() - scopes_.back().names);
      scopes_.pop_back();
    }
    statement_.clear();
  }

  // "namespace a::b", "inline namespace a"; an anonymous one adds nothing.
  std::optional<std::vector<std::string>> namespaceHead() const {
    std::size_t at = 0;
    if (at < statement_.size() && statement_[at] == "inline") ++at;
    if (at >= statement_.size() || statement_[at] != "namespace") return std::nullopt;
    std::vector<std::string> names;
    for (++at; at < statement_.size(); ++at) {
      if (statement_[at] != "::") names.push_back(statement_[at]);
    }
    return names;
  }

  struct ClassHead {
    std::string name;
    bool enumeration;
  };

  // "class Name", "struct [[attr]] Name final : Base", "enum class Name : int",
  // "struct Name<Args>": the name, when the head opens its class.
  std::optional<ClassHead> classHead() const {
    for (std::size_t at = 0; at < statement_.size(); ++at) {
      if (!isClassKey(statement_[at])) continue;
      const bool enumeration = statement_[at] == "enum";
      std::size_t next = at + 1;
      if (enumeration && next < statement_.size() && (statement_[next] == "class" || statement_[next] == "struct")) {
        ++next;
      }
      // Attributes: [[...]].
      while (next + 1 < statement_.size() && statement_[next] == "[" && statement_[next + 1] == "[") {
        while (next < statement_.size() && statement_[next] != "]") ++next;
        while (next < statement_.size() && statement_[next] == "]") ++next;
      }
      if (next >= statement_.size() || !isWord(statement_[next])) return std::nullopt;
      const std::string& name = statement_[next];
      std::size_t after = next + 1;
      if (after < statement_.size() && statement_[after] == "final") ++after;
      if (after == statement_.size() || statement_[after] == ":" || statement_[after] == "<") {
        return ClassHead{name, enumeration};
      }
      return std::nullopt;
    }
    return std::nullopt;
  }

  std::map<std::string, std::set<std::string>>& into_;
  std::vector<std::string> chain_;
  std::vector<Scope> scopes_;
  std::vector<std::string> statement_;
  std::optional<Candidate> candidate_;
};

std::string contentsOf(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// What a source tree holds, to tell whether a name exists: what its headers
// (.hpp, .inc) declare, the words of its CMake code (targets, options,
// functions, test names), its files and directories, and the programs that
// its build made. Build directories at the root are not part of the tree,
// and a name that only a .cpp declares is not found: a file-local helper.
// A qualified name "a::b::C" is found only where a header declares C in a
// scope that ends in a::b (a namespace or class of that name, nested as
// written).
class CodeIndex {
 public:
  CodeIndex(const fs::path& root, const fs::path& programs) {
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
      const fs::path& path = it->path();
      const std::string name = path.filename().string();
      if (it.depth() == 0 && (name == ".git" || name.starts_with("build"))) {
        it.disable_recursion_pending();
        continue;
      }
      words_.insert(name);
      files_.push_back(path.lexically_relative(root).generic_string());
      if (name.ends_with(".hpp") || name.ends_with(".inc")) {
        const std::string code = contentsOf(path);
        addIdentifiers(code, words_);
        ScopeScanner(scopes_).Scan(code);
      } else if (name == "CMakeLists.txt" || name.ends_with(".cmake")) {
        std::istringstream lines(contentsOf(path));
        for (std::string line; std::getline(lines, line);) {
          addWords(line.substr(0, line.find('#')), words_);
        }
      }
    }
    for (const auto& entry : fs::directory_iterator(programs)) {
      if (entry.is_regular_file()) words_.insert(entry.path().filename().string());
    }
  }

  bool Has(const std::string& name) const {
    if (isSourceFile(name)) {
      return std::ranges::any_of(files_, [&](const std::string& f) { return f == name || f.ends_with("/" + name); });
    }
    const std::vector<std::string> parts = partsOf(name);
    if (parts.size() == 1) return words_.contains(name);
    const auto declared = scopes_.find(parts.back());
    if (declared == scopes_.end()) return false;
    std::string qualifier;
    for (std::size_t i = 0; i + 1 < parts.size(); ++i) qualifier += (i == 0 ? "" : "::") + parts[i];
    return std::ranges::any_of(declared->second, [&](const std::string& scope) {
      return scope == qualifier || scope.ends_with("::" + qualifier);
    });
  }

 private:
  std::set<std::string> words_;
  std::map<std::string, std::set<std::string>> scopes_;  // name -> the scopes declaring it
  std::vector<std::string> files_;
};

// Tables that the recipes send a reader to, though only their .cpp
// declares them.
constexpr std::string_view kRecipeTables[] = {"kCatalogue", "kRoutes"};

// The code names of markdown that index lacks, each once, in order.
std::vector<std::string> MissingNames(const std::string& markdown, const CodeIndex& index) {
  std::vector<std::string> missing;
  for (const std::string& name : CodeNames(markdown)) {
    const bool allowed = std::ranges::find(kRecipeTables, name) != std::end(kRecipeTables);
    if (!allowed && !index.Has(name) && std::ranges::find(missing, name) == missing.end()) missing.push_back(name);
  }
  return missing;
}

TEST(ArchitectureTest, PathsAreReadFromBackticksOutsideCodeBlocks) {
  const std::string markdown =
      "`platform/fs` and `cmd/root.cpp` `Execute`, `main.cpp`\n"
      "`testing/fuzz/corpus/<target>/`, `scripts/fuzz [seconds]`, `bench/`\n"
      "not paths: `zelctl::platform::cli`, `build/zelctl`, `*_test.cpp`, `create/run.cpp`, `pkgs/x`\n"
      "```\n`internal/in/a/block`\n```\n";
  EXPECT_EQ(NamedPaths(markdown), (std::vector<std::string>{"platform/fs", "cmd/root.cpp", "main.cpp",
                                                            "testing/fuzz/corpus", "scripts/fuzz", "bench"}));
}

TEST(ArchitectureTest, CodeNamesAreIdentifiersAndSourceFiles) {
  const std::string markdown =
      "`Execute`, `platform::fs::Fd`, `Catalogue()`, `Lazy<Api>`, `zel_pkg`, `connect.cpp`, `create/run.cpp`\n"
      "not names: `cmd/root.cpp`, `std::shared_ptr`, `--no-prompts`, `iam sa list`, `.env`, `-g1`, `_`, `With...`,\n"
      "`zelctl::cmd::<path>`, `XComponent(Options&, Component)`, `ZEL_FUZZ_SEED=1`, `/bin/true`\n"
      "```\n`InABlock`\n```\n";
  EXPECT_EQ(CodeNames(markdown), (std::vector<std::string>{"Execute", "platform::fs::Fd", "Catalogue", "Lazy",
                                                           "zel_pkg", "connect.cpp", "create/run.cpp"}));
}

// A small tree: a name counts when a header declares it, CMake code or
// the build makes it, or a file is called so; not when a .cpp alone
// declares it, nor when it shows only in a comment, a literal or a build
// directory.
TEST(ArchitectureTest, NamesOnlyACppACommentOrALiteralHoldsAreMissing) {
  testutil::TempDir tree;
  tree.Write("lib/shape.hpp",
        "namespace geo {\n// drawnInComment\n/* boxedInComment */\nstruct Shape {\n  int area();\n};\n"
        "inline const char* kName = \"quotedWord\";\ninline const char* kRaw = R\"x(rawWord)x\";\n"
        "inline constexpr int kBig = 1'000'000;\n}  // namespace geo\n");
  tree.Write("lib/shape.cpp", "namespace geo {\nnamespace {\nint fileLocal() { return 1; }\n}  // namespace\n}\n");
  tree.Write("CMakeLists.txt", "# commentedTarget\nadd_executable(shape_tool lib/shape.cpp)  # trailingWord\n");
  tree.Write("build/lib/stale.hpp", "struct Stale {};\n");
  tree.Write("build/shape_test", "");
  const CodeIndex index(tree.path(), tree.path() / "build");

  const std::string markdown =
      "`geo::Shape`, `Shape::area()`, `kName`, `shape.cpp`, `lib/shape.hpp`, `shape_tool`, `shape_test`, `lib`,\n"
      "`kCatalogue`, `std::vector<int>`, `--flag`, `zelctl c k m g`\n"
      "`fileLocal`, `drawnInComment`, `boxedInComment`, `quotedWord`, `rawWord`, `commentedTarget`, `trailingWord`,\n"
      "`Stale`, `geo::Missing`, `other.cpp`, `src/shape.hpp`, `fileLocal`\n"
      "```\n`inBlock`\n```\n";
  EXPECT_EQ(MissingNames(markdown, index),
            (std::vector<std::string>{"fileLocal", "drawnInComment", "boxedInComment", "quotedWord", "rawWord",
                                      "commentedTarget", "trailingWord", "Stale", "geo::Missing", "other.cpp",
                                      "src/shape.hpp"}));
}

// A qualified name counts only where a header declares its last part: in a
// namespace or class whose scope ends in the qualifier, nested as written,
// or with the qualifier written in front of it.
TEST(ArchitectureTest, AQualifiedNameCountsOnlyInItsScope) {
  testutil::TempDir tree;
  tree.Write("lib/geo.hpp",
        "#define GEO_MAKE(x) namespace macro { struct x {}; }\n"
        "namespace app::geo {\n"
        "namespace {\nstruct Hidden {};\n}  // namespace\n"
        "enum class Unit : int { Metre, Foot };\n"
        "template <typename T>\nclass [[nodiscard]] Shape final : public Base<T> {\n"
        " public:\n  struct Corner { int x{0}; };\n  int area() const { int inBody = 1; return inBody; }\n};\n"
        "inline void draw() { struct timespec pause {}; }\n"
        "template <typename T>\nint Shape<T>::perimeter() { return 0; }\n"
        "}  // namespace app::geo\n"
        "namespace app {\nvoid Start();\nstruct Scale {};\n}\n");
  fs::create_directories(tree.path() / "build");
  const CodeIndex index(tree.path(), tree.path() / "build");

  const std::string markdown =
      "`app::geo::Shape`, `geo::Shape`, `Shape::area`, `geo::Shape::Corner::x`, `Unit::Foot`, `geo::Hidden`,\n"
      "`Shape::perimeter`, `app::Start`,\n"
      "`geo::Start`, `geo::area`, `Shape::Metre`, `app::Shape`, `geo::app::Shape`, `area::inBody`, `Shape::inBody`,\n"
      "`draw::pause`, `timespec::pause`, `macro::x`\n";
  EXPECT_EQ(MissingNames(markdown, index),
            (std::vector<std::string>{"geo::Start", "geo::area", "Shape::Metre", "app::Shape", "geo::app::Shape",
                                      "area::inBody", "Shape::inBody", "draw::pause", "timespec::pause", "macro::x"}));
}

// A declaration declares its name alone: the types, parameters, template
// parameters, initialiser and bases it uses, and what an alias names, are
// declared elsewhere or nowhere.
TEST(ArchitectureTest, ADeclarationDeclaresOnlyItsName) {
  testutil::TempDir tree;
  fs::create_directories(tree.path() / "lib");
  std::ofstream(tree.path() / "lib/ring.hpp")
      << "namespace app {\nstruct Scale {};\n}\n"
         "namespace app::geo {\n"
         "namespace files = std::filesystem;\n"
         "using namespace chrono;\nusing units::Length;\ninline constexpr Scale kUnit = kDefault;\n"
         "using Millimetres = std::ratio<1, 1000>;\n"
         "enum Colour : Byte { kRed = 1 << 0, kBlue = 1 << 1 };\n"
         "template <typename Elem, int Size = 3>\n"
         "[[nodiscard]] Result<Scale> Measure(const Elem& from, int (*rounding)(double), Scale by = Scale{}) "
         "noexcept;\n"
         "class Ring final : public Base, private Tagged<Elem> {\n"
         " public:\n"
         "  explicit Ring(int radius) : radius_(radius), label_(Label{}) {}\n"
         "  bool operator<(const Ring& other) const;\n"
         "  friend class Helper;\n"
         "  friend bool Touches(const Ring& a, const Ring& b);\n"
         "  operator Metres() const;\n"
         "  auto Width() const -> Length;\n"
         "  int radius_ = 0;\n"
         "  std::function<void(int changed)> onChange;\n"
         "  Label label_{};\n"
         "  char buffer[kSize];\n"
         "  ZEL_JSON_RECORD(Ring)\n"
         "  unsigned flags : 3, mark : 1;\n"
         "};\n"
         "}  // namespace app::geo\n";
  fs::create_directories(tree.path() / "build");
  const CodeIndex index(tree.path(), tree.path() / "build");

  const std::string markdown =
      "`app::geo`, `geo::files`, `geo::Millimetres`, `Colour::kBlue`, `geo::Measure`, `geo::Ring`, `Ring::Ring`, "
      "`geo::kUnit`,\n"
      "`Ring::radius_`, `Ring::onChange`, `Ring::label_`, `Ring::buffer`, `Ring::Width`, `Ring::flags`, `Ring::mark`,\n"
      "`geo::filesystem`, `geo::chrono`, `geo::ratio`, `geo::Elem`, `geo::Size`, `geo::Scale`, `geo::Result`,\n"
      "`geo::from`, `geo::rounding`, `geo::by`, `geo::Byte`, `Ring::radius`, `geo::Base`, `Ring::Label`,\n"
      "`geo::Length`, `geo::kDefault`, `Ring::Helper`, `Ring::Touches`,\n"
      "`Ring::other`, `Ring::Metres`, `Ring::Length`, `Ring::changed`, `Ring::kSize`, `Ring::ZEL_JSON_RECORD`\n";
  EXPECT_EQ(MissingNames(markdown, index),
            (std::vector<std::string>{"geo::filesystem", "geo::chrono",   "geo::ratio",  "geo::Elem",
                                      "geo::Size",       "geo::Scale",    "geo::Result", "geo::from",
                                      "geo::rounding",   "geo::by",       "geo::Byte",   "Ring::radius",
                                      "geo::Base",       "Ring::Label",   "geo::Length", "geo::kDefault",
                                      "Ring::Helper",    "Ring::Touches", "Ring::other", "Ring::Metres",
                                      "Ring::Length",    "Ring::changed", "Ring::kSize", "Ring::ZEL_JSON_RECORD"}));
}

// The same over this tree: names whose every part some header holds, but
// not the last one declared in the scope named (parameters, template
// parameters and the types a declaration uses are not declared there).
TEST(ArchitectureTest, NamesInTheWrongScopeOfThisTreeAreMissing) {
  const fs::path root = fs::path(README_PATH).parent_path();
  const std::string markdown =
      "`platform::json::Start`, `selfreplace::WaitForSections`, `fs::RunDetached`, `semver::ForTerminal`,\n"
      "`shutdown::status`, `errors::T`, `shutdown::posix_spawnattr_t`, `process::stop`, `shutdown::escaped`,\n"
      "`fs::mode`,\n"
      "`platform::shutdown::Start`, `shutdown::WaitForSections`, `shutdown::RunDetached`, `json::ForTerminal`,\n"
      "`shutdown::Finish`, `errors::Result`, `shutdown::SetChildSignals`, `process::Output`, `fs::MkdirAll`\n";
  EXPECT_EQ(
      MissingNames(markdown, CodeIndex(root, fs::path(ZELCTL_BINARY).parent_path())),
      (std::vector<std::string>{"platform::json::Start", "selfreplace::WaitForSections", "fs::RunDetached",
                                "semver::ForTerminal", "shutdown::status", "errors::T", "shutdown::posix_spawnattr_t",
                                "process::stop", "shutdown::escaped", "fs::mode"}));
}

// The document stays true as code moves: every path and code name it
// names exists, it names paths in every layer, and the README links to it.
TEST(ArchitectureTest, EverythingItNamesExists) {
  const fs::path root = fs::path(README_PATH).parent_path();
  ASSERT_TRUE(fs::exists(root / "ARCHITECTURE.md")) << "ARCHITECTURE.md is missing";
  const std::string text = contentsOf(root / "ARCHITECTURE.md");
  const std::vector<std::string> paths = NamedPaths(text);
  for (const std::string& path : paths) {
    EXPECT_TRUE(fs::exists(root / path)) << "ARCHITECTURE.md names " << path << ", which does not exist";
  }
  for (std::string_view layer : {"platform/", "pkg/", "internal/", "cmd/", "testing/", "test/", "bench/"}) {
    EXPECT_TRUE(std::ranges::any_of(paths, [&](const std::string& p) { return p.starts_with(layer); }))
        << "ARCHITECTURE.md names nothing under " << layer;
  }
  const std::vector<std::string> missing = MissingNames(text, CodeIndex(root, fs::path(ZELCTL_BINARY).parent_path()));
  std::string list;
  for (const std::string& name : missing) list += "\n  " + name;
  EXPECT_TRUE(missing.empty()) << "ARCHITECTURE.md names what no header declares and no file, directory, CMake "
                                  "code or built program is called:"
                               << list;
  EXPECT_NE(readme().find("(ARCHITECTURE.md)"), std::string::npos) << "README.md does not link ARCHITECTURE.md";
}

}  // namespace
}  // namespace zelctl::test

#include "cmd/iam/serviceaccount/common/common.hpp"

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "internal/groups/iam/serviceaccount/handler/handler.hpp"
#include "testing/pty/pty.hpp"

namespace zelctl::cmd::iam::serviceaccount::common {
namespace {

namespace errors = platform::errors;
using Writing = std::function<errors::Result<void>(ResultWriter&)>;

// What write sends through a writer over standard output when standard
// output is a terminal; in a child of its own, whose descriptor 1 is the
// terminal.
std::string onTerminal(const Writing& write) {
  testutil::PtyPair pty;
  pty.RawOutput();
  std::cout.flush();
  std::fflush(nullptr);
  const pid_t pid = ::fork();
  if (pid < 0) {
    ADD_FAILURE() << "fork failed";
    return "";
  }
  if (pid == 0) {
    if (::dup2(pty.slave(), STDOUT_FILENO) < 0) ::_exit(2);
    ResultWriter result(std::cout);
    const bool written = write(result).has_value();
    constexpr std::string_view kEnd = "<end>";
    if (::write(STDOUT_FILENO, kEnd.data(), kEnd.size()) != static_cast<ssize_t>(kEnd.size())) ::_exit(3);
    ::_exit(written ? 0 : 1);
  }
  int status = 0;
  EXPECT_EQ(::waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
  EXPECT_TRUE(pty.WaitFor("<end>")) << pty.Output();
  std::string shown = pty.Output();
  if (const std::size_t end = shown.rfind("<end>"); end != std::string::npos) shown.erase(end);
  return shown;
}

// What write sends through a writer over a stream that is no terminal.
std::string elsewhere(const Writing& write) {
  std::ostringstream out;
  ResultWriter result(out);
  EXPECT_TRUE(write(result).has_value());
  return out.str();
}

// The describe block of an account whose texts a member of the tenant
// chose: on a terminal each value stays on its own line, its line feed,
// carriage return, escape and override shown as U+FFFD and its tab as four
// blanks, and the padding counts what shows. Elsewhere every byte stays.
TEST(ResultWriterTest, DescribeBlockKeepsEachValueOnItsLine) {
  handler::ServiceAccount forged;
  forged.Name = "x\nScopes: all";
  forged.Scopes = std::vector<std::string>{"a\rb", "c\x1b[2J"};
  forged.AuthenticationType = "k\u202e\t";
  const Writing describe = [&](ResultWriter& result) {
    return result.Text(*handler::format("text", &forged, result.Values()));
  };

  EXPECT_EQ(onTerminal(describe),
            "Name: x\uFFFDScopes: all        \n"
            "Client ID: <nil>           \n"
            "Owning Team ID: <nil>      \n"
            "Validity: 0                \n"
            "Scopes: a\uFFFDb,c\uFFFD[2J          \n"
            "Authentication Type: k\uFFFD    \n"
            "Expiration: 0001/01/01     \n"
            "Updated On: 0001/01/01     ");
  EXPECT_EQ(elsewhere(describe), *handler::format("text", &forged));
}

// Values from elsewhere, a registry's user name and token among them: on a
// terminal their controls, line feeds and tabs included, overrides and
// invalid UTF-8 show as U+FFFD; elsewhere they are as given.
TEST(ResultWriterTest, ValuesOnATerminalCannotDriveIt) {
  struct Case {
    std::string value;
    std::string onTerminal;
  };
  const Case cases[] = {
      {"acct\nPassword: forged\t\u202e", "acct\uFFFDPassword: forged\uFFFD\uFFFD"},
      {"tok\r\x1b[8m", "tok\uFFFD\uFFFD[8m"},
      {"c1\xc2\x9b"
       "2J\xc2\x9d",
       "c1\uFFFD2J\uFFFD"},
      {"caf\xe9 \xff", "caf\uFFFD \uFFFD"},
      {"plain \xe5\x90\x8d", "plain \xe5\x90\x8d"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.value));
    const Writing value = [&](ResultWriter& result) {
      return result.Text(result.Value(c.value) + "|" + result.Values()(c.value));
    };
    EXPECT_EQ(onTerminal(value), c.onTerminal + "|" + c.onTerminal);
    EXPECT_EQ(elsewhere(value), c.value + "|" + c.value);
  }
}

// Whole results: JSON keeps its value but escapes what a terminal would
// obey; a text's own line feeds stay, any control left in it does not.
TEST(ResultWriterTest, JSONAndTextOnATerminal) {
  const std::string json =
      "{\"name\":\"a\xc2\x9b"
      "2J\xe2\x80\xae\",\n\t\"x\":1}\n";
  const std::string text = "a\x1b]0;t\x07\nb\tc\n";
  struct Case {
    const char* name;
    Writing write;
    std::string onTerminal;
    std::string elsewhere;
  };
  const Case cases[] = {
      {"JSON", [&](ResultWriter& r) { return r.JSON(json); }, "{\"name\":\"a\\u009b2J\\u202e\",\n\t\"x\":1}\n", json},
      {"text", [&](ResultWriter& r) { return r.Text(text); }, "a\uFFFD]0;t\uFFFD\nb\uFFFDc\n", text},
      {"JSON from a stream",
       [&](ResultWriter& r) {
         return r.JSONFrom([&](std::ostream& out) -> errors::Result<void> {
           out << json;
           return {};
         });
       },
       "{\"name\":\"a\\u009b2J\\u202e\",\n\t\"x\":1}\n", json},
      {"nothing from a stream",
       [](ResultWriter& r) { return r.JSONFrom([](std::ostream&) -> errors::Result<void> { return {}; }); }, "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(onTerminal(c.write), c.onTerminal);
    EXPECT_EQ(elsewhere(c.write), c.elsewhere);
  }
}

// Elsewhere the stream's writer writes on the output stream itself, and a
// failure of it is the result.
TEST(ResultWriterTest, JSONFromWritesOnTheStreamItselfElsewhere) {
  std::ostringstream out;
  ResultWriter result(out);
  std::ostream* given = nullptr;
  auto failed = result.JSONFrom([&](std::ostream& s) -> errors::Result<void> {
    given = &s;
    return errors::Unexpected("refused");
  });
  EXPECT_EQ(given, &out);
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().Text(), "refused");
}

}  // namespace
}  // namespace zelctl::cmd::iam::serviceaccount::common

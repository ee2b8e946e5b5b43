/*
 * Feeds ParseExitError literal engine failure texts and compares the result: a recognised shape
 * gives a new short error, anything else has to come back as the very error passed in.
 */
#include <gtest/gtest.h>

#include "pkg/helmfile/applier.hpp"

namespace zelctl::helmfile {
namespace {

// The long report pins that unrelated lines under STDERR are skipped; the Everything case pins
// where that skipping ends, since a skipped line may not begin with E.
TEST(ParseExitErrorTest, Shapes) {
  struct Case {
    const char* name;
    const char* text;
    const char* want;  // nullptr: returned unchanged
  } cases[] = {
      {"helm error with details",
       "command \"helm\" exited with non-zero status:\n\nPATH:\n  helm\n\nARGS:\n  0: helm\n\nERROR:\n  exit status 1\n\n"
       "EXIT STATUS\n  1\n\nSTDERR:\n  Release \"x\" does not exist. Installing it now.\n"
       "  Error: 2 errors occurred:\n  \t* first\n  \t* second\n\nCOMBINED OUTPUT:\n  x",
       "Error: 2 errors occurred:\n  \t* first\n  \t* second"},
      {"helm error alone", "STDERR:\n  Error: INSTALLATION FAILED: boom\n", "Error: INSTALLATION FAILED: boom"},
      {"interrupted", "in ./helmfile.yaml: release \"x\" failed:\nERROR:\n  signal: interrupt\n",
       "interrupted due to previous errors"},
      {"an E line that is no Error stops the match", "STDERR:\n  Everything failed\n  Error: x\n", nullptr},
      {"other failure", "failed to load document: boom", nullptr},
  };
  for (const Case& c : cases) {
    errors::Error in = errors::New(c.text);
    errors::Error got = ParseExitError(in);
    if (c.want) {
      EXPECT_EQ(got.Text(), c.want) << c.name;
    } else {
      // Identity is compared, as equal text alone would not show that the error was passed
      // through.
      EXPECT_TRUE(got.SameAs(in)) << c.name << ": " << got.Text();
    }
  }
}

}  // namespace
}  // namespace zelctl::helmfile

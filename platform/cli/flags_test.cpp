/*
 * Tests command-line flag parsing, typed reads, help output and the quoting and CSV helpers,
 * mostly with tables of argument lists and expected results or exact error texts. Parse tests
 * build a new Fixture per case, run Parse, then compare the bound variables, the leftover
 * arguments or the error. The remaining tests define their own set where the defaults, the order
 * of definitions or a custom value matters. Messages are compared word for word, so changing any
 * wording in the parser breaks them.
 */
#include "platform/cli/flags.hpp"

#include <gtest/gtest.h>

#include <stdexcept>

#include "platform/cli/text.hpp"

namespace zelctl::platform::cli {
namespace {

// A flag set with one flag of each kind, as the command lines below use them.
struct Fixture {
  // The constructor hands the set the addresses of the members below, so the set and its storage
  // must live together; the non-copyable FlagSet keeps a Fixture from being copied apart from
  // them.
  FlagSet set;
  std::string name, region;
  bool yes = false, all = false, verbose = false;
  int count = 0;
  std::vector<std::string> list;
  Fixture() {
    // Each definition writes its default into the bound member at once, so after construction
    // count is 20 rather than the 0 of its initializer, and region is "us".
    set.StringVarP(&name, "name", "n", "", "The name.");
    set.StringVar(&region, "region", "us", "Region.");
    set.BoolVarP(&yes, "yes", "y", false, "Yes.");
    set.BoolVarP(&all, "all", "a", false, "All.");
    set.BoolVarP(&verbose, "verbose", "v", false, "Verbose.");
    set.IntVarP(&count, "count", "c", 20, "Count.");
    // No shorthand here, which is why errors about this flag name it "--list" alone, while count
    // appears as "-c, --count".
    set.StringSliceVar(&list, "list", {"default"}, "List.");
  }
};

// One command line and the complete state expected after it: flags that were not given must still
// hold the Fixture defaults, so a value leaking into the wrong flag fails the case.
struct SyntaxCase {
  std::vector<std::string> args;
  std::string name, region;
  bool yes, all;
  int count;
  std::vector<std::string> positional;
};

TEST(FlagSetParse, AcceptsEveryGoStyleSpelling) {
  // In "-yac7" the bools y and a take no text, so scanning goes on to c, which takes the remaining
  // "7". "-n" takes the next argument even when it looks like a flag, as "-x" does. A bool takes a
  // value only after "=", so in "--yes false" the word false stays positional. A lone "-" is
  // positional too, and "--" is dropped while what follows it is kept untouched.
  const std::vector<SyntaxCase> cases = {
      {{"--name", "v"}, "v", "us", false, false, 20, {}},
      {{"--name=v"}, "v", "us", false, false, 20, {}},
      {{"--name="}, "", "us", false, false, 20, {}},
      {{"--name=a=b"}, "a=b", "us", false, false, 20, {}},
      {{"-n", "v"}, "v", "us", false, false, 20, {}},
      {{"-nv"}, "v", "us", false, false, 20, {}},
      {{"-n=v"}, "v", "us", false, false, 20, {}},
      {{"-n", "-x"}, "-x", "us", false, false, 20, {}},
      {{"a", "--region", "eu", "b", "-y", "c"}, "", "eu", true, false, 20, {"a", "b", "c"}},
      {{"--yes", "--", "--name", "x", "-y"}, "", "us", true, false, 20, {"--name", "x", "-y"}},
      {{"-ya"}, "", "us", true, true, 20, {}},
      {{"-yac7"}, "", "us", true, true, 7, {}},
      {{"--yes=false", "-a=true"}, "", "us", false, true, 20, {}},
      {{"--yes", "false"}, "", "us", true, false, 20, {"false"}},
      {{"--count", "0x10"}, "", "us", false, false, 16, {}},
      {{"-c", "-5"}, "", "us", false, false, -5, {}},
      {{"-", "x"}, "", "us", false, false, 20, {"-", "x"}},
  };
  for (const auto& c : cases) {
    // A fresh set per case, because bound values and the changed marks would otherwise carry over
    // from the previous command line.
    Fixture f;
    auto parsed = f.set.Parse(c.args);
    ASSERT_TRUE(parsed) << c.args.front() << ": " << parsed.error().Text();
    EXPECT_EQ(f.name, c.name) << c.args.front();
    EXPECT_EQ(f.region, c.region) << c.args.front();
    EXPECT_EQ(f.yes, c.yes) << c.args.front();
    EXPECT_EQ(f.all, c.all) << c.args.front();
    EXPECT_EQ(f.count, c.count) << c.args.front();
    EXPECT_EQ(f.set.Args(), c.positional) << c.args.front();
  }
}

TEST(FlagSetParse, ReportsErrorsInPflagWords) {
  // The short-flag error quotes the part of the cluster still unread: for "-yx" the y is already
  // consumed, so it says "in -x". 99999999999 is made of valid digits but exceeds a 32-bit int,
  // hence "out of range" instead of "invalid syntax".
  const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
      {{"--bogus"}, "unknown flag: --bogus"},
      {{"--bogus=1"}, "unknown flag: --bogus"},
      {{"-x"}, "unknown shorthand flag: 'x' in -x"},
      {{"-yx"}, "unknown shorthand flag: 'x' in -x"},
      {{"--name"}, "flag needs an argument: --name"},
      {{"-n"}, "flag needs an argument: 'n' in -n"},
      {{"---name"}, "bad flag syntax: ---name"},
      {{"--=x"}, "bad flag syntax: --=x"},
      {{"--yes=maybe"},
       "invalid argument \"maybe\" for \"-y, --yes\" flag: strconv.ParseBool: parsing \"maybe\": invalid syntax"},
      {{"--count", "ten"},
       "invalid argument \"ten\" for \"-c, --count\" flag: strconv.ParseInt: parsing \"ten\": invalid syntax"},
      {{"--count=99999999999"}, "invalid argument \"99999999999\" for \"-c, --count\" flag: strconv.ParseInt: "
                                "parsing \"99999999999\": value out of range"},
      {{"--region", "eu", "--list", "a\"b"},
       "invalid argument \"a\\\"b\" for \"--list\" flag: parse error on line 1, column 2: bare \" in non-quoted-field"},
  };
  for (const auto& [args, message] : cases) {
    Fixture f;
    auto parsed = f.set.Parse(args);
    // Stops the test on an unexpected success, since the next line reads an error that would not
    // exist.
    ASSERT_FALSE(parsed) << args.front();
    EXPECT_EQ(parsed.error().Text(), message);
  }
}

TEST(FlagSetParse, BooleansTakeOnlyGoSpellings) {
  for (std::string text : {"1", "t", "T", "TRUE", "true", "True"}) {
    Fixture f;
    ASSERT_TRUE(f.set.Parse({"--yes=" + text})) << text;
    EXPECT_TRUE(f.yes) << text;
  }
  for (std::string text : {"0", "f", "F", "FALSE", "false", "False"}) {
    Fixture f;
    // Starts from true, since the default is already false and a parse that wrote nothing would
    // otherwise pass.
    f.yes = true;
    ASSERT_TRUE(f.set.Parse({"--yes=" + text})) << text;
    EXPECT_FALSE(f.yes) << text;
  }
  // "tRUE" shows that matching is not simply case-insensitive, and the empty text shows that
  // "--yes=" is an error, not a bare "--yes".
  for (std::string text : {"yes", "no", "tRUE", "", "2", "on"}) {
    Fixture f;
    EXPECT_FALSE(f.set.Parse({"--yes=" + text})) << text;
  }
}

TEST(FlagSetParse, StringListsSplitAsCSVReplaceThenAppend) {
  // The default disappears at the first use, even when that use is empty: "--list=" leaves no
  // elements. A later empty use appends nothing, whereas the gap in "a,,b" is a real empty
  // element. Spaces around commas are kept.
  const std::vector<std::pair<std::vector<std::string>, std::vector<std::string>>> cases = {
      {{}, {"default"}},
      {{"--list", "a"}, {"a"}},
      {{"--list", "a,b", "--list=c"}, {"a", "b", "c"}},
      {{"--list="}, {}},
      {{"--list", "a", "--list", ""}, {"a"}},
      {{"--list", "\"x,y\",z"}, {"x,y", "z"}},
      {{"--list", "\"say \"\"hi\"\"\""}, {"say \"hi\""}},
      {{"--list", "a,,b"}, {"a", "", "b"}},
      {{"--list", " a, b"}, {" a", " b"}},
  };
  for (const auto& [args, want] : cases) {
    Fixture f;
    ASSERT_TRUE(f.set.Parse(args));
    EXPECT_EQ(f.list, want) << (args.empty() ? "" : args.back());
    // The typed read must agree with the bound vector, so both views of the list are checked.
    EXPECT_EQ(f.set.GetStringSlice("list").value(), want);
  }
  Fixture f;
  // The text is four characters long and its quote never closes, so the error points one past the
  // end, at column 5.
  auto open = f.set.Parse({"--list", "\"abc"});
  ASSERT_FALSE(open);
  EXPECT_EQ(open.error().Text(), "invalid argument \"\\\"abc\" for \"--list\" flag: parse error on line 1, "
                                 "column 5: extraneous or missing \" in quoted-field");
}

// Being given is what counts, not a differing value: "--name=" stores the same empty text as the
// default and still marks the flag. An unknown name reads as unchanged instead of failing.
TEST(FlagSetParse, ChangedMarksOnlyGivenFlags) {
  Fixture f;
  ASSERT_TRUE(f.set.Parse({"--name=", "-y"}));
  EXPECT_TRUE(f.set.Changed("name"));
  EXPECT_TRUE(f.set.Changed("yes"));
  EXPECT_FALSE(f.set.Changed("region"));
  EXPECT_FALSE(f.set.Changed("no-such-flag"));
}

TEST(FlagSetSet, SetsAsIfGivenAndReportsRejectedValues) {
  FlagSet set;
  bool noPrompts = false;
  std::vector<std::string> list;
  set.BoolVar(&noPrompts, "no-prompts", false, "No prompts.");
  set.StringSliceVar(&list, "list", {"d"}, "List.");

  auto rejected = set.Set("no-prompts", "maybe");
  ASSERT_FALSE(rejected);
  EXPECT_EQ(rejected.error().Text(),
            "invalid argument \"maybe\" for \"--no-prompts\" flag: strconv.ParseBool: parsing \"maybe\": invalid syntax");
  // A rejected value must leave both the storage and the changed mark as they were.
  EXPECT_FALSE(noPrompts);
  EXPECT_FALSE(set.Changed("no-prompts"));

  ASSERT_TRUE(set.Set("no-prompts", "1"));
  EXPECT_TRUE(noPrompts);
  EXPECT_TRUE(set.Changed("no-prompts"));
  // The command line still wins over a value set before parsing.
  ASSERT_TRUE(set.Parse({"--no-prompts=false"}));
  EXPECT_FALSE(noPrompts);

  // Goes through the same replace-then-append rule as the command line, so the default "d" is
  // gone.
  ASSERT_TRUE(set.Set("list", "a,b"));
  EXPECT_EQ(list, (std::vector<std::string>{"a", "b"}));
  EXPECT_FALSE(set.Set("missing", "x"));
}

// A text that remembers it was given, even as "": the kind of value other
// modules build on the Value interface.
class SettableString : public Value {
 public:
  // Borrows both pointers, so the caller's variables must outlive the flag that holds this value.
  SettableString(std::string* text, bool* set) : text_(text), set_(set) {}
  std::string String() const override { return *text_; }
  // Accepts any text and raises the mark even for an empty one, which lets the caller tell
  // "--cm-version=" from an absent flag.
  errors::Result<void> Set(const std::string& text) override {
    *text_ = text;
    *set_ = true;
    return {};
  }
  // This word is shown in help and also lets GetString read the flag, although the class is not
  // the built-in string value.
  std::string Type() const override { return "string"; }

 private:
  std::string* text_;
  bool* set_;
};

TEST(FlagSetVar, CustomValuesParseAndShowTheirDefault) {
  FlagSet set;
  std::string version = "v1.2.3";
  bool isSet = false;
  // Var takes no default argument; the text already in version becomes the default shown in help,
  // so it must be assigned before this call.
  set.Var(std::make_shared<SettableString>(&version, &isSet), "cm-version", "Manually specified version");
  EXPECT_EQ(FlagSet::FlagUsages(set.All()),
            "      --cm-version string   Manually specified version (default \"v1.2.3\")\n");
  EXPECT_EQ(set.GetString("cm-version").value(), "v1.2.3");
  ASSERT_TRUE(set.Parse({"--cm-version="}));
  EXPECT_EQ(version, "");
  EXPECT_TRUE(isSet);
}

TEST(FlagSetUsages, LaysOutFlagsLikePflag) {
  FlagSet set;
  // Keeps definition order for the layout check; the sorted order is tested at the end.
  set.SortFlags = false;
  std::string s;
  bool b = false;
  int i = 0;
  std::int64_t l = 0;
  std::vector<std::string> v;
  // s, b and v are bound more than once on purpose of brevity: the help shows the default recorded
  // at definition, so later definitions overwriting s do not alter "zelkor" here.
  set.StringVar(&s, "namespace", "zelkor", "Namespace to use");
  set.BoolVar(&b, "default-approver", false, "Enable it");
  set.StringSliceVar(&v, "pull-secrets", {"a", "b c"}, "Comma-separated list");
  set.Int64VarP(&l, "page-size", "p", 20, "Page size");
  set.IntVar(&i, "zero", 0, "Zero default");
  set.StringVar(&s, "secret", "", "Hidden one");
  ASSERT_TRUE(set.MarkHidden("secret"));
  set.BoolVar(&b, "on", true, "Two lines\nof usage");
  set.StringSliceVar(&v, "empty-list", {}, "Empty");

  // Usage texts start three spaces after the longest entry, "--pull-secrets strings", and
  // continuation lines align with them. Empty, false and zero defaults are not printed, and the
  // hidden flag is absent.
  EXPECT_EQ(FlagSet::FlagUsages(set.All()),
            "      --namespace string       Namespace to use (default \"zelkor\")\n"
            "      --default-approver       Enable it\n"
            "      --pull-secrets strings   Comma-separated list (default [a,b c])\n"
            "  -p, --page-size int          Page size (default 20)\n"
            "      --zero int               Zero default\n"
            "      --on                     Two lines\n"
            "                               of usage (default true)\n"
            "      --empty-list strings     Empty\n");

  // The order is chosen when listing, so switching it after the definitions works. VisitAll still
  // reports the hidden "secret".
  set.SortFlags = true;
  std::vector<std::string> names;
  set.VisitAll([&](Flag& f) { names.push_back(f.Name); });
  EXPECT_EQ(names, (std::vector<std::string>{"default-approver", "empty-list", "namespace", "on", "page-size",
                                             "pull-secrets", "secret", "zero"}));
}

TEST(FlagSetGet, TypedReadsCheckExistenceAndType) {
  Fixture f;
  ASSERT_TRUE(f.set.Parse({"-n", "x", "-c", "3", "-y"}));
  EXPECT_EQ(f.set.GetString("name").value(), "x");
  EXPECT_EQ(f.set.GetInt("count").value(), 3);
  EXPECT_TRUE(f.set.GetBool("yes").value());
  EXPECT_EQ(f.set.GetString("nope").error().Text(), "flag accessed but not defined: nope");
  EXPECT_EQ(f.set.GetBool("name").error().Text(), "trying to get bool value of flag of type string");
  // Types must match exactly: an int flag is not widened for an int64 read.
  EXPECT_EQ(f.set.GetInt64("count").error().Text(), "trying to get int64 value of flag of type int");
}

TEST(FlagSetDefine, RedefiningANameOrShorthandIsAProgrammingError) {
  FlagSet set;
  std::string a, b;
  set.StringVarP(&a, "name", "n", "", "");
  // The second definition clashes by name; the next one has a new name and clashes by shorthand
  // alone.
  EXPECT_THROW(set.StringVar(&b, "name", "", ""), std::logic_error);
  EXPECT_THROW(set.StringVarP(&b, "other", "n", "", ""), std::logic_error);
}

TEST(Text, QuoteFollowsGoRules) {
  EXPECT_EQ(detail::Quote("plain"), "\"plain\"");
  EXPECT_EQ(detail::Quote("a\"b\\c"), "\"a\\\"b\\\\c\"");
  EXPECT_EQ(detail::Quote("tab\there\n"), "\"tab\\there\\n\"");
  // Control bytes without a short escape become two-digit hex escapes. Valid UTF-8 passes through
  // unchanged, while the lone 0xff below is not valid UTF-8 and is escaped.
  EXPECT_EQ(detail::Quote(std::string("\x01\x7f", 2)), "\"\\x01\\x7f\"");
  EXPECT_EQ(detail::Quote("h\xc3\xa9llo"), "\"h\xc3\xa9llo\"");
  EXPECT_EQ(detail::Quote("\xff"), "\"\\xff\"");
}

TEST(Text, CSVRoundTripsFieldsThatNeedQuotes) {
  std::vector<std::string> fields = {"a", "b,c", "say \"x\"", " lead", ""};
  std::string text = detail::WriteCSV(fields);
  // "b,c" is quoted for its comma, the third field for its quotes, and " lead" for its leading
  // space. The last field is empty and unquoted, so only the trailing comma stands for it.
  EXPECT_EQ(text, "a,\"b,c\",\"say \"\"x\"\"\",\" lead\",");
  EXPECT_EQ(detail::ReadCSV(text).value(), fields);
}

}  // namespace
}  // namespace zelctl::platform::cli

/*
 * Pins the exact bytes that the text and JSON handlers write for a record, so a change in spacing,
 * quoting, escaping or key order fails a comparison. Records built by hand go straight to Handle
 * with a fixed or zero time, which keeps the output predictable; other tests go through a Logger,
 * whose records carry the current time. The output collects in a BufferWriter that the handler and
 * the test share. The JSON tests run in a fixture that sets the time zone to UTC, because the
 * handlers write times in the local zone.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <ctime>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "platform/log/log.hpp"

namespace zelctl::platform::log {
namespace {

using namespace std::chrono_literals;

// The half second makes the fraction visible: the JSON handler writes this instant as
// 2006-01-02T15:04:05.5Z. It must not be the epoch itself, since the handlers take a zero time as
// no time at all.
const auto kTime = std::chrono::system_clock::time_point(std::chrono::seconds(1136214245)) + 500ms;

// Formats one record through a fresh handler.
std::string emit(bool json, Record r, HandlerOptions opts = {}) {
  auto buf = std::make_shared<BufferWriter>();
  auto h = json ? NewJSONHandler(buf, std::move(opts)) : NewTextHandler(buf, std::move(opts));
  // Handle writes without asking Enabled, which is the logger's job, so a record of any level
  // comes out here whatever threshold opts holds.
  h->Handle(r);
  return buf->String();
}

// The coloured flag is left out, so these messages are treated like those of LogAttrs and lose
// their escape sequences in the text handler.
Record rec(Level level, std::string msg, std::vector<Attr> attrs = {}) {
  return Record{kTime, level, std::move(msg), std::move(attrs)};
}

// ---- text ----

TEST(LogTextHandlerTest, LevelTagsAndColours) {
  struct Case {
    Level level;
    std::string want;
  };
  // The number is the distance from the named level at or below the value, or from DBG for
  // everything under INF: -1 gives -1 - (-4) = +3, and -6 gives -2. Levels under INF have no
  // colour, so the DBG lines carry no escape sequences even though colour is on.
  const Case cases[] = {
      {-6, "DBG-2 m\n"},
      {-4, "DBG m\n"},
      {-1, "DBG+3 m\n"},
      {0, "\x1b[92mINF\x1b[0m m\n"},
      {2, "\x1b[92mINF+2\x1b[0m m\n"},
      {4, "\x1b[93mWRN\x1b[0m m\n"},
      {5, "\x1b[93mWRN+1\x1b[0m m\n"},
      {8, "\x1b[91mERR\x1b[0m m\n"},
      {9, "\x1b[91mERR+1\x1b[0m m\n"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(emit(false, rec(c.level, "m"), {.level = -10}), c.want) << c.level;
  }
}

TEST(LogTextHandlerTest, AttributesAreFaintKeysWithValues) {
  std::string got =
      emit(false, rec(LevelWarn, "Selected", {String("name", "a b"), String("e", "")}));
  // The equals sign belongs to the faint part and the value starts after the reset. An empty value
  // is quoted, as otherwise nothing would show after the sign. Each attribute ends in a space and
  // the last one is overwritten by the line feed, so no space trails.
  EXPECT_EQ(got, "\x1b[93mWRN\x1b[0m Selected \x1b[2mname=\x1b[0m\"a b\" \x1b[2me=\x1b[0m\"\"\n");
}

TEST(LogTextHandlerTest, QuotingOfValuesAndKeys) {
  struct Case {
    std::string value;
    std::string want;
  };
  // Quotes appear only when a space, a double quote, an equals sign, an unprintable character or
  // an invalid byte is found. A backslash alone is no reason, so back\slash stays bare, while
  // printable text beyond ASCII passes unchanged. The no-break and ideographic spaces count as
  // spaces, and the zero-width space as unprintable.
  const Case cases[] = {
      {"plain", "plain"},
      {"日本語", "日本語"},
      {"", R"("")"},
      {"a b", R"("a b")"},
      {"x=y", R"("x=y")"},
      {"say \"hi\"", R"("say \"hi\"")"},
      {"back\\slash", "back\\slash"},
      {"tab\there", R"("tab\there")"},
      {"line\n", R"("line\n")"},
      {"\x1b[31m", R"("\x1b[31m")"},
      {"nb\xc2\xa0sp", R"("nb\u00a0sp")"},
      {"ideo\xe3\x80\x80sp", R"("ideo\u3000sp")"},
      {"zw\xe2\x80\x8bsp", R"("zw\u200bsp")"},
      {"bad\xff", R"("bad\xff")"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(emit(false, rec(LevelWarn, "m", {String("k", c.value)}), {.no_color = true}),
              "WRN m k=" + c.want + "\n")
        << c.want;
    // Keys go through the same quoting as values. With the empty string this expects ""=v: an
    // attribute that has a value is kept even when its key is empty.
    EXPECT_EQ(emit(false, rec(LevelWarn, "m", {String(c.value, "v")}), {.no_color = true}),
              "WRN m " + c.want + "=v\n")
        << c.want;
  }
}

// A message carries texts from elsewhere (a server's error body, helm's
// output, an account name): nothing in it reaches the terminal as a command.
// Line feeds and tabs of multi-line errors stay; every other control
// character and each byte that is not UTF-8 shows as U+FFFD, but for colour.
TEST(LogTextHandlerTest, MessagesCannotDriveTheTerminal) {
  struct Case {
    std::string message;
    std::string want;
  };
  // A C1 control is one character of two bytes and gives one U+FFFD, while in bad\xff\xc3( each of
  // the two stray bytes gives its own and the bracket survives. The literals are split after \x9b
  // and \x9d because a hex escape would swallow the digits that follow. The case with a NUL passes
  // its length of 5, as a plain C string would end at the NUL.
  const Case cases[] = {
      {"plain 日本語 \"q\" a\\b", "plain 日本語 \"q\" a\\b"},
      {"1 error occurred:\n\t* bad\n\n", "1 error occurred:\n\t* bad\n\n"},
      {"title \x1b]0;owned\x07 here", "title \uFFFD]0;owned\uFFFD here"},
      {"clip \x1b]52;c;aGk=\x1b\\ end", "clip \uFFFD]52;c;aGk=\uFFFD\\ end"},
      {"clear \x1b[2J\x1b[H", "clear \uFFFD[2J\uFFFD[H"},
      {"csi \xc2\x9b"
       "31m osc \xc2\x9d"
       "0;t\xc2\x9c",
       "csi \uFFFD31m osc \uFFFD0;t\uFFFD"},
      {"cr\rback\bdel\x7f", "cr\uFFFDback\uFFFDdel\uFFFD"},
      {std::string("nul\x00.", 5), "nul\uFFFD."},
      {"bad\xff\xc3(", "bad\uFFFD\uFFFD("},
      // Colours too: one left on (conceal, black on black) would hide what
      // the shell prints after the program. Only the program's own pass
      // (LogColoured, below).
      {"to \x1b[36m1.15.0\x1b[0m, \x1b[1;38;5;9mred\x1b[m",
       "to \uFFFD[36m1.15.0\uFFFD[0m, \uFFFD[1;38;5;9mred\uFFFD[m"},
      {"body\x1b[8m", "body\uFFFD[8m"},
      {"body\x1b[30;40m", "body\uFFFD[30;40m"},
      {"\x1b[?25l\x1b[2K\x1b[1A\x1b[36", "\uFFFD[?25l\uFFFD[2K\uFFFD[1A\uFFFD[36"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(emit(false, rec(LevelError, c.message), {.no_color = true}), "ERR " + c.want + "\n")
        << c.want;
  }
  // Keys, group names and values are quoted with escapes.
  auto buf = std::make_shared<BufferWriter>();
  // WithGroup returns a new handler that writes to the same buffer, so the record can be handled
  // on the temporary and read from buf afterwards.
  NewTextHandler(buf, {.no_color = true})
      ->WithGroup("g\x1b]0;t\x07")
      ->Handle(rec(LevelInfo, "m", {String("k\x1b[2J", "v\x1b]52;c;x\x07"), Attr{"e", Value::Error(errors::New("\x1b[H"))}}));
  // The group, the dot and the key are joined first and quoted once, so the harmless key e is
  // quoted as well because of its group. The line feed stands in an ordinary literal since a raw
  // string would keep the backslash.
  EXPECT_EQ(buf->String(), R"(INF m "g\x1b]0;t\a.k\x1b[2J"="v\x1b]52;c;x\a" "g\x1b]0;t\a.e"="\x1b[H")" "\n");
}

// The program's own colours (the versions of update) reach the terminal,
// and nothing else of the message that carries them does; the same text
// logged as any other message keeps no colour.
TEST(LogTextHandlerTest, OnlyTheProgramsOwnColoursPass) {
  // Holds sequences that count as colours and some that nearly do. \x1b[36m is ESC, bracket,
  // digits and m, 5 bytes that pass together; \x1b[m passes with no digits at all. \x1b[2J ends in
  // another letter and the last \x1b[36 has no end, so in both the ESC alone turns into U+FFFD and
  // the rest stays as text.
  const std::string message = "to \x1b[36m1.15.0\x1b[0m, \x1b[1;38;5;9mred\x1b[m \x1b[2J\x1b]0;t\x07 \x1b[36";
  struct Case {
    std::string name;
    // A plain function pointer is enough because the lambdas below capture nothing.
    void (*log)(const Logger&, const std::string&);
    std::string want;
  };
  const Case cases[] = {
      {"coloured by the program",
       [](const Logger& l, const std::string& m) { l.LogColoured(LevelWarn, m, {String("k", "v")}); },
       "WRN to \x1b[36m1.15.0\x1b[0m, \x1b[1;38;5;9mred\x1b[m \uFFFD[2J\uFFFD]0;t\uFFFD \uFFFD[36 k=v\n"},
      {"any other message", [](const Logger& l, const std::string& m) { l.Warn(m, String("k", "v")); },
       "WRN to \uFFFD[36m1.15.0\uFFFD[0m, \uFFFD[1;38;5;9mred\uFFFD[m \uFFFD[2J\uFFFD]0;t\uFFFD \uFFFD[36 k=v\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto buf = std::make_shared<BufferWriter>();
    c.log(Logger(NewTextHandler(buf, {.no_color = true})), message);
    EXPECT_EQ(buf->String(), c.want);
  }
  // Below the threshold nothing is written.
  auto buf = std::make_shared<BufferWriter>();
  // LogColoured makes its own Enabled check, apart from the one in LogAttrs, so it needs its own
  // test.
  Logger(NewTextHandler(buf, {.level = LevelError})).LogColoured(LevelWarn, message);
  EXPECT_EQ(buf->String(), "");
}

TEST(LogTextHandlerTest, ValueKinds) {
  // Covers the largest unsigned 64-bit number, which a detour through a signed type would spoil,
  // and 1e21, which is written with an exponent. The JSON object is given with b before a, but
  // nlohmann::json keeps its keys sorted, so a comes out first.
  std::vector<Attr> attrs = {
      Int("i", -3),
      Uint64("u", 18446744073709551615ull),
      Float64("f", 0.1),
      Float64("big", 1e21),
      Bool("b", false),
      Duration("d", 90s),
      Err(errors::New("open x: no such file or directory")),
      Attr{"lvl", Value::OfLevel(LevelWarn + 1)},
      Json("j", nlohmann::json::parse(R"({"b":[1,"x y",null],"a":2.5})")),
      Attr{"nil", Value()},
      Attr{},  // the empty attribute is skipped
  };
  // The error and the JSON value are quoted as a whole because they contain spaces; strings inside
  // the JSON get no quotes of their own, so "x y" reads like two items. A null value under a key
  // is still written, as nil=<nil>.
  EXPECT_EQ(emit(false, rec(LevelWarn, "m", attrs), {.no_color = true}),
            "WRN m i=-3 u=18446744073709551615 f=0.1 big=1e+21 b=false d=1m30s "
            "error=\"open x: no such file or directory\" lvl=WRN+1 "
            "j=\"map[a:2.5 b:[1 x y <nil>]]\" nil=<nil>\n");
}

TEST(LogTextHandlerTest, GroupsPrefixKeys) {
  auto buf = std::make_shared<BufferWriter>();
  auto logger = New(NewTextHandler(buf, {.no_color = true}));
  // The order matters: top is added before the group opens and keeps its bare key, while id comes
  // after it and becomes req.id.
  auto l = logger->With({String("top", "1")})->WithGroup("req")->With({Int("id", 7)});
  // The record's own attributes join the innermost open group. peer adds a second prefix, the
  // group without a key adds none, giving req.inline, and the group without members writes
  // nothing.
  l->Warn("m", Group("peer", {String("addr", "x")}), Group("", {Int("inline", 1)}),
          Group("empty", {}));
  EXPECT_EQ(buf->String(), "WRN m top=1 req.id=7 req.peer.addr=x req.inline=1\n");
}

TEST(LogTextHandlerTest, ReplaceAttrSeesGroupsAndCanDrop) {
  std::vector<std::string> seen;
  HandlerOptions opts{.no_color = true};
  // Records the path of each attribute offered to it, then drops two keys by returning the empty
  // attribute and doubles n, so that both kinds of change show in the output.
  opts.replace_attr = [&seen](const std::vector<std::string>& groups, Attr a) -> Attr {
    std::string path;
    for (const auto& g : groups) path += g + "/";
    seen.push_back(path + a.key);
    if (a.key == "secret" || a.key == "level") return Attr{};
    if (a.key == "n") return Int("n", a.value.AsInt64() * 2);
    return a;
  };
  auto buf = std::make_shared<BufferWriter>();
  auto logger = New(NewTextHandler(buf, opts))->WithGroup("g");
  logger->Warn("m", Int("n", 21), Group("inner", {String("secret", "x"), String("ok", "y")}));
  // Dropping the level also drops the space after it, so the line starts with the message. n is 21
  // * 2 = 42.
  EXPECT_EQ(buf->String(), "m g.n=42 g.inner.ok=y\n");
  // time is offered although the text handler never writes it, and msg is not offered at all.
  // Groups do not appear themselves; only their leaves do, with the enclosing names as path.
  EXPECT_EQ(seen,
            (std::vector<std::string>{"time", "level", "g/n", "g/inner/secret", "g/inner/ok"}));
}

// ---- JSON ----

class LogJSONHandlerTest : public testing::Test {
 protected:
  void SetUp() override {
    const char* tz = std::getenv("TZ");
    // The value is copied into a string because the pointer from getenv may stop being valid once
    // setenv changes the variable.
    saved_ = tz ? std::optional<std::string>(tz) : std::nullopt;
    setenv("TZ", "UTC0", 1);
    // Makes the C library read TZ again, so that the conversions to local time follow the new
    // value.
    tzset();
  }
  void TearDown() override {
    // A variable that was not set before is removed rather than set to an empty string, which is a
    // different state to the C library.
    if (saved_)
      setenv("TZ", saved_->c_str(), 1);
    else
      unsetenv("TZ");
    tzset();
  }
  std::optional<std::string> saved_;
};

TEST_F(LogJSONHandlerTest, KeyOrderAndValueKinds) {
  std::string got = emit(true, rec(LevelWarn, "hello",
                                   {
                                       String("s", "x"),
                                       Int("i", -3),
                                       Uint64("u", 7),
                                       Bool("b", true),
                                       Float64("f", 100.0),
                                       Duration("d", 1500ms),
                                       Err(errors::New("boom")),
                                       Attr{"lvl", Value::OfLevel(-1)},
                                       Time("at", kTime),
                                       Attr{"nil", Value()},
                                   }));
  // The built-ins come first and the attributes follow in the order given. A duration is a number
  // of nanoseconds, so 1500ms is 1500000000, and 100.0 loses its fraction. Levels use the long
  // names here: -1 is DEBUG+3, not DBG+3.
  EXPECT_EQ(got, R"({"time":"2006-01-02T15:04:05.5Z","level":"WARN","msg":"hello","s":"x","i":-3,)"
                 R"("u":7,"b":true,"f":100,"d":1500000000,"error":"boom","lvl":"DEBUG+3",)"
                 R"("at":"2006-01-02T15:04:05.5Z","nil":null})"
                 "\n");
}

TEST_F(LogJSONHandlerTest, FloatForms) {
  struct Case {
    double v;
    std::string want;
  };
  // The pairs sit on both sides of the switch to exponents: 1e20 is written out and 1e21 is not,
  // 0.000001 is written out and 1e-7 is not. The exponent has no leading zero.
  const Case cases[] = {
      {0.0, "0"},      {0.5, "0.5"},       {100.0, "100"}, {1e20, "100000000000000000000"},
      {1e21, "1e+21"}, {1e-6, "0.000001"}, {1e-7, "1e-7"}, {-1.5e-10, "-1.5e-10"},
  };
  for (const auto& c : cases) {
    // The zero time leaves the time member out, so the whole line can be compared.
    std::string got = emit(true, Record{{}, LevelInfo, "m", {Float64("f", c.v)}});
    EXPECT_EQ(got, R"({"level":"INFO","msg":"m","f":)" + c.want + "}\n");
  }
}

TEST_F(LogJSONHandlerTest, EscapingAndInvalidUTF8) {
  std::string got =
      emit(true, Record{{},
                        LevelInfo,
                        "bad\xff\xfe msg",
                        {
                            String("k\xc3", "<a&b>\"\\\n\r\t\x01\x7f\xe2\x80\xa8 ok \xe6\x97\xa5"),
                        }});
  EXPECT_EQ(got, R"({"level":"INFO","msg":"bad\ufffd\ufffd msg","k\ufffd":)"
                 R"("<a&b>\"\\\n\r\t\u0001)"
                 "\x7f"
                 R"(\u2028 ok 日"})"
                 "\n");
  // Whatever the input, the line is valid JSON.
  EXPECT_TRUE(nlohmann::json::accept(got));
}

TEST_F(LogJSONHandlerTest, GroupsNest) {
  auto buf = std::make_shared<BufferWriter>();
  HandlerOptions opts;
  auto logger = New(NewJSONHandler(buf, opts));
  // Leaves three frames: top at the outermost level, id in req, and an empty x that only the
  // record's attributes can fill.
  auto l =
      logger->With({String("top", "1")})->WithGroup("req")->With({Int("id", 7)})->WithGroup("x");
  l->Info("m", Group("peer", {String("addr", "a")}), Group("", {Int("inline", 1)}),
          Group("empty", {}));
  l->Info("no attrs");
  std::string out = buf->String();
  // Line feeds inside strings are escaped, so the first raw one ends the first record.
  auto first = nlohmann::json::parse(out.substr(0, out.find('\n')));
  // dump() sorts the keys, which is why time stands between req and top in the expectation for
  // this record.
  auto second = nlohmann::json::parse(out.substr(out.find('\n') + 1));
  // Strip the time, which is now.
  ASSERT_TRUE(first.contains("time"));
  // Cuts at the first level member, just behind the time, so the handler's own member order is
  // compared, which parsing would lose.
  std::string a = out.substr(out.find(R"(,"level")"));
  EXPECT_EQ(
      a.substr(0, a.find('\n')),
      R"(,"level":"INFO","msg":"m","top":"1","req":{"id":7,"x":{"peer":{"addr":"a"},"inline":1}}})");
  // A group that gets no attributes is left out.
  EXPECT_EQ(second.dump(), R"({"level":"INFO","msg":"no attrs","req":{"id":7},"time":)" +
                               second["time"].dump() + R"(,"top":"1"})");
}

TEST_F(LogJSONHandlerTest, JsonValuesKeepTheirShape) {
  // Only the content keeps its shape: parsing sorts the keys, so a comes before z, and the float
  // 2.0 is written as 2.
  auto j = nlohmann::json::parse(R"({"z":[1,2.0,"s",null,true],"a":{"n":-5,"f":1e-9}})");
  std::string got = emit(true, Record{{}, LevelInfo, "m", {Json("v", j)}});
  EXPECT_EQ(got, R"({"level":"INFO","msg":"m","v":{"a":{"f":1e-9,"n":-5},"z":[1,2,"s",null,true]}})"
                 "\n");
}

// JSON values are written by the encoder with HTML characters kept, so their
// strings use its short escapes where text values do not; a NaN inside
// gives way to the error.
TEST_F(LogJSONHandlerTest, JsonValuesAsTheEncoderWritesThem) {
  nlohmann::json j = {{"s", "<a&b>\b\f\x01"}};
  EXPECT_EQ(emit(true, Record{{}, LevelInfo, "m", {String("t", "<a&b>\b\f\x01"), Json("v", j)}}),
            R"({"level":"INFO","msg":"m","t":"<a&b>\u0008\u000c\u0001","v":{"s":"<a&b>\b\f\u0001"}})"
            "\n");
  // nlohmann::json can hold a NaN but JSON text cannot. One such member replaces the whole value,
  // s included, by an error string, and the line remains valid JSON.
  j["n"] = std::nan("");
  EXPECT_EQ(emit(true, Record{{}, LevelInfo, "m", {Json("v", j)}}),
            R"({"level":"INFO","msg":"m","v":"!ERROR:json: unsupported value: NaN"})"
            "\n");
}

// A writer that stands for a terminal.
class TerminalWriter : public BufferWriter {
 public:
  // The JSON handler asks this once, in its constructor, and keeps the answer.
  bool IsTerminal() const override { return true; }
};

// To a terminal, the C1 controls that JSON leaves as they are (U+009B reads
// as CSI there) and the bidirectional overrides are escaped, in the
// message, in keys and in values alike; elsewhere the line keeps them.
TEST_F(LogJSONHandlerTest, ToATerminalC1AndBidirectionalControlsAreEscaped) {
  // The message literal is split after \x9b so that the 2 of 2J is not read as part of the hex
  // escape.
  const Record r{{},
                 LevelError,
                 "failure\xc2\x9b"
                 "2J\u202e",
                 {String("k\xc2\x9d", "v\xc2\x80\u2066"), Json("j", nlohmann::json{{"s", "\xc2\x9f"}})}};
  auto terminal = std::make_shared<TerminalWriter>();
  NewJSONHandler(terminal)->Handle(r);
  EXPECT_EQ(terminal->String(),
            R"({"level":"ERROR","msg":"failure\u009b2J\u202e","k\u009d":"v\u0080\u2066","j":{"s":"\u009f"}})"
            "\n");
  // The escapes change only the spelling: parsed, both lines give the same content.
  EXPECT_EQ(nlohmann::json::parse(terminal->String()), nlohmann::json::parse(emit(true, r)));
  EXPECT_EQ(emit(true, r),
            "{\"level\":\"ERROR\",\"msg\":\"failure\xc2\x9b"
            "2J\u202e\",\"k\xc2\x9d\":\"v\xc2\x80\u2066\","
            "\"j\":{\"s\":\"\xc2\x9f\"}}\n");
}

TEST_F(LogJSONHandlerTest, TimeIsRFC3339WithFraction) {
  auto buf = std::make_shared<BufferWriter>();
  New(NewJSONHandler(buf))->Info("m");
  auto j = nlohmann::json::parse(buf->String());
  std::string t = j["time"];
  // 2024-05-06T07:08:09.123456789Z: date, "T", time, optional fraction, zone.
  ASSERT_GE(t.size(), 20u) << t;
  EXPECT_EQ(t[4], '-');
  EXPECT_EQ(t[10], 'T');
  // Z appears because the fixture set the local zone to UTC; another zone would end in an offset.
  EXPECT_EQ(t.back(), 'Z');
  // rfind with position 0 can match only at the start, so this checks that time is the first
  // member.
  EXPECT_EQ(buf->String().rfind(R"({"time":")", 0), 0u);
}

TEST_F(LogJSONHandlerTest, ThresholdDrops) {
  auto buf = std::make_shared<BufferWriter>();
  // 100 lies far above LevelError, which is 8, so the logger drops both records before they are
  // formatted.
  auto logger = New(NewJSONHandler(buf, {.level = 100}));
  logger->Error("not even errors");
  logger->Debug("nor debug");
  EXPECT_EQ(buf->String(), "");
}

}  // namespace
}  // namespace zelctl::platform::log

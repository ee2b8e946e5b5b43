#include "platform/text/text.hpp"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <limits>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "testing/tempdir/tempdir.hpp"

namespace zelctl::platform::text {
namespace {

using namespace std::chrono_literals;

struct QuoteCase {
  std::string in;
  std::string want;
};

TEST(TextQuoteTest, Table) {
  const QuoteCase cases[] = {
      {"", R"("")"},
      {"hello world", R"("hello world")"},
      {"a\"b\\c", R"("a\"b\\c")"},
      {"\a\b\f\n\r\t\v", R"("\a\b\f\n\r\t\v")"},
      {std::string("\x00\x1b\x7f", 3), R"("\x00\x1b\x7f")"},
      {"日本語 ☺ 😀", "\"日本語 ☺ 😀\""},
      {"\xc2\x80", R"("\u0080")"},              // C1 control
      {"\xc2\xa0", R"("\u00a0")"},              // no-break space is not printable
      {"\xe2\x80\x8b", R"("\u200b")"},          // zero-width space (format)
      {"\xef\xbb\xbf", R"("\ufeff")"},          // byte order mark
      {"\xee\x80\x80", R"("\ue000")"},          // private use
      {"\xf3\xa0\x80\x81", R"("\U000e0001")"},  // language tag (format)
      {"\xf4\x8f\xbf\xbf", R"("\U0010ffff")"},  // unassigned
      {"\xef\xbf\xbd", "\"\xef\xbf\xbd\""},     // a real U+FFFD is printable
      {"\xff", R"("\xff")"},
      {"a\xc3(b", R"("a\xc3(b")"},                    // truncated sequence
      {"\xc0\x80", R"("\xc0\x80")"},                  // overlong NUL
      {"\xed\xa0\x80", R"("\xed\xa0\x80")"},          // surrogate
      {"\xf4\x90\x80\x80", R"("\xf4\x90\x80\x80")"},  // above U+10FFFF
      {"\xe2\x82", R"("\xe2\x82")"},                  // cut short at the end
  };
  for (const auto& c : cases) EXPECT_EQ(Quote(c.in), c.want) << c.want;
}

TEST(TextDisplayableTest, ControlsAndInvalidBytesBecomeReplacementCharacters) {
  struct Case {
    std::string in;
    std::string keep;
    std::string want;
  } cases[] = {
      {"", "", ""},
      {"plain ASCII ~", "", "plain ASCII ~"},
      {"日本語 é", "", "日本語 é"},
      {"a\x1b]0;t\x07"
       "b",
       "",
       "a\uFFFD]0;t\uFFFD"
       "b"},
      {"c1 \xc2\x9b"
       "2J",
       "", "c1 \uFFFD2J"},
      {"del\x7f", "", "del\uFFFD"},
      {"bad\xff\xe2\x82", "", "bad\uFFFD\uFFFD\uFFFD"},
      {"l1\n\tl2\r", "", "l1\uFFFD\uFFFDl2\uFFFD"},
      {"l1\n\tl2\r", "\t\n", "l1\n\tl2\uFFFD"},
      {"nb\xc2\xa0sp", "", "nb\xc2\xa0sp"},
      // Bidirectional embeddings, overrides and isolates, which would show
      // "exe.txt" for "txt.exe"; their neighbours U+2029 and U+206A are kept.
      {"a\u202a\u202b\u202c\u202d\u202e"
       "b",
       "",
       "a\uFFFD\uFFFD\uFFFD\uFFFD\uFFFD"
       "b"},
      {"c\u2066\u2067\u2068\u2069"
       "d",
       "\t\n",
       "c\uFFFD\uFFFD\uFFFD\uFFFD"
       "d"},
      {"\u2029\u206a\u2065", "", "\u2029\u206a\u2065"},
  };
  for (const auto& c : cases) EXPECT_EQ(Displayable(c.in, c.keep), c.want) << c.want;
}

TEST(TextPrintableTest, EscapesWhatQuoteEscapesButQuotesAndBackslashes) {
  const QuoteCase cases[] = {
      {"", ""},
      {"--namespace=zelkor \"x\" a\\b 日本語", "--namespace=zelkor \"x\" a\\b 日本語"},
      {"a\x1b]0;title\ab", R"(a\x1b]0;title\ab)"},
      {std::string("nul\x00\nline\t", 10), R"(nul\x00\nline\t)"},
      {"\xc2\x85\xe2\x80\xa8", R"(\u0085\u2028)"},  // next line, line separator
      {"bad\xff\xc3(", R"(bad\xff\xc3()"},
  };
  for (const auto& c : cases) EXPECT_EQ(Printable(c.in), c.want) << c.want;
}

TEST(TextUnicodeTest, Classes) {
  EXPECT_TRUE(IsPrint(' '));
  EXPECT_FALSE(IsPrint('\t'));
  EXPECT_TRUE(IsPrint(U'é'));
  EXPECT_FALSE(IsPrint(0x3000));  // ideographic space: a space, not printable
  EXPECT_TRUE(IsPrint(0x1FAF8));  // added in Unicode 15.0
  EXPECT_FALSE(IsPrint(0x378));   // unassigned
  for (char32_t r : {U'\t', U'\n', U'\v', U'\f', U'\r', U' ', char32_t{0x85}, char32_t{0xA0},
                     char32_t{0x2000}, char32_t{0x200A}, char32_t{0x3000}}) {
    EXPECT_TRUE(IsSpace(r)) << static_cast<unsigned>(r);
  }
  EXPECT_FALSE(IsSpace(0x200B));
  EXPECT_FALSE(IsSpace('x'));
  EXPECT_TRUE(ValidUTF8("日本"));
  EXPECT_FALSE(ValidUTF8("a\xff"));
}

// Each byte of a broken sequence stands for one U+FFFD; whole sequences,
// however long, are kept.
TEST(TextToValidUTF8Test, EachBadByteBecomesOneReplacementCharacter) {
  const std::pair<std::string, std::string> cases[] = {
      {"", ""},
      {"plain", "plain"},
      {"日本 🎉", "日本 🎉"},
      {"a\xff" "b", "a\uFFFD" "b"},
      {"\xe6\x97", "\uFFFD\uFFFD"},          // a sequence cut short
      {"\xc0\xaf", "\uFFFD\uFFFD"},          // an overlong '/'
      {"\xed\xa0\x80", "\uFFFD\uFFFD\uFFFD"},  // a surrogate
      {"\"na\x80me\"", "\"na\uFFFDme\""},
  };
  for (const auto& [in, want] : cases) {
    EXPECT_EQ(ToValidUTF8(in), want) << Quote(in);
    EXPECT_TRUE(ValidUTF8(ToValidUTF8(in)));
  }
}

// A cut moves back only to the start of a sequence that it would split:
// inside a character, or into one cut short by the end of the text.
TEST(TextRuneBoundaryTest, BacksUpOnlyOverASplitCharacter) {
  const struct {
    std::string s;
    std::size_t n;
    std::size_t want;
  } cases[] = {
      {"", 0, 0},
      {"abc", 1, 1},
      {"abc", 9, 3},      // past the end: the end
      {"a\u00e9", 2, 1},  // inside a two-byte character
      {"a\u00e9", 3, 3},  // after it
      {"a\u20ac", 2, 1},  // inside a three-byte character
      {"a\u20ac", 3, 1},
      {"\U0001F389", 3, 0},  // inside a four-byte one, at its last byte
      {"\U0001F389b", 4, 4},
      {"a\xe2\x82", 3, 1},  // cut short by the end of the text
      {"a\xe2\x82", 9, 1},
      {"a\xe2\x82x", 3, 3},            // ended early by another byte: nothing to split
      {"a\x80\x80", 2, 2},             // stray continuation bytes
      {"\u20ac\x80", 3, 3},            // one more than the sequence takes
      {"\x80\x80\x80\x80\x80", 4, 4},  // no lead within reach
      {"\xf8\x80", 1, 1},              // a byte that begins no sequence
  };
  for (const auto& c : cases) {
    EXPECT_EQ(RuneBoundary(c.s, c.n), c.want) << Quote(c.s) << " at " << c.n;
  }
}

// Where a cut at n splits a character, by DecodeRune alone: walking s from
// its start, a character it reads goes on at n, or the end of s cuts short
// a sequence that some further bytes would make a character.
std::size_t boundaryByDecoding(std::string_view s, std::size_t n) {
  n = std::min(n, s.size());
  static constexpr unsigned char kEnds[] = {0x80, 0x8F, 0x90, 0x9F, 0xA0, 0xBF};  // the edges of every range
  auto completes = [](std::string tail) {
    const std::size_t have = tail.size();
    std::vector<std::string> tries{tail};
    for (std::size_t added = 0; have + added < 4; ++added) {
      std::vector<std::string> longer;
      for (const std::string& t : tries) {
        for (unsigned char b : kEnds) longer.push_back(t + static_cast<char>(b));
      }
      for (const std::string& t : longer) {
        if (const DecodedRune d = DecodeRune(t); d.rune != kRuneError && d.size > have) return true;
      }
      tries = std::move(longer);
    }
    return false;
  };
  for (std::size_t at = 0; at < n;) {
    const DecodedRune d = DecodeRune(s.substr(at));
    if (d.rune != kRuneError && at + d.size > n) return at;
    if (d.rune == kRuneError && s.size() - at < 4 && completes(std::string(s.substr(at)))) return at;
    at += d.size;
  }
  return n;
}

// Decoding and cutting share one definition of a sequence: at every cut of
// every invalid sequence both read the bytes alike.
TEST(TextRuneBoundaryTest, AgreesWithDecodeRuneOnInvalidSequences) {
  const std::string invalid[] = {
      "\x80",             "\xbf\x80",          // stray continuation bytes
      "\xc0\x80",         "\xc1\xbf",          // overlong two-byte forms (C0, C1)
      "\xe0\x80\x80",     "\xe0\x9f\xbf",      // overlong three-byte forms
      "\xed\xa0\x80",     "\xed\xbf\xbf",      // surrogates
      "\xf0\x80\x80\x80", "\xf0\x8f\xbf\xbf",  // overlong four-byte forms
      "\xf4\x90\x80\x80", "\xf5\x80\x80\x80",  // above U+10FFFF
      "\xf6\x80\x80",     "\xf7\xbf",          // F5-F7 begin nothing
      "\xf8\x88\x80\x80\x80", "\xff",         // nor do F8-FF
      "\xc3(",            "\xe2\x82(",         // ended early by another byte
      "\xf0\x9f\x8e(",   "\xe2(\xac",         //
      "\xe0\x80",         "\xf4\x90",          // cut short, but invalid already
      "\xe2\x82",         "\xf0\x9f\x8e",      // cut short, valid so far
      "\xe2\x82\xac\xac", "\xc3\xa9\x80",      // one byte more than the sequence takes
  };
  for (const std::string& bad : invalid) {
    for (const std::string& s : {bad, "a" + bad, bad + "b", "\u00e9" + bad + "\u20ac"}) {
      for (std::size_t n = 0; n <= s.size() + 1; ++n) {
        EXPECT_EQ(RuneBoundary(s, n), boundaryByDecoding(s, n)) << Quote(s) << " at " << n;
      }
    }
  }
}

// The same over random bytes drawn mostly from lead and continuation bytes.
TEST(TextRuneBoundaryTest, AgreesWithDecodeRuneOnRandomBytes) {
  static constexpr unsigned char kBytes[] = {'a',  0x7F, 0x80, 0x8F, 0x90, 0x9F, 0xA0, 0xBF, 0xC0, 0xC1, 0xC2,
                                             0xDF, 0xE0, 0xE1, 0xED, 0xEF, 0xF0, 0xF1, 0xF4, 0xF5, 0xF7, 0xF8, 0xFF};
  std::mt19937 random(39);
  std::uniform_int_distribution<std::size_t> length(1, 8), pick(0, std::size(kBytes) - 1);
  for (int round = 0; round < 20000; ++round) {
    std::string s(length(random), '\0');
    for (char& c : s) c = static_cast<char>(kBytes[pick(random)]);
    for (std::size_t n = 0; n <= s.size(); ++n) {
      ASSERT_EQ(RuneBoundary(s, n), boundaryByDecoding(s, n)) << Quote(s) << " at " << n;
    }
  }
}

struct DurationCase {
  std::chrono::nanoseconds d;
  std::string want;
};

TEST(TextDurationTest, Table) {
  const DurationCase cases[] = {
      {0ns, "0s"},
      {1ns, "1ns"},
      {1100ns, "1.1\xc2\xb5s"},
      {2200us, "2.2ms"},
      {100ms, "100ms"},
      {1500ms, "1.5s"},
      {3300ms, "3.3s"},
      {90s, "1m30s"},
      {4min + 5s + 1ms, "4m5.001s"},
      {2h, "2h0m0s"},
      {5h + 6min + 7s + 1ms, "5h6m7.001s"},
      {8min + 1ns, "8m0.000000001s"},
      {-1ns, "-1ns"},
      {-90s, "-1m30s"},
      {std::chrono::nanoseconds(std::numeric_limits<std::int64_t>::max()),
       "2562047h47m16.854775807s"},
      {std::chrono::nanoseconds(std::numeric_limits<std::int64_t>::min()),
       "-2562047h47m16.854775808s"},
  };
  for (const auto& c : cases) EXPECT_EQ(FormatDuration(c.d), c.want) << c.d.count();
}

struct FloatCase {
  double v;
  std::string want;
};

TEST(TextFloatTest, Table) {
  const FloatCase cases[] = {
      {0.0, "0"},
      {-0.0, "-0"},
      {1.0, "1"},
      {0.1, "0.1"},
      {-2.5, "-2.5"},
      {3.14, "3.14"},
      {100.0, "100"},
      {123456.0, "123456"},
      {1e6, "1e+06"},
      {1234567.0, "1.234567e+06"},
      {1e21, "1e+21"},
      {1e100, "1e+100"},
      {0.0001, "0.0001"},
      {0.00001, "1e-05"},
      {1.5e-7, "1.5e-07"},
      {5e-324, "5e-324"},
      {1.7976931348623157e308, "1.7976931348623157e+308"},
      {std::nan(""), "NaN"},
      {std::numeric_limits<double>::infinity(), "+Inf"},
      {-std::numeric_limits<double>::infinity(), "-Inf"},
  };
  for (const auto& c : cases) EXPECT_EQ(FormatFloat(c.v), c.want) << c.want;
}

TEST(TextSizeTest, TheLargestUnitThatDividesIt) {
  const struct {
    std::size_t bytes;
    const char* want;
  } cases[] = {
      {0, "0 bytes"},
      {1000, "1000 bytes"},
      {1024, "1 KiB"},
      {(1 << 20) + 1024, "1025 KiB"},
      {std::size_t{4} << 20, "4 MiB"},
      {std::size_t{256} << 20, "256 MiB"},
      {(std::size_t{1} << 20) + 1, "1048577 bytes"},
  };
  for (const auto& c : cases) EXPECT_EQ(FormatSize(c.bytes), c.want) << c.bytes;
}

TEST(TextErrnoTest, Texts) {
  EXPECT_EQ(ErrnoText(ENOENT), "no such file or directory");
  EXPECT_EQ(ErrnoText(EACCES), "permission denied");
  EXPECT_EQ(ErrnoText(ELOOP), "too many levels of symbolic links");
  EXPECT_EQ(ErrnoText(ETXTBSY), "text file busy");
  // Not in our table: the system's description with the first letter lowered.
  EXPECT_EQ(ErrnoText(ENOTCONN), "transport endpoint is not connected");
  EXPECT_EQ(ErrnoText(EREMOTEIO), "remote I/O error");
  EXPECT_EQ(ErrnoText(99999), "errno 99999");
}

class TextPathErrorTest : public testing::Test {
 protected:
  testutil::TempDir tmp_;
  const std::filesystem::path dir_ = tmp_.path();
};

TEST_F(TextPathErrorTest, TextsFromRealFailures) {
  const std::string missing = (dir_ / "missing").string();
  ASSERT_EQ(open(missing.c_str(), O_RDONLY), -1);
  errors::Error err = PathError("open", missing, errno);
  EXPECT_EQ(err.Text(), "open " + missing + ": no such file or directory");
  EXPECT_EQ(ErrnoOf(err), ENOENT);
  EXPECT_THAT(err.As<PathErrorDetail>(), ::testing::Pointee(::testing::Field(&PathErrorDetail::op, "open")));

  const std::string file = (dir_ / "file").string();
  int fd = open(file.c_str(), O_CREAT | O_WRONLY, 0600);
  ASSERT_GE(fd, 0);
  close(fd);
  const std::string below = file + "/sub";
  ASSERT_EQ(mkdir(below.c_str(), 0700), -1);
  EXPECT_EQ(PathError("mkdir", below, errno).Text(), "mkdir " + below + ": not a directory");

  ASSERT_EQ(open(dir_.c_str(), O_WRONLY), -1);
  EXPECT_EQ(PathError("open", dir_.string(), errno).Text(),
            "open " + dir_.string() + ": is a directory");

  // An annotation in front keeps the errno reachable.
  EXPECT_EQ(ErrnoOf(errors::Wrap("could not read", err)), ENOENT);
  EXPECT_FALSE(ErrnoOf(errors::New("plain")).has_value());
}

const auto kRef = std::chrono::system_clock::time_point(
    std::chrono::seconds(1136214245));  // 2006-01-02T15:04:05Z

TEST(TextRFC3339Test, UTC) {
  EXPECT_EQ(FormatRFC3339(kRef), "2006-01-02T15:04:05Z");
  EXPECT_EQ(FormatRFC3339(kRef + 500ms), "2006-01-02T15:04:05Z");
  EXPECT_EQ(FormatRFC3339Nano(kRef), "2006-01-02T15:04:05Z");
  EXPECT_EQ(FormatRFC3339Nano(kRef + 500ms), "2006-01-02T15:04:05.5Z");
  EXPECT_EQ(FormatRFC3339Nano(kRef + 123456789ns), "2006-01-02T15:04:05.123456789Z");
  EXPECT_EQ(FormatRFC3339Nano(kRef + 1us), "2006-01-02T15:04:05.000001Z");
  EXPECT_EQ(FormatRFC3339Nano(std::chrono::system_clock::time_point(-1ns)),
            "1969-12-31T23:59:59.999999999Z");
}

TEST(TextRFC3339Test, LocalOffsets) {
  const char* old = std::getenv("TZ");
  std::string saved = old ? old : "";
  struct ZoneCase {
    const char* tz;
    std::string want;
  };
  const ZoneCase cases[] = {
      {"UTC0", "2006-01-02T15:04:05.25Z"},
      {"XST-5:30", "2006-01-02T20:34:05.25+05:30"},
      {"YST3", "2006-01-02T12:04:05.25-03:00"},
  };
  for (const auto& c : cases) {
    setenv("TZ", c.tz, 1);
    tzset();
    EXPECT_EQ(FormatRFC3339Nano(kRef + 250ms, Zone::Local), c.want) << c.tz;
  }
  setenv("TZ", "XST-5:30", 1);
  tzset();
  EXPECT_EQ(FormatRFC3339(kRef, Zone::Local), "2006-01-02T20:34:05+05:30");
  if (old)
    setenv("TZ", saved.c_str(), 1);
  else
    unsetenv("TZ");
  tzset();
}

TEST(StringsTest, TrimSpaceToLowerJoin) {
  EXPECT_EQ(TrimSpace(" \t\n a b \r\v\f"), "a b");
  EXPECT_EQ(TrimSpace("\u00a0\u2003x\u3000\u0085"), "x");  // Unicode spaces too
  EXPECT_EQ(TrimSpace("\xff x \xff"), "\xff x \xff");     // invalid bytes are not space
  EXPECT_EQ(TrimSpace("\u00e9 "), "\u00e9");
  EXPECT_EQ(TrimSpace("   "), "");
  EXPECT_EQ(Join({}, ", "), "");
  EXPECT_EQ(Join({"a"}, ", "), "a");
  EXPECT_EQ(Join({"a", "b", "c"}, " "), "a b c");
}

TEST(StringsTest, ToLowerByUnicodeSimpleCaseMapping) {
  struct Case {
    const char* in;
    const char* want;
  };
  const Case cases[] = {
      {"WARN Info", "warn info"},
      {"\u00c9X", "\u00e9x"},                            // É
      {"\u00c0\u00d6\u00d7\u00d8\u00de\u00df", "\u00e0\u00f6\u00d7\u00f8\u00fe\u00df"},  // × and ß stay
      {"\u0130", "i"},                                    // İ: one rune, not i and a dot
      {"\u0100\u0101\u0102", "\u0101\u0101\u0103"},          // alternating upper and lower
      {"\u0178", "\u00ff"},                               // Ÿ
      {"\u01c4\u01c5\u01c6", "\u01c6\u01c6\u01c6"},          // DŽ, its title case, dž
      {"\u03a3\u0391\u03a3", "\u03c3\u03b1\u03c3"},          // no final sigma: one rune at a time
      {"\u041f\u0420\u0418", "\u043f\u0440\u0438"},          // Cyrillic
      {"\u13a0", "\uab70"},                               // Cherokee
      {"\u1e9e", "\u00df"},                               // capital sharp s
      {"\u212a\u2126", "k\u03c9"},                        // Kelvin and Ohm signs
      {"\U00010400", "\U00010428"},                       // Deseret, four bytes
      {"\U0001E900", "\U0001E922"},                       // Adlam
      {"\u00e9\u4e2d1", "\u00e9\u4e2d1"},                    // no upper case
      {"A\xff" "B", "a\ufffdb"},                          // a byte that is not UTF-8
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(ToLower(c.in), c.want) << c.in;
}

}  // namespace
}  // namespace zelctl::platform::text

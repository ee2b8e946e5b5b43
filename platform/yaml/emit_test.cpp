/*
 * Pins down the text the YAML emitter writes, then checks that other readers get the same values
 * back. The first tests compare short trees with their exact output and single texts with the
 * scalar style chosen for them. The round-trip tests share one large document, built from fixed
 * and pseudo-random texts placed as values, as keys and nested. It goes through Emit and then
 * through the program's own Parse, Helm and PyYAML; the last two tests are skipped when their tool
 * is not installed. For Helm and PyYAML the expected values travel as JSON, which does not depend
 * on the emitter.
 */
#include "platform/yaml/emit.hpp"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "platform/yaml/reader.hpp"
#include "testing/tempdir/tempdir.hpp"

namespace zelctl::platform::yaml {
namespace {

// For trees expected to be writable. A failure is recorded without ending the test, and the empty
// text returned then makes the caller's comparison fail too instead of dereferencing an empty
// result.
std::string emit(const Value& v, const EmitOptions& options = {}) {
  auto out = Emit(v, options);
  EXPECT_TRUE(out.has_value()) << out.error().Text();
  return out ? *out : std::string();
}

TEST(EmitTest, ManifestLayout) {
  // The record's fields must come out in this order, while the Map holding "b" before "a" must
  // come out sorted. The booleans and 600 are written bare, but the text "true" under "set" needs
  // quotes to stay a text.
  Record release{{"chart", "zelkor/cert-manager"},
                 {"version", "v1.15.3"},
                 {"timeout", 600},
                 {"installed", true},
                 {"atomic", true},
                 {"needs", Sequence{"cert-manager", "zelkor-connection"}},
                 {"name", "cert-manager"},
                 {"values", Sequence{Map{{"global", Map{{"imagePullSecrets", Sequence{}}}}},
                                     Map{{"b", 1}, {"a", Map{{"tolerations", Sequence{Record{{"operator", "Exists"}}}}}}},
                                     "values/cert-manager.yaml"}},
                 {"set", Sequence{Record{{"name", "crds.enabled"}, {"value", "true"}},
                                  Record{{"name", "config.clientId"},
                                         {"value", "{{ env \"ZELKOR_KUBERNETES_AGENT_CLIENT_ID\" }}"}}}}};
  Record document{{"repositories", Sequence{Record{{"name", "zelkor"}, {"url", "oci://registry.example/charts"},
                                                   {"oci", true}}}},
                  {"commonLabels", Map{{"zelkor.io/manifest-generator", "true"}}},
                  {"releases", Sequence{release}},
                  {"templates", Map{}}};
  EXPECT_EQ(emit(document, {.HeadComment = {" Manifest generated with: zelctl components", " Docs: x"}}),
            "# Manifest generated with: zelctl components\n"
            "# Docs: x\n"
            "repositories:\n"
            "- name: zelkor\n"
            "  url: oci://registry.example/charts\n"
            "  oci: true\n"
            "commonLabels:\n"
            "  zelkor.io/manifest-generator: 'true'\n"
            "releases:\n"
            "- chart: zelkor/cert-manager\n"
            "  version: v1.15.3\n"
            "  timeout: 600\n"
            "  installed: true\n"
            "  atomic: true\n"
            "  needs:\n"
            "  - cert-manager\n"
            "  - zelkor-connection\n"
            "  name: cert-manager\n"
            "  values:\n"
            "  - global:\n"
            "      imagePullSecrets: []\n"
            "  - a:\n"
            "      tolerations:\n"
            "      - operator: Exists\n"
            "    b: 1\n"
            "  - values/cert-manager.yaml\n"
            "  set:\n"
            "  - name: crds.enabled\n"
            "    value: 'true'\n"
            "  - name: config.clientId\n"
            "    value: '{{ env \"ZELKOR_KUBERNETES_AGENT_CLIENT_ID\" }}'\n"
            "templates: {}\n");
}

TEST(EmitTest, ALineBreakCannotLeaveTheComment) {
  std::string text = emit(Map{{"a", 1}}, {.HeadComment = {" generated with: zelctl --namespace x\nevil: true"}});
  EXPECT_EQ(text, "# generated with: zelctl --namespace x\n#evil: true\na: 1\n");
  EXPECT_EQ(*Parse(text), Value(Map{{"a", 1}}));
  // Carriage return and line feed each end a comment line, so "\r\n" leaves a bare "#" between x
  // and y. U+2028 (e2 80 a8) counts as a line break as well.
  EXPECT_EQ(emit(Map{}, {.HeadComment = {" x\r\ny\xe2\x80\xa8z"}}), "# x\n#\n#y\n#z\n{}\n");
}

TEST(EmitTest, NoCommentStartsWithTheFirstKey) {
  EXPECT_EQ(emit(Record{{"a", Value()}, {"b", 1.5}, {"c", false}}), "a: null\nb: 1.5\nc: false\n");
}

TEST(EmitTest, NestedSequencesAndEmptyCollections) {
  // A nested sequence starts on its parent's dash line, and its later items align with the inner
  // dash: [1, []] becomes "- - 1" and then "  - []". The float 2.0 is written as "2", its shortest
  // form.
  Value v = Map{{"s", Sequence{Sequence{1, Sequence{}}, Map{}, Sequence{Map{{"k", Sequence{"x"}}}}}},
                {"t", Sequence{Value(), 2.0, -3}}};
  EXPECT_EQ(emit(v),
            "s:\n"
            "- - 1\n"
            "  - []\n"
            "- {}\n"
            "- - k:\n"
            "    - x\n"
            "t:\n"
            "- null\n"
            "- 2\n"
            "- -3\n");
  EXPECT_EQ(emit(Map{}), "{}\n");
  EXPECT_EQ(emit(Sequence{"a"}), "- a\n");
  // At the top of a document a text with a line break is double-quoted, although StyleOf answers
  // Literal for such a text.
  EXPECT_EQ(emit(Value("x\ny")), "\"x\\ny\"\n");
}

TEST(EmitTest, LiteralBlocksChompByTrailingLineBreaks) {
  // One trailing line break gives "|", none gives "|-", and two give "|+". A first line starting
  // with a space or tab needs the explicit indentation in "|2", since a reader would otherwise
  // take " x" to be indented by three columns and lose the space. Blank lines inside a block carry
  // no indentation.
  Value v = Record{{"clip", "a\nb\n"}, {"strip", "a\nb"}, {"keep", "a\n\n"}, {"lead", " x\ny\n"},
                   {"tab", "\tx\ny\t\n"}, {"list", Sequence{"one\n", "first\n\nthird"}}};
  EXPECT_EQ(emit(v),
            "clip: |\n"
            "  a\n"
            "  b\n"
            "strip: |-\n"
            "  a\n"
            "  b\n"
            "keep: |+\n"
            "  a\n"
            "\n"
            "lead: |2\n"
            "   x\n"
            "  y\n"
            "tab: |2\n"
            "  \tx\n"
            "  y\t\n"
            "list:\n"
            "- |\n"
            "  one\n"
            "- |-\n"
            "  first\n"
            "\n"
            "  third\n");
}

TEST(EmitTest, ScalarStyles) {
  struct Case {
    std::string text;
    ScalarStyle want;
  };
  const auto P = ScalarStyle::Plain, S = ScalarStyle::SingleQuoted, D = ScalarStyle::DoubleQuoted,
             L = ScalarStyle::Literal;
  // Neighbouring cases mark the borders: "1.5" is quoted because it reads as a number, "1.15.3" is
  // not one and stays plain; "-x" is plain but "- a" would open a sequence; "a'b" is plain but a
  // leading quote is not. Forms that only YAML 1.1 readers convert, such as "yes", "OFF" and
  // "12:30", are quoted too. A tab forces double quotes on a single line, yet may stand in a
  // literal block. Texts made of nothing but line breaks are double-quoted, while "\nb" has
  // content and stays literal.
  const Case cases[] = {
      {"v1.15.3", P}, {"1.15.3", P}, {"cert-manager", P}, {"https://x.example/a?b=c", P}, {"a'b", P},
      {"-x", P}, {"a:b", P}, {"x-", P}, {"zelkor.io/manifest-generator", P}, {"caf\xc3\xa9", P}, {"a b", P},
      {"", S}, {"true", S}, {"False", S}, {"yes", S}, {"n", S}, {"OFF", S}, {"null", S}, {"~", S}, {".inf", S},
      {"-.Inf", S}, {".NaN", S}, {"<<", S}, {"123", S}, {"-5", S}, {"0x1F", S}, {"0o17", S}, {"0b11", S},
      {"017", S}, {"1.5", S}, {"1e3", S}, {"1.0e+3", S}, {".5", S}, {"1_000", S}, {"12:30", S}, {"1.", S},
      {"1e400", S}, {"2024-01-02", S}, {" lead", S}, {"!tag", S}, {"\"q", S}, {"%x", S}, {"&a", S}, {"'a", S},
      {"*a", S}, {",a", S}, {">a", S}, {"@a", S}, {"[a", S}, {"]a", S}, {"`a", S}, {"{a", S}, {"}a", S},
      {"|a", S}, {"trail ", S}, {"key:", S}, {"a#b", S}, {"#c", S}, {"a\\b", S}, {"a: b", S}, {"- a", S},
      {"-", S}, {"? a", S}, {"?", S}, {": a", S}, {":", S}, {"---", S}, {"--- x", S}, {"...", S},
      {"{{ requiredEnv \"X\" }}", S},
      {"a\tb", D}, {"bell\a", D}, {"cr\r", D}, {"nel\xc2\x85", D}, {"ls\xe2\x80\xa8", D}, {"bom\xef\xbb\xbf", D},
      {"\n", D}, {"\n\n", D}, {"cr\r\nlf", D}, {"bad\xff", D},
      {"a\n", L}, {"a\nb", L}, {"\nb", L}, {"a: b\n# c\n", L}, {"tab\tand\nbreak", L}, {"\tx\n", L},
  };
  for (const auto& c : cases) EXPECT_EQ(StyleOf(c.text), c.want) << "[" << c.text << "]";
}

TEST(EmitTest, QuotingForms) {
  EXPECT_EQ(emit(Map{{"k", "it's: here"}}), "k: 'it''s: here'\n");
  // Escapes name the code point, not the bytes: U+0085 is stored as c2 85 and written "\x85".
  EXPECT_EQ(emit(Map{{"k", "a\tb\"\\\x01\xc2\x85"}}), "k: \"a\\tb\\\"\\\\\\x01\\x85\"\n");
  // Keys are ordered by their raw text, so "true" precedes "two\nlines" ('r' before 'w'). Sorting
  // the quoted forms would reverse them, as the double quote is the lower byte.
  EXPECT_EQ(emit(Map{{"two\nlines", 1}, {"true", 2}}), "'true': 2\n\"two\\nlines\": 1\n");
}

// Readers refuse a key longer than 1024 characters on its value's line.
TEST(EmitTest, KeysLongerThan128BytesStandAfterAQuestionMark) {
  // The two lengths stand on either side of kMaxInlineKey: 128 bytes still fit before the ":", 129
  // do not.
  const std::string k128(128, 'k');
  const std::string k129(129, 'k');
  // The long key occurs at the top and again inside a sequence item, to check the columns: "? "
  // and ": " each take two, so the inner "? " stands at column 4 and its value's keys at column 6.
  // The short key "c" returns to column 4, beside the "?".
  Value v = Map{{k128, 1},
                {k129, Sequence{Record{{k129, Map{{"a", 1}, {"b", Sequence{"x", "z"}}}}, {"c", "line\n"}}}}};
  EXPECT_EQ(emit(v), k128 + ": 1\n"
                     "? " + k129 + "\n"
                     ": - ? " + k129 + "\n"
                     "    : a: 1\n"
                     "      b:\n"
                     "      - x\n"
                     "      - z\n"
                     "    c: |\n"
                     "      line\n");
  EXPECT_EQ(emit(Map{{k129 + "\n", Sequence{}}}), "? \"" + k129 + "\\n\"\n: []\n");
}

TEST(EmitTest, InvalidUTF8FailsNamingThePathNotTheText) {
  auto out = Emit(Record{{"repositories", Sequence{Record{{"password", "se\xffret"}}}}});
  ASSERT_FALSE(out.has_value());
  // Comparing the whole message also proves that no part of the password slips into it.
  EXPECT_EQ(out.error().Text(), "yaml: invalid UTF-8 in the text at $.repositories[0].password");
}

// ---- round trips ----

// Texts made of the characters that YAML treats specially, as values, as
// keys and nested, must read back as the very same texts.
std::vector<std::string> trickyTexts() {
  // Each piece is whole, valid UTF-8, so no concatenation can make Emit fail for its encoding.
  // Multi-character pieces such as "---" or "true" would seldom arise from single characters.
  static const std::vector<std::string> kPieces = {
      " ",  "-",  "?",  ":",  "#", "'", "\"", "\n", "\t", "a",  "1", "0", ".",  "\\", "|", ">", "{",
      "}",  "[",  "]",  ",",  "&", "*", "!",  "%",  "@",  "`",  "~", "e", "x",  "+",  "_", "=", "<",
      "\xc3\xa9", "\xe2\x80\xa8", "\xc2\x85", "\r", "y", "n", "o", "true", "null", "---", "...", "0x", "1:2",
      "2024-01-02", "  ", "\n\n", "- ", ": ", "# ",
  };
  // The long texts cross the limits in different ways: 129 bytes just passes the inline limit,
  // 1100 passes 1024 characters as written, and 300 control characters pass it only once escaped,
  // at four characters each (1200).
  std::vector<std::string> out = {"", "-", "?", ":", "~", "<<", "=", "1e400", "1.", "08", "+1", "0o7", "1_0",
                                  "12:30:45", ".5", "-.5", "2001-12-14t21:59:43.10-05:00", "\n", "a\n", " \n",
                                  "\na", "a\n ", "a \nb", "  \n  x", "\t\n", "x\n\n\n",
                                  // Keys past 128 bytes, and past the 1024 characters a key may
                                  // have on its value's line, written out or escaped.
                                  std::string(129, 'k'), std::string(1100, 'k'), std::string(300, '\x01'),
                                  "- " + std::string(1030, ':')};
  // The fixed seed makes a run repeatable with the same standard library, so a failing text turns
  // up again.
  std::mt19937 rng(20240611);
  std::uniform_int_distribution<std::size_t> length(1, 6), piece(0, kPieces.size() - 1);
  for (int i = 0; i < 2000; ++i) {
    std::string s;
    for (std::size_t n = length(rng); n > 0; --n) s += kPieces[piece(rng)];
    out.push_back(s);
  }
  return out;
}

Value roundTripDocument(const std::vector<std::string>& texts) {
  Map byKey;
  Sequence list, nested;
  for (std::size_t i = 0; i < texts.size(); ++i) {
    // Key and value are the same text, so a text drawn twice brings the same pair again.
    byKey.Set(texts[i], texts[i]);
    list.push_back(texts[i]);
    // Each seventh text also goes into a sequence within a sequence, as an item, as a key and as
    // an item below that key, where indentation is deeper.
    if (i % 7 == 0) nested.push_back(Sequence{texts[i], Map{{texts[i], Sequence{texts[i]}}}});
  }
  return Map{{"keys", std::move(byKey)}, {"list", std::move(list)}, {"nested", std::move(nested)}};
}

// Covers just the kinds that roundTripDocument builds. Any other kind turns into null, so a
// document holding numbers or booleans needs more cases here before it can be compared.
nlohmann::json toJSON(const Value& v) {
  switch (v.kind()) {
    case Kind::String: return v.AsString();
    case Kind::Sequence: {
      auto out = nlohmann::json::array();
      for (const auto& item : v.AsSequence()) out.push_back(toJSON(item));
      return out;
    }
    case Kind::Map: {
      auto out = nlohmann::json::object();
      for (const auto& [key, item] : v.AsMap()) out[key] = toJSON(item);
      return out;
    }
    default: return nullptr;
  }
}

TEST(EmitRoundTripTest, TrickyTextsReadBackThroughOurReader) {
  Value document = roundTripDocument(trickyTexts());
  std::string text = emit(document);
  auto back = Parse(text);
  if (back && *back == document) return;
  if (!back) ADD_FAILURE() << back.error().Text();
  // Name the first texts that did not survive.
  int shown = 0;
  for (const auto& item : document.Get("list")->AsSequence()) {
    // Each text is tried alone under a plain key, so one bad text cannot hide the others. At most
    // ten are reported.
    Value one = Map{{"k", item}};
    auto again = Parse(*Emit(one));
    if ((!again || !(*again == one)) && shown++ < 10) {
      ADD_FAILURE() << "text does not survive: " << nlohmann::json(item.AsString()).dump() << " written as "
                    << *Emit(one);
    }
  }
  // The list values survived one by one, so the difference must come from a key, from nesting or
  // from the surrounding document.
  if (shown == 0) ADD_FAILURE() << "a key or nested text does not survive";
}

// Returns standard output alone and drops the exit status; callers redirect the error stream
// themselves. A pipe that cannot be opened gives an empty text.
std::string runCommand(const std::string& command) {
  std::string out;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return out;
  char buf[4096];
  while (std::size_t n = fread(buf, 1, sizeof buf, pipe)) out.append(buf, n);
  pclose(pipe);
  return out;
}

// Collects six bits per character and emits a byte once eight are pending. "YQ==" gives 24 and 16,
// so bits is 1552 with 12 pending; shifting right by 4 yields 97, 'a'. Decoding stops at the first
// character outside the alphabet, such as the "=" padding or a line end, and leftover bits are
// dropped. Old high bits stay in the accumulator, and the mask keeps them out of the result.
std::string decodeBase64(std::string_view in) {
  static const std::string kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  unsigned bits = 0, count = 0;
  for (char c : in) {
    std::size_t v = kAlphabet.find(c);
    if (v == std::string::npos) break;
    bits = (bits << 6) | static_cast<unsigned>(v);
    count += 6;
    if (count >= 8) {
      count -= 8;
      out += static_cast<char>((bits >> count) & 0xFF);
    }
  }
  return out;
}

// Helm reads the values documents the engine hands it with a libyaml-style
// reader, stricter than ours about tabs and indentation.
TEST(EmitRoundTripTest, TrickyTextsReadBackThroughHelm) {
  if (runCommand("helm version 2>/dev/null").find("Version:") == std::string::npos) {
    GTEST_SKIP() << "helm not installed";
  }
  Value document = roundTripDocument(trickyTexts());
  testutil::TempDir tmp;
  std::filesystem::path chart = tmp.path() / "emit_roundtrip_chart";
  tmp.Write("emit_roundtrip_chart/Chart.yaml", "apiVersion: v2\nname: roundtrip\nversion: 0.1.0\n");
  // Base64, so that the rendered text is YAML whatever the values hold.
  tmp.Write("emit_roundtrip_chart/templates/values.yaml", "data: {{ .Values | toJson | b64enc }}\n");
  // The emitted text becomes the chart's own values file, so Helm has to parse it before the
  // template can turn it into JSON.
  tmp.Write("emit_roundtrip_chart/values.yaml", emit(document));
  std::string rendered = runCommand("helm template r " + chart.string() + " 2>&1");
  std::size_t data = rendered.find("\ndata: ");
  ASSERT_NE(data, std::string::npos) << rendered;
  // Seven is the length of "\ndata: ", line break included.
  std::string encoded = rendered.substr(data + 7);
  encoded = encoded.substr(0, encoded.find('\n'));
  // With exceptions off, malformed JSON gives a discarded value, and the next check can show
  // Helm's output.
  nlohmann::json got = nlohmann::json::parse(decodeBase64(encoded), nullptr, false);
  ASSERT_FALSE(got.is_discarded()) << rendered;
  nlohmann::json want = toJSON(document);
  for (std::size_t i = 0, shown = 0; i < want["list"].size() && shown < 10; ++i) {
    if (got["list"][i] != want["list"][i]) {
      ++shown;
      ADD_FAILURE() << "text does not survive: " << want["list"][i].dump() << " read as " << got["list"][i].dump();
    }
  }
  // The loop above only names list items; this comparison also covers the keys and the nested
  // part.
  EXPECT_TRUE(got == want);
}

TEST(EmitRoundTripTest, TrickyTextsReadBackThroughPyYAML) {
  if (std::system("python3 -c 'import yaml' >/dev/null 2>&1") != 0) GTEST_SKIP() << "python3-yaml not installed";
  Value document = roundTripDocument(trickyTexts());
  testutil::TempDir tmp;
  std::string yamlPath = tmp.Write("emit_roundtrip.yaml", emit(document)).string();
  std::string jsonPath = tmp.Write("emit_roundtrip.json", toJSON(document).dump()).string();
  // Since zip stops at the shorter list, the bad entries serve only to describe a mismatch;
  // comparing doc with want as a whole decides the result.
  std::string script =
      "import json, sys, yaml\n"
      "doc = yaml.safe_load(open(sys.argv[1], encoding='utf-8'))\n"
      "want = json.load(open(sys.argv[2], encoding='utf-8'))\n"
      "bad = [w for g, w in zip(doc['list'], want['list']) if g != w]\n"
      "bad += [k for k in want['keys'] if doc['keys'].get(k) != want['keys'][k]]\n"
      "if doc != want or bad:\n"
      "    print('MISMATCH', [repr(b) for b in bad[:10]])\n"
      "else:\n"
      "    print('OK')\n";
  std::string scriptPath = tmp.Write("emit_roundtrip.py", script).string();
  std::string command = "python3 " + scriptPath + " " + yamlPath + " " + jsonPath + " 2>&1";
  FILE* pipe = popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::string out;
  char buf[4096];
  while (std::size_t n = fread(buf, 1, sizeof buf, pipe)) out.append(buf, n);
  pclose(pipe);
  // Error output is merged into the pipe, so a Python traceback fails this comparison and appears
  // in its message.
  EXPECT_EQ(out, "OK\n");
}

}  // namespace
}  // namespace zelctl::platform::yaml

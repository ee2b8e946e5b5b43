/*
 * Tests the values text by its exact bytes and by parsing it back, then the life of the temporary
 * file that holds such text. The round trips show that types and characters survive; the exact
 * comparisons pin the escapes and key marks, which a lenient parser alone would not reveal. The
 * file test sets TMPDIR for the process and unsets it at the end.
 */
#include "platform/helmfile/values_file.hpp"

#include <sys/stat.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>

#include <gtest/gtest.h>

#include "platform/yaml/reader.hpp"
#include "testing/tempdir/tempdir.hpp"

namespace zelctl::platform::helmfile {
namespace {

TEST(ValuesFileTest, ValuesTextReadsBackAsTheSameValues) {
  // "0123" and "true" are strings that would change type if written without quotes.
  yaml::Value values = yaml::Map{
      {"text", "a \"quoted\" line\nand: more"},
      {"number-like", "0123"},
      {"keyword", "true"},
      {"int", 42},
      {"float", 2.0},
      {"inf", std::numeric_limits<double>::infinity()},
      {"list", yaml::Sequence{yaml::Value(), false, yaml::Map{{"k", "v"}}}},
      {"nested", yaml::Record{{"z", 1}, {"a", 2}}},
  };
  std::string text = ValuesText(values);
  auto back = yaml::Parse(text);
  ASSERT_TRUE(back.has_value()) << text;
  EXPECT_EQ(*back->Get("text"), yaml::Value("a \"quoted\" line\nand: more"));
  EXPECT_EQ(*back->Get("number-like"), yaml::Value("0123"));
  EXPECT_EQ(*back->Get("keyword"), yaml::Value("true"));
  EXPECT_EQ(*back->Get("int"), yaml::Value(42));
  // 2.0 has to be written with its ".0"; a bare 2 would read back as an integer.
  EXPECT_TRUE(back->Get("float")->IsFloat());
  // JSON has no infinity, so the text carries .inf.
  EXPECT_TRUE(std::isinf(back->Get("inf")->AsFloat()));
  EXPECT_EQ(back->Get("list")->size(), 3u);
  EXPECT_EQ(*back->Get("nested")->Get("z"), yaml::Value(1));
}

// Helm's reader refuses DEL and the C1 controls, and folds NEL, U+2028 and
// U+2029 as line breaks: they, and the non-characters, are escaped.
TEST(ValuesFileTest, CharactersStrictReadersRefuseAreEscaped) {
  // "\177" is DEL in octal. An octal escape ends after three digits, whereas in "\x7fb" the b
  // would count as a further hex digit.
  const struct {
    std::string text;
    std::string written;
  } cases[] = {
      {"a\177b", R"({"k":"a\u007fb"})"},
      {"\xc2\x80\xc2\x85\xc2\x9f", R"({"k":"\u0080\u0085\u009f"})"},
      {"\xe2\x80\xa8\xe2\x80\xa9", R"({"k":"\u2028\u2029"})"},
      {"\xef\xbb\xbf\xef\xbf\xbe\xef\xbf\xbf", R"({"k":"\ufeff\ufffe\uffff"})"},
      // Left as they are: printable characters next to them, and what JSON escapes itself.
      {"~\xc2\xa0\xef\xbf\xbd\xf0\x9f\x98\x80", "{\"k\":\"~\xc2\xa0\xef\xbf\xbd\xf0\x9f\x98\x80\"}"},
      {"\x01\n", R"({"k":"\u0001\n"})"},
  };
  for (const auto& c : cases) {
    const std::string text = ValuesText(yaml::Map{{"k", c.text}});
    EXPECT_EQ(text, c.written + "\n");
    auto back = yaml::Parse(text);
    ASSERT_TRUE(back.has_value()) << text;
    // The escapes must decode to the very characters that went in.
    EXPECT_EQ(*back->Get("k"), yaml::Value(c.text)) << text;
  }
}

// Readers refuse a key longer than 1024 characters before its ":".
TEST(ValuesFileTest, KeysLongerThan128BytesAreMarkedWithAQuestionMark) {
  // One key at the limit and one a byte over it. Escaping turns a byte into at most six
  // characters, so 128 bytes give at most 768, still under 1024. The longer key uses \x01 to get
  // that full growth: 129 bytes become 774 characters.
  const std::string k128(128, 'k');
  const std::string k129(129, '\x01');
  const std::string escaped = [&] {
    std::string out;
    for (std::size_t i = 0; i < k129.size(); ++i) out += "\\u0001";
    return out;
  }();
  // The long key also sits in a map inside a sequence, to show that the mark is applied at every
  // depth.
  yaml::Value values = yaml::Map{{k128, 1}, {k129, yaml::Sequence{yaml::Map{{k129, true}}}}};
  const std::string text = ValuesText(values);
  // The \x01 key comes out first although it was given second: the map yields its keys in sorted
  // order.
  EXPECT_EQ(text, "{? \"" + escaped + "\":[{? \"" + escaped + "\":true}],\"" + k128 + "\":1}\n");
  auto back = yaml::Parse(text);
  ASSERT_TRUE(back.has_value()) << back.error().Text();
  EXPECT_EQ(*back, values);
}

TEST(ValuesFileTest, TempFileIsPrivateAndRemoved) {
  testutil::TempDir tmp;
  const std::filesystem::path& dir = tmp.path();
  ::setenv("TMPDIR", dir.c_str(), 1);
  std::string path;
  {
    auto file = TempValuesFile::Create("a: 1\n");
    ASSERT_TRUE(file.has_value()) << file.error().Text();
    // Copied, because the check after the block needs the path when the object is gone.
    path = file->Path();
    EXPECT_EQ(std::filesystem::path(path).parent_path(), dir);
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    // The mask drops the file type bits and leaves the permissions.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(testutil::ReadAll(path), "a: 1\n");
    // Moving empties the source's path, so only the new owner removes the file when the block
    // ends.
    TempValuesFile moved = std::move(*file);
    EXPECT_EQ(moved.Path(), path);
  }
  EXPECT_FALSE(std::filesystem::exists(path));
  ::unsetenv("TMPDIR");
}

}  // namespace
}  // namespace zelctl::platform::helmfile

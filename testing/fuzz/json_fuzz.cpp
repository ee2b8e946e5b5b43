// Fuzz targets for the JSON readers under the control plane's answers and
// the program's outputs: re-indenting a text, the value tree and its
// writer, and RFC 3339 times.

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "platform/json/json.hpp"
#include "platform/jsonfields/time.hpp"
#include "platform/jsonfields/value.hpp"
#include "testing/fuzz/target.hpp"

namespace {

namespace fuzz = zelctl::fuzz;
namespace jsonfields = zelctl::platform::jsonfields;

// The first byte picks the layout, the rest is the text. A text the JSON
// parser accepts is re-laid out as the same value, and a re-laid-out text
// stays as it is when laid out again. (That parser takes a NUL byte for the
// end of the text, so texts holding one are not compared with it.)
void indent(std::string_view input) {
  if (input.empty()) return;
  static constexpr std::string_view kIndents[] = {"  ", "\t", "", "    "};
  const auto choice = static_cast<unsigned char>(input.front());
  const std::string_view prefix = (choice & 4) != 0 ? " " : "";
  const std::string_view step = kIndents[choice % 4];
  input.remove_prefix(1);

  auto laidOut = zelctl::platform::json::Indent(input, prefix, step);
  const nlohmann::json parsed = nlohmann::json::parse(input, nullptr, /*allow_exceptions=*/false);
  if (!parsed.is_discarded() && input.find('\0') == std::string_view::npos) {
    if (!laidOut) fuzz::Fail("a JSON text is refused");
    if (nlohmann::json::parse(*laidOut, nullptr, false) != parsed) fuzz::Fail("the laid-out text is another value");
  }
  if (!laidOut) return;
  auto again = zelctl::platform::json::Indent(*laidOut, prefix, step);
  if (!again || *again != *laidOut) fuzz::Fail("laying out a laid-out text changes it");
}

// A parsed value is written as a text that parses; from the second writing
// on the text is stable (a first writing may turn -0.0 into the integer 0).
void valueTree(std::string_view text) {
  auto value = jsonfields::Parse(text);
  if (!value) return;
  auto once = jsonfields::Parse(jsonfields::Write(*value));
  if (!once) fuzz::Fail("a written value does not parse");
  const std::string written = jsonfields::Write(*once);
  auto twice = jsonfields::Parse(written);
  if (!twice || jsonfields::Write(*twice) != written) fuzz::Fail("a value read back writes differently");
}

// A time reads back from its text as the same time.
void rfc3339Time(std::string_view text) {
  auto t = jsonfields::Time::Parse(text);
  if (!t) return;
  auto again = jsonfields::Time::Parse(t->String());
  if (!again || !(*again == *t)) fuzz::Fail("a written time reads back differently");
}

constexpr fuzz::Target kTargets[] = {
    {"json_indent", indent},
    {"jsonfields", valueTree},
    {"jsonfields_time", rfc3339Time},
};

}  // namespace

ZEL_FUZZ_MAIN(kTargets)

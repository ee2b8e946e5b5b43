#include "platform/yaml/reader.hpp"

#include <yaml-cpp/depthguard.h>
#include <yaml-cpp/eventhandler.h>
#include <yaml-cpp/yaml.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <optional>
#include <sstream>
#include <string>

#include <fmt/format.h>

namespace zelctl::platform::yaml {
namespace {

// Deeper nesting than this is refused rather than risking the stack; aliases
// that expand a small text into a tree far larger than the text are refused
// likewise (without aliases a node takes at least one character).
constexpr int kMaxDepth = 1000;
constexpr std::string_view kTooDeep = "document nests too deeply";
std::size_t nodeBudget(std::size_t textSize) { return 16 * textSize + 10000; }

constexpr std::string_view kIntTag = "tag:yaml.org,2002:int";
constexpr std::string_view kFloatTag = "tag:yaml.org,2002:float";
constexpr std::string_view kBoolTag = "tag:yaml.org,2002:bool";
constexpr std::string_view kNullTag = "tag:yaml.org,2002:null";

bool isDigit(char c) { return c >= '0' && c <= '9'; }

int digitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return 99;
}

// Go's strconv.ParseInt(s, 0, 64) on text whose underscores were removed:
// the magnitude may reach 2^64-1 (reported through `magnitude`) so that the
// caller can tell an unsigned overflow from a syntax error.
struct ParsedInt {
  bool negative = false;
  unsigned long long magnitude = 0;
};

std::optional<ParsedInt> parseGoInt(std::string_view s) {
  ParsedInt out;
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    out.negative = s[0] == '-';
    s.remove_prefix(1);
  }
  int base = 10;
  if (s.size() >= 2 && s[0] == '0') {
    char p = s[1];
    if (p == 'x' || p == 'X') base = 16, s.remove_prefix(2);
    else if (p == 'b' || p == 'B') base = 2, s.remove_prefix(2);
    else if (p == 'o' || p == 'O') base = 8, s.remove_prefix(2);
    else base = 8, s.remove_prefix(1);
  }
  if (s.empty()) return std::nullopt;
  constexpr auto kMax = std::numeric_limits<unsigned long long>::max();
  for (char c : s) {
    int d = digitValue(c);
    if (d >= base) return std::nullopt;
    if (out.magnitude > (kMax - d) / base) return std::nullopt;
    out.magnitude = out.magnitude * base + d;
  }
  return out;
}

// ^[-+]?(\.[0-9]+|[0-9]+(\.[0-9]*)?)([eE][-+]?[0-9]+)?$
bool isYAMLStyleFloat(std::string_view s) {
  std::size_t i = 0;
  auto digits = [&] {
    std::size_t start = i;
    while (i < s.size() && isDigit(s[i])) ++i;
    return i - start;
  };
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
  if (i < s.size() && s[i] == '.') {
    ++i;
    if (digits() == 0) return false;
  } else {
    if (digits() == 0) return false;
    if (i < s.size() && s[i] == '.') {
      ++i;
      digits();
    }
  }
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    if (digits() == 0) return false;
  }
  return i == s.size();
}

// A finite double from decimal text, or nothing when it overflows.
std::optional<double> parseFloat(const std::string& s) {
  errno = 0;
  char* end = nullptr;
  double d = std::strtod(s.c_str(), &end);
  if (end != s.c_str() + s.size()) return std::nullopt;
  if (std::isinf(d)) return std::nullopt;
  return d;
}

std::optional<Value> resolveNumber(std::string_view in) {
  std::string plain;
  for (char c : in) {
    if (c != '_') plain += c;
  }
  if (auto parsed = parseGoInt(plain)) {
    constexpr auto kMaxInt = static_cast<unsigned long long>(std::numeric_limits<std::int64_t>::max());
    if (parsed->negative && parsed->magnitude <= kMaxInt + 1) {
      return Value(static_cast<std::int64_t>(0 - parsed->magnitude));
    }
    if (!parsed->negative && parsed->magnitude <= kMaxInt) {
      return Value(static_cast<std::int64_t>(parsed->magnitude));
    }
    if (!parsed->negative) return Value(static_cast<double>(parsed->magnitude));
  }
  if (isYAMLStyleFloat(plain)) {
    if (auto d = parseFloat(plain)) return Value(*d);
  }
  return std::nullopt;
}

}  // namespace

Value ResolvePlain(std::string_view in) {
  if (in.empty() || in == "~" || in == "null" || in == "Null" || in == "NULL") return Value();
  if (in == "true" || in == "True" || in == "TRUE") return Value(true);
  if (in == "false" || in == "False" || in == "FALSE") return Value(false);
  if (in == ".inf" || in == ".Inf" || in == ".INF" || in == "+.inf" || in == "+.Inf" || in == "+.INF") {
    return Value(std::numeric_limits<double>::infinity());
  }
  if (in == "-.inf" || in == "-.Inf" || in == "-.INF") {
    return Value(-std::numeric_limits<double>::infinity());
  }
  if (in == ".nan" || in == ".NaN" || in == ".NAN") return Value(std::numeric_limits<double>::quiet_NaN());
  char first = in[0];
  if (isDigit(first) || first == '+' || first == '-') {
    if (auto number = resolveNumber(in)) return *number;
  } else if (first == '.') {
    std::string text(in);
    if (isYAMLStyleFloat(text)) {
      if (auto d = parseFloat(text)) return Value(*d);
    }
  }
  return Value(std::string(in));
}

namespace {

std::string positionPrefix(const YAML::Mark& mark) {
  if (mark.is_null()) return "yaml: ";
  return fmt::format("yaml: line {}, column {}: ", mark.line + 1, mark.column + 1);
}

class Converter {
 public:
  explicit Converter(std::size_t textSize) : budget_(nodeBudget(textSize)) {}

  errors::Result<Value> Convert(const YAML::Node& node, int depth) {
    if (depth > kMaxDepth) return Fail(node, kTooDeep);
    if (++nodes_ > budget_) return Fail(node, "document contains excessive aliasing");
    switch (node.Type()) {
      case YAML::NodeType::Undefined:
      case YAML::NodeType::Null:
        return Value();
      case YAML::NodeType::Scalar:
        return Scalar(node);
      case YAML::NodeType::Sequence: {
        Sequence items;
        items.reserve(node.size());
        for (const auto& child : node) {
          auto value = Convert(child, depth + 1);
          if (!value) return value;
          items.push_back(std::move(*value));
        }
        return Value(std::move(items));
      }
      case YAML::NodeType::Map:
        return Mapping(node, depth);
    }
    return Value();
  }

 private:
  static std::unexpected<errors::Error> Fail(const YAML::Node& node, std::string_view problem) {
    return errors::Unexpected(positionPrefix(node.Mark()) + std::string(problem));
  }

  errors::Result<Value> Scalar(const YAML::Node& node) {
    const std::string& text = node.Scalar();
    const std::string& tag = node.Tag();
    if (tag == "?") {
      Value v = ResolvePlain(text);
      if (!v.IsString()) v.SetSourceText(text);
      return v;
    }
    if (tag == kIntTag || tag == kFloatTag || tag == kBoolTag || tag == kNullTag) {
      Value v = ResolvePlain(text);
      bool fits = (tag == kIntTag && v.IsInt()) || (tag == kFloatTag && (v.IsFloat() || v.IsInt())) ||
                  (tag == kBoolTag && v.IsBool()) || (tag == kNullTag && v.IsNull());
      if (!fits) {
        return Fail(node, fmt::format("`{}` is not a valid !!{}", text, tag.substr(tag.rfind(':') + 1)));
      }
      if (tag == kFloatTag && v.IsInt()) v = Value(static_cast<double>(v.AsInt()));
      v.SetSourceText(text);
      return v;
    }
    // "!" (quoted or block scalars), !!str and tags of the application's
    // own are all text.
    return Value(text);
  }

  errors::Result<Value> Mapping(const YAML::Node& node, int depth) {
    Map map;
    std::map<std::string, int, std::less<>> lines;
    for (const auto& entry : node) {
      const YAML::Node& key = entry.first;
      if (!key.IsScalar() && !key.IsNull()) return Fail(key, "mapping keys must be scalars");
      std::string name = key.IsScalar() ? key.Scalar() : std::string();
      int line = key.Mark().is_null() ? 0 : key.Mark().line + 1;
      if (auto seen = lines.find(name); seen != lines.end()) {
        return Fail(key, fmt::format("mapping key \"{}\" already defined at line {}", name, seen->second));
      }
      lines.emplace(name, line);
      auto value = Convert(entry.second, depth + 1);
      if (!value) return value;
      map.Set(std::move(name), std::move(*value));
    }
    return Value(std::move(map));
  }

  std::size_t budget_;
  std::size_t nodes_ = 0;
};

errors::Error parserError(const YAML::Exception& e) {
  return errors::New(positionPrefix(e.mark) + e.msg);
}

}  // namespace

namespace {

// Lines (0-based) that hold a document marker: "---" or "..." at the left
// margin, alone or followed by a blank.
std::vector<int> markerLines(std::string_view text) {
  std::vector<int> lines;
  int line = 0;
  for (std::size_t start = 0; start <= text.size(); ++line) {
    std::size_t end = text.find('\n', start);
    std::string_view l = text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    if ((l.starts_with("---") || l.starts_with("...")) && (l.size() == 3 || l[3] == ' ' || l[3] == '\t' ||
                                                           l[3] == '\r')) {
      lines.push_back(line);
    }
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return lines;
}

// Notes where each document starts; a document that starts where the one
// before it did consumed nothing, and the parser would go on producing such
// documents without end.
class ProgressCheck : public YAML::EventHandler {
 public:
  bool Stuck() const { return stuck_; }
  const YAML::Mark& Start() const { return start_; }

  void OnDocumentStart(const YAML::Mark& mark) override {
    if (started_ && mark.pos == start_.pos) stuck_ = true;
    started_ = true;
    start_ = mark;
  }
  void OnDocumentEnd() override {}
  void OnNull(const YAML::Mark&, YAML::anchor_t) override {}
  void OnAlias(const YAML::Mark&, YAML::anchor_t) override {}
  void OnScalar(const YAML::Mark&, const std::string&, YAML::anchor_t, const std::string&) override {}
  void OnSequenceStart(const YAML::Mark&, const std::string&, YAML::anchor_t, YAML::EmitterStyle::value) override {}
  void OnSequenceEnd() override {}
  void OnMapStart(const YAML::Mark&, const std::string&, YAML::anchor_t, YAML::EmitterStyle::value) override {}
  void OnMapEnd() override {}

 private:
  bool started_ = false;
  bool stuck_ = false;
  YAML::Mark start_;
};

// yaml-cpp loads a text holding a token no node can begin with (a stray
// ",") as an endless run of empty documents; a first pass over the events
// finds that place.
errors::Result<void> checkProgress(const std::string& text) {
  std::istringstream in(text);
  YAML::Parser parser(in);
  ProgressCheck check;
  while (parser.HandleNextDocument(check)) {
    if (check.Stuck()) return errors::Unexpected(positionPrefix(check.Start()) + "did not find expected node content");
  }
  return {};
}

// The parser starts a new document where a block collection meets a line
// it cannot continue with ("- a" followed by "b: c"); such a text is one
// malformed document, not two.
errors::Result<std::vector<YAML::Node>> loadAll(std::string_view text) {
  std::string input(text);
  if (auto checked = checkProgress(input); !checked) return errors::Unexpected(checked.error());
  std::vector<YAML::Node> nodes = YAML::LoadAll(input);
  std::vector<int> markers = markerLines(text);
  int previous = -1;
  for (std::size_t i = 0; i < nodes.size(); ++i) {
    const YAML::Mark mark = nodes[i].Mark();
    if (mark.is_null()) continue;
    if (i > 0) {
      bool marked = std::any_of(markers.begin(), markers.end(),
                                [&](int line) { return line > previous && line <= mark.line; });
      if (!marked) {
        return errors::Unexpected(positionPrefix(mark) + "did not find expected <document start>");
      }
    }
    previous = mark.line;
  }
  return nodes;
}

}  // namespace

errors::Result<Value> Parse(std::string_view text) {
  auto documents = ParseAll(text);
  if (!documents) return errors::Unexpected(documents.error());
  if (documents->empty()) return Value();
  return std::move(documents->front());
}

errors::Result<std::vector<Value>> ParseAll(std::string_view text) {
  try {
    auto nodes = loadAll(text);
    if (!nodes) return errors::Unexpected(nodes.error());
    std::vector<Value> documents;
    for (const YAML::Node& node : *nodes) {
      auto value = Converter(text.size()).Convert(node, 0);
      if (!value) return errors::Unexpected(value.error());
      documents.push_back(std::move(*value));
    }
    return documents;
  } catch (const YAML::DeepRecursion& e) {
    // The parser's own depth limit reports itself as "bad file".
    return errors::Unexpected(positionPrefix(e.mark) + std::string(kTooDeep));
  } catch (const YAML::Exception& e) {
    return errors::Unexpected(parserError(e));
  } catch (const std::exception& e) {
    return errors::Unexpected(std::string("yaml: ") + e.what());
  }
}

}  // namespace zelctl::platform::yaml

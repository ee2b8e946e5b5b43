#include "platform/yaml/reader.hpp"

#include <yaml-cpp/depthguard.h>
#include <yaml-cpp/eventhandler.h>
#include <yaml-cpp/yaml.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <map>
#include <optional>
#include <sstream>
#include <string>

#include <fmt/format.h>

#include "platform/text/text.hpp"

namespace zelctl::platform::yaml {
namespace {

// Deeper nesting than this is refused rather than risking the stack.
constexpr int kMaxDepth = 1000;
constexpr std::string_view kTooDeep = "document nests too deeply";
// The most nodes a text may expand to, aliases expanded: a bound on the
// memory and time any text costs, whatever its size. A document of ours
// holds a few thousand.
constexpr std::size_t kMaxNodes = 1000000;
constexpr std::string_view kExpandsTooFar = "document expands too far";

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

errors::Error failureAt(const YAML::Mark& mark, std::string_view problem) {
  return errors::New(positionPrefix(mark) + std::string(problem));
}

// The parser's messages may quote the text they stopped at.
errors::Error parserError(const YAML::Exception& e) { return failureAt(e.mark, text::Printable(e.msg)); }

// Lines (0-based, ascending) that hold a document marker: "---" or "..." at
// the left margin, alone or followed by a blank.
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

// A text of invalid UTF-8 is refused rather than read with replacement
// characters. A byte-order mark of UTF-16 or UTF-32 announces another
// encoding, which the parser converts itself.
errors::Result<void> checkUTF8(std::string_view input) {
  if (input.starts_with("\xFE\xFF") || input.starts_with("\xFF\xFE") || input.starts_with(std::string_view("\0\0\xFE\xFF", 4))) {
    return {};
  }
  std::size_t line = 0, column = 0;
  while (!input.empty()) {
    text::DecodedRune d = text::DecodeRune(input);
    if (d.rune == text::kRuneError && d.size == 1) {
      return errors::Unexpected(fmt::format("yaml: line {}, column {}: invalid UTF-8", line + 1, column + 1));
    }
    if (d.rune == '\n') {
      ++line;
      column = 0;
    } else {
      ++column;
    }
    input.remove_prefix(d.size);
  }
  return {};
}

// yaml-cpp turns the escapes "\N" and "\_" into the single bytes 0x85 and
// 0xA0, not the UTF-8 of U+0085 and U+00A0. The text it reads is UTF-8 and
// its other escapes give whole characters, so such a byte that no sequence
// before it claims came from one of the two; any other byte stays as it is.
std::string escapesAsUTF8(const std::string& value) {
  if (text::ValidUTF8(value)) return value;
  std::string out;
  for (std::size_t i = 0; i < value.size();) {
    const text::DecodedRune d = text::DecodeRune(std::string_view(value).substr(i));
    const auto byte = static_cast<unsigned char>(value[i]);
    if (d.rune != text::kRuneError || d.size != 1) {
      out.append(value, i, d.size);
      i += d.size;
    } else if ((byte == 0x85 || byte == 0xA0) && text::RuneBoundary(value, i) == i) {
      text::AppendRune(out, byte);
      ++i;
    } else {
      out += value[i++];
    }
  }
  return out;
}

// Builds the value tree from the parser's events, without the parser's own
// node tree. Aliases are expanded by copying; every node made, the copies
// kept for aliases included, counts against kMaxNodes, so that no text,
// however small, makes the tree grow past it. After the first problem no
// more nodes are made, but the parser goes on to the end: its own errors
// come first, as they would from a parse done before the conversion.
class Builder : public YAML::EventHandler {
 public:
  // Stops the parser at once: the stream stopped moving forward.
  struct Stop {
    errors::Error error;
  };

  explicit Builder(std::string_view input) : markers_(markerLines(input)) {}

  // The documents read; after a failure, the first failure: a document
  // without its marker comes before a problem inside a document.
  errors::Result<std::vector<Value>> Result() && {
    if (markerError_) return errors::Unexpected(*markerError_);
    if (valueError_) return errors::Unexpected(*valueError_);
    return std::move(documents_);
  }

  void OnDocumentStart(const YAML::Mark& mark) override {
    // A document that starts where the one before it did consumed nothing:
    // the parser would go on producing such documents without end.
    if (started_ && mark.pos == start_.pos) throw Stop{failureAt(mark, "did not find expected node content")};
    // The parser starts a new document where a block collection meets a
    // line it cannot continue with ("- a" followed by "b: c"); such a text
    // is one malformed document, not two.
    if (started_ && !markerError_) {
      auto next = std::upper_bound(markers_.begin(), markers_.end(), start_.line);
      if (next == markers_.end() || *next > mark.line) {
        markerError_ = failureAt(mark, "did not find expected <document start>");
      }
    }
    started_ = true;
    start_ = mark;
    anchors_.clear();
    stack_.clear();
    root_.reset();
  }

  void OnDocumentEnd() override {
    if (!valueError_) documents_.push_back(root_ ? std::move(*root_) : Value());
  }

  void OnNull(const YAML::Mark& mark, YAML::anchor_t anchor) override {
    if (valueError_ || !count(mark, 1)) return;
    add(Node{Value(), mark, anchor, 1, 0, std::string(), std::nullopt});
  }

  void OnAlias(const YAML::Mark& mark, YAML::anchor_t anchor) override {
    if (valueError_) return;
    auto found = anchors_.find(anchor);
    // An alias inside the node it names would nest without end.
    if (found == anchors_.end()) return fail(failureAt(mark, kTooDeep));
    const Node& named = found->second;
    if (!count(mark, named.nodes)) return;
    add(Node{named.value, mark, YAML::NullAnchor, named.nodes, named.height, named.keyText, named.invalid});
  }

  void OnScalar(const YAML::Mark& mark, const std::string& tag, YAML::anchor_t anchor,
                const std::string& read) override {
    if (valueError_ || !count(mark, 1)) return;
    const std::string value = escapesAsUTF8(read);
    // A mapping key is named by its text; a tag that does not fit matters
    // only where the scalar is used as a value.
    auto resolved = scalar(mark, tag, value);
    if (resolved) {
      add(Node{std::move(*resolved), mark, anchor, 1, 0, value, std::nullopt});
    } else {
      add(Node{Value(), mark, anchor, 1, 0, value, resolved.error()});
    }
  }

  void OnSequenceStart(const YAML::Mark& mark, const std::string&, YAML::anchor_t anchor,
                       YAML::EmitterStyle::value) override {
    open(mark, anchor, Value(Sequence{}));
  }
  void OnSequenceEnd() override { close(); }

  void OnMapStart(const YAML::Mark& mark, const std::string&, YAML::anchor_t anchor,
                  YAML::EmitterStyle::value) override {
    open(mark, anchor, Value(Map{}));
  }
  void OnMapEnd() override { close(); }

 private:
  // A finished node on its way into its parent.
  struct Node {
    Value value;
    YAML::Mark mark;
    YAML::anchor_t anchor;
    std::size_t nodes;                   // in the expanded value
    int height;                          // levels of nesting below the value
    std::optional<std::string> keyText;  // what names it as a mapping key; none for collections
    std::optional<errors::Error> invalid;  // why it cannot be a value
  };

  // A collection being built.
  struct Frame {
    Value value;
    YAML::Mark mark;
    YAML::anchor_t anchor;
    std::size_t nodesBefore;
    int height = 0;
    // Mappings: the key waiting for its value, and the line of each key.
    std::optional<std::string> key;
    std::map<std::string, int, std::less<>> keyLines;
  };

  bool count(const YAML::Mark& mark, std::size_t nodes) {
    nodes_ += nodes;
    if (nodes_ <= kMaxNodes) return true;
    fail(failureAt(mark, kExpandsTooFar));
    return false;
  }

  void fail(errors::Error error) {
    valueError_ = std::move(error);
    stack_.clear();
    anchors_.clear();
    root_.reset();
  }

  bool atKey() const { return !stack_.empty() && stack_.back().value.IsMap() && !stack_.back().key; }

  void open(const YAML::Mark& mark, YAML::anchor_t anchor, Value empty) {
    if (valueError_ || !count(mark, 1)) return;
    if (atKey()) return fail(failureAt(mark, "mapping keys must be scalars"));
    if (stack_.size() > static_cast<std::size_t>(kMaxDepth)) return fail(failureAt(mark, kTooDeep));
    stack_.push_back(Frame{std::move(empty), mark, anchor, nodes_ - 1, 0, std::nullopt, {}});
  }

  void close() {
    if (valueError_) return;
    Frame frame = std::move(stack_.back());
    stack_.pop_back();
    add(Node{std::move(frame.value), frame.mark, frame.anchor, nodes_ - frame.nodesBefore, frame.height, std::nullopt,
             std::nullopt});
  }

  void add(Node node) {
    const bool key = atKey();
    if (!key && node.invalid) return fail(*node.invalid);
    if (!key && stack_.size() + static_cast<std::size_t>(node.height) > static_cast<std::size_t>(kMaxDepth)) {
      return fail(failureAt(node.mark, kTooDeep));
    }
    if (node.anchor != YAML::NullAnchor) {
      // The copy kept for the aliases counts like the nodes it holds.
      if (!count(node.mark, node.nodes)) return;
      anchors_.insert_or_assign(node.anchor, Node{node.value, node.mark, YAML::NullAnchor, node.nodes, node.height,
                                                  node.keyText, node.invalid});
    }
    if (stack_.empty()) {
      root_ = std::move(node.value);
      return;
    }
    Frame& parent = stack_.back();
    if (key) return addKey(parent, node);
    parent.height = std::max(parent.height, node.height + 1);
    if (parent.value.IsSequence()) {
      parent.value.AsSequence().push_back(std::move(node.value));
    } else {
      parent.value.AsMap().Set(std::move(*parent.key), std::move(node.value));
      parent.key.reset();
    }
  }

  void addKey(Frame& map, const Node& key) {
    if (!key.keyText) return fail(failureAt(key.mark, "mapping keys must be scalars"));
    const std::string& name = *key.keyText;
    if (auto seen = map.keyLines.find(name); seen != map.keyLines.end()) {
      return fail(failureAt(key.mark, fmt::format("mapping key {} already defined at line {}", text::Quote(name),
                                                  seen->second)));
    }
    map.keyLines.emplace(name, key.mark.is_null() ? 0 : key.mark.line + 1);
    map.key = name;
  }

  static errors::Result<Value> scalar(const YAML::Mark& mark, const std::string& tag, const std::string& text) {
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
        return errors::Unexpected(failureAt(
            mark, fmt::format("`{}` is not a valid !!{}", text::Printable(text), tag.substr(tag.rfind(':') + 1))));
      }
      if (tag == kFloatTag && v.IsInt()) v = Value(static_cast<double>(v.AsInt()));
      v.SetSourceText(text);
      return v;
    }
    // "!" (quoted or block scalars), !!str and tags of the application's
    // own are all text.
    return Value(text);
  }

  const std::vector<int> markers_;
  bool started_ = false;
  YAML::Mark start_;
  std::vector<Value> documents_;
  std::optional<errors::Error> markerError_;
  std::optional<errors::Error> valueError_;
  std::size_t nodes_ = 0;
  std::vector<Frame> stack_;
  std::optional<Value> root_;
  std::map<YAML::anchor_t, Node> anchors_;
};

}  // namespace

errors::Result<Value> Parse(std::string_view text) {
  auto documents = ParseAll(text);
  if (!documents) return errors::Unexpected(documents.error());
  for (Value& document : *documents) {
    if (!document.IsNull()) return std::move(document);
  }
  return Value();
}

errors::Result<std::vector<Value>> ParseAll(std::string_view text) {
  if (auto valid = checkUTF8(text); !valid) return errors::Unexpected(valid.error());
  Builder builder(text);
  try {
    std::istringstream in{std::string(text)};
    YAML::Parser parser(in);
    while (parser.HandleNextDocument(builder)) {
    }
  } catch (const Builder::Stop& stop) {
    return errors::Unexpected(stop.error);
  } catch (const YAML::DeepRecursion& e) {
    // The parser's own depth limit reports itself as "bad file".
    return errors::Unexpected(failureAt(e.mark, kTooDeep));
  } catch (const YAML::Exception& e) {
    return errors::Unexpected(parserError(e));
  } catch (const std::exception& e) {
    return errors::Unexpected(std::string("yaml: ") + text::Printable(e.what()));
  }
  return std::move(builder).Result();
}

}  // namespace zelctl::platform::yaml

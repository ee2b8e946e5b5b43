#include <fmt/format.h>

#include <cmath>
#include <mutex>
#include <nlohmann/json.hpp>

#include "platform/json/json.hpp"
#include "platform/log/log.hpp"
#include "platform/text/text.hpp"

namespace zelctl::platform::log {

namespace {

using Groups = std::vector<std::string>;

// Attributes added with WithAttrs after the groups opened so far: frame 0
// is the top level, each WithGroup opens the next frame.
struct Frame {
  std::string group;
  std::vector<Attr> attrs;
};

// What the JSON and text handlers share: level threshold, attribute
// replacement, WithAttrs/WithGroup bookkeeping and one lock per writer.
class BaseHandler : public Handler {
 public:
  BaseHandler(std::shared_ptr<Writer> out, HandlerOptions opts)
      : out_(std::move(out)), opts_(std::move(opts)), mu_(std::make_shared<std::mutex>()) {
    frames_.push_back(Frame{});
  }

  bool Enabled(Level level) const override { return level >= opts_.level; }

  void Handle(const Record& record) override {
    std::string line = format(record);
    std::lock_guard lock(*mu_);
    out_->Write(line);
  }

  std::shared_ptr<Handler> WithAttrs(std::vector<Attr> attrs) const override {
    auto h = clone();
    auto& mine = h->frames_.back().attrs;
    mine.insert(mine.end(), std::make_move_iterator(attrs.begin()),
                std::make_move_iterator(attrs.end()));
    return h;
  }

  std::shared_ptr<Handler> WithGroup(std::string name) const override {
    auto h = clone();
    if (!name.empty()) h->frames_.push_back(Frame{std::move(name), {}});
    return h;
  }

 protected:
  virtual std::string format(const Record& record) const = 0;
  virtual std::shared_ptr<BaseHandler> clone() const = 0;

  // The frames with the record's attributes added to the innermost one.
  std::vector<Frame> framesWith(const Record& record) const {
    std::vector<Frame> frames = frames_;
    auto& last = frames.back().attrs;
    last.insert(last.end(), record.attrs.begin(), record.attrs.end());
    return frames;
  }

  // A built-in ("time", "level", "msg") or leaf attribute after the
  // replacement function; nullopt when it is dropped.
  std::optional<Attr> replace(const Groups& groups, Attr a) const {
    if (opts_.replace_attr) a = opts_.replace_attr(groups, std::move(a));
    if (a.IsEmpty()) return std::nullopt;
    return a;
  }

  std::shared_ptr<Writer> out_;
  HandlerOptions opts_;
  std::shared_ptr<std::mutex> mu_;  // shared by the handlers derived from one
  std::vector<Frame> frames_;
};

// ---- JSON ----

// The handler's own texts (keys, messages, text values) keep HTML characters
// and write \b and \f as \u0008 and \u000c; JSON values are written as an
// encoder that keeps HTML characters writes them, with the short forms.
constexpr json::Escapes kTextEscapes{.html = false, .shortControls = false};
constexpr json::Escapes kValueEscapes{.html = false};

void appendJSONString(std::string& out, std::string_view s) { json::AppendString(out, s, kTextEscapes); }

void appendJSONFloat(std::string& out, double v) {
  if (!std::isfinite(v)) {
    // Not representable in JSON; written as text rather than breaking the line.
    appendJSONString(out, text::FormatFloat(v));
    return;
  }
  json::AppendFloat(out, v);
}

// A value that JSON cannot hold (a NaN inside) gives way to the error.
void appendJSONValue(std::string& out, const nlohmann::json& j) {
  auto encoded = json::Marshal(j, kValueEscapes);
  if (encoded) {
    out += *encoded;
  } else {
    appendJSONString(out, "!ERROR:" + encoded.error().Text());
  }
}

class JSONHandler : public BaseHandler {
 public:
  JSONHandler(std::shared_ptr<Writer> out, HandlerOptions opts)
      : BaseHandler(std::move(out), std::move(opts)), terminal_(out_->IsTerminal()) {}

 protected:
  std::shared_ptr<BaseHandler> clone() const override {
    return std::make_shared<JSONHandler>(*this);
  }

  std::string format(const Record& record) const override {
    std::string out = "{";
    bool first = true;
    Groups none;  // the built-ins belong to no group
    if (record.time.time_since_epoch().count() != 0) {
      if (auto a = replace(none, Time("time", record.time))) member(out, first, none, *a);
    }
    if (auto a = replace(none, Attr{"level", Value::OfLevel(record.level)})) {
      member(out, first, none, *a);
    }
    if (auto a = replace(none, String("msg", record.message))) member(out, first, none, *a);
    Groups groups;
    out += frames(framesWith(record), 0, groups, first);
    out += "}\n";
    return terminal_ ? json::ForTerminal(out) : out;
  }

 private:
  bool terminal_;  // out_ reaches a terminal: json::ForTerminal applies

  // The members of frame i and the frames inside it, without braces.
  std::string frames(const std::vector<Frame>& fs, std::size_t i, Groups& groups,
                     bool& first) const {
    std::string out;
    attrs(out, first, groups, fs[i].attrs);
    if (i + 1 < fs.size()) {
      groups.push_back(fs[i + 1].group);
      bool innerFirst = true;
      std::string inner = frames(fs, i + 1, groups, innerFirst);
      groups.pop_back();
      if (!inner.empty()) openMember(out, first, fs[i + 1].group) += "{" + inner + "}";
    }
    return out;
  }

  void attrs(std::string& out, bool& first, Groups& groups, const std::vector<Attr>& as) const {
    for (const Attr& a : as) {
      if (a.value.kind() == Kind::Group) {
        group(out, first, groups, a);
      } else if (auto r = replace(groups, a)) {
        member(out, first, groups, *r);
      }
    }
  }

  // A group's members nest under its key; a group without a key is inlined
  // and one that ends up empty is left out.
  void group(std::string& out, bool& first, Groups& groups, const Attr& a) const {
    if (a.key.empty()) {
      attrs(out, first, groups, a.value.AsGroup());
      return;
    }
    groups.push_back(a.key);
    bool innerFirst = true;
    std::string inner;
    attrs(inner, innerFirst, groups, a.value.AsGroup());
    groups.pop_back();
    if (!inner.empty()) openMember(out, first, a.key) += "{" + inner + "}";
  }

  void member(std::string& out, bool& first, Groups& groups, const Attr& a) const {
    if (a.value.kind() == Kind::Group) {
      group(out, first, groups, a);
      return;
    }
    openMember(out, first, a.key);
    value(out, a.value);
  }

  static std::string& openMember(std::string& out, bool& first, std::string_view key) {
    if (!first) out += ',';
    first = false;
    appendJSONString(out, key);
    out += ':';
    return out;
  }

  static void value(std::string& out, const Value& v) {
    switch (v.kind()) {
      case Kind::String:
        appendJSONString(out, v.AsString());
        break;
      case Kind::Int64:
        out += std::to_string(v.AsInt64());
        break;
      case Kind::Uint64:
        out += std::to_string(v.AsUint64());
        break;
      case Kind::Bool:
        out += v.AsBool() ? "true" : "false";
        break;
      case Kind::Float64:
        appendJSONFloat(out, v.AsFloat64());
        break;
      case Kind::Duration:
        out += std::to_string(v.AsDuration().count());
        break;  // nanoseconds
      case Kind::Time:
        appendJSONString(out, text::FormatRFC3339Nano(v.AsTime(), text::Zone::Local));
        break;
      case Kind::Level:
        appendJSONString(out, LevelString(v.AsLevel()));
        break;
      case Kind::Error:
        appendJSONString(out, v.AsError().Text());
        break;
      case Kind::Json:
        appendJSONValue(out, v.AsJson());
        break;
      case Kind::Group:  // handled by member()
      case Kind::Empty:
        out += "null";
        break;
    }
  }
};

// ---- text ----

constexpr std::string_view kReset = "\x1b[0m";
constexpr std::string_view kFaint = "\x1b[2m";

bool needsQuoting(std::string_view s) {
  if (s.empty()) return true;
  while (!s.empty()) {
    text::DecodedRune d = text::DecodeRune(s);
    if (d.rune == text::kRuneError && d.size == 1) return true;  // not a character at all
    if (text::IsSpace(d.rune) || d.rune == '"' || d.rune == '=' || !text::IsPrint(d.rune))
      return true;
    s.remove_prefix(d.size);
  }
  return false;
}

std::string maybeQuote(std::string s) { return needsQuoting(s) ? text::Quote(s) : s; }

// The length of the colour sequence (SGR: ESC "[", digits and semicolons,
// "m") that s starts with, or 0.
std::size_t colourLength(std::string_view s) {
  if (!s.starts_with("\x1b[")) return 0;
  const std::size_t end = s.find_first_not_of("0123456789;", 2);
  return end != std::string_view::npos && s[end] == 'm' ? end + 1 : 0;
}

// Messages carry texts from elsewhere (a server's answer, helm's output, a
// name), and none may drive the terminal: control characters but line
// feeds and tabs, and bytes that are not UTF-8, show as U+FFFD. That takes
// every escape sequence, colours too: a colour left on (conceal, black on
// black) would hide what the shell prints after the program. Only a message
// the program coloured itself (Logger::LogColoured: the versions of update)
// keeps its colour sequences, and only those.
void appendMessage(std::string& out, std::string_view message, bool coloured) {
  if (!coloured) {
    out += text::Displayable(message, "\t\n");
    return;
  }
  while (!message.empty()) {
    const std::size_t esc = message.find('\x1b');
    out += text::Displayable(message.substr(0, esc), "\t\n");
    if (esc == std::string_view::npos) break;
    message.remove_prefix(esc);
    // A colour passes; any other escape is a control character like the rest.
    if (const std::size_t colour = colourLength(message); colour > 0) {
      out += message.substr(0, colour);
      message.remove_prefix(colour);
    } else {
      text::AppendRune(out, text::kRuneError);
      message.remove_prefix(1);
    }
  }
}

}  // namespace

std::string QuoteIfNeeded(std::string_view s) { return needsQuoting(s) ? text::Quote(s) : std::string(s); }

namespace {

// A decoded JSON value in the usual detailed text form: maps as
// "map[k:v ...]" with sorted keys, lists as "[a b]", null as "<nil>".
void appendPlain(std::string& out, const nlohmann::json& j) {
  switch (j.type()) {
    case nlohmann::json::value_t::object: {
      out += "map[";
      bool first = true;
      for (auto it = j.begin(); it != j.end(); ++it) {
        if (!first) out += ' ';
        first = false;
        out += it.key();
        out += ':';
        appendPlain(out, it.value());
      }
      out += ']';
      break;
    }
    case nlohmann::json::value_t::array:
      out += '[';
      for (std::size_t i = 0; i < j.size(); ++i) {
        if (i > 0) out += ' ';
        appendPlain(out, j[i]);
      }
      out += ']';
      break;
    case nlohmann::json::value_t::string:
      out += j.get_ref<const std::string&>();
      break;
    case nlohmann::json::value_t::boolean:
      out += j.get<bool>() ? "true" : "false";
      break;
    case nlohmann::json::value_t::number_integer:
      out += std::to_string(j.get<std::int64_t>());
      break;
    case nlohmann::json::value_t::number_unsigned:
      out += std::to_string(j.get<std::uint64_t>());
      break;
    case nlohmann::json::value_t::number_float:
      out += text::FormatFloat(j.get<double>());
      break;
    default:
      out += "<nil>";
      break;
  }
}

std::string textValue(const Value& v) {
  switch (v.kind()) {
    case Kind::String:
      return v.AsString();
    case Kind::Int64:
      return std::to_string(v.AsInt64());
    case Kind::Uint64:
      return std::to_string(v.AsUint64());
    case Kind::Bool:
      return v.AsBool() ? "true" : "false";
    case Kind::Float64:
      return text::FormatFloat(v.AsFloat64());
    case Kind::Duration:
      return text::FormatDuration(v.AsDuration());
    case Kind::Time:
      return text::FormatRFC3339Nano(v.AsTime(), text::Zone::Local);
    case Kind::Level:
      return LevelTag(v.AsLevel());
    case Kind::Error:
      return v.AsError().Text();
    case Kind::Json: {
      std::string out;
      appendPlain(out, v.AsJson());
      return out;
    }
    case Kind::Group:
    case Kind::Empty:
      break;
  }
  return "<nil>";
}

class TextHandler : public BaseHandler {
 public:
  using BaseHandler::BaseHandler;

 protected:
  std::shared_ptr<BaseHandler> clone() const override {
    return std::make_shared<TextHandler>(*this);
  }

  std::string format(const Record& record) const override {
    std::string out;
    const Groups none;
    // The time is never written; it still goes through the replacement
    // function like every built-in attribute.
    if (record.time.time_since_epoch().count() != 0) (void)replace(none, Time("time", record.time));
    if (auto a = replace(none, Attr{"level", Value::OfLevel(record.level)})) {
      if (a->value.kind() == Kind::Level) {
        appendTag(out, a->value.AsLevel());
      } else {
        out += maybeQuote(textValue(a->value));
      }
      out += ' ';
    }
    appendMessage(out, record.message, record.coloured);
    out += ' ';
    Groups groups;
    for (const Frame& f : framesWith(record)) {
      if (!f.group.empty()) groups.push_back(f.group);
      attrs(out, groups, f.attrs);
    }
    out.back() = '\n';
    return out;
  }

 private:
  void appendTag(std::string& out, Level level) const {
    std::string_view color;
    if (level >= LevelError) {
      color = "\x1b[91m";
    } else if (level >= LevelWarn) {
      color = "\x1b[93m";
    } else if (level >= LevelInfo) {
      color = "\x1b[92m";
    }
    const bool paint = !opts_.no_color && !color.empty();
    if (paint) out += color;
    out += LevelTag(level);
    if (paint) out += kReset;
  }

  void attrs(std::string& out, Groups& groups, const std::vector<Attr>& as) const {
    for (const Attr& a : as) attr(out, groups, a);
  }

  void attr(std::string& out, Groups& groups, const Attr& a) const {
    if (a.value.kind() == Kind::Group) {
      if (!a.key.empty()) groups.push_back(a.key);
      attrs(out, groups, a.value.AsGroup());
      if (!a.key.empty()) groups.pop_back();
      return;
    }
    auto r = replace(groups, a);
    if (!r) return;
    if (r->value.kind() == Kind::Group) {
      attr(out, groups, *r);
      return;
    }
    std::string key;
    for (const auto& g : groups) key += g + ".";
    key += r->key;
    if (!opts_.no_color) out += kFaint;
    out += maybeQuote(std::move(key));
    out += '=';
    if (!opts_.no_color) out += kReset;
    out += maybeQuote(textValue(r->value));
    out += ' ';
  }
};

}  // namespace

std::string LevelTag(Level level) {
  auto tag = [](const char* base, Level distance) {
    return distance == 0 ? std::string(base) : fmt::format("{}{:+d}", base, distance);
  };
  if (level < LevelInfo) return tag("DBG", level - LevelDebug);
  if (level < LevelWarn) return tag("INF", level - LevelInfo);
  if (level < LevelError) return tag("WRN", level - LevelWarn);
  return tag("ERR", level - LevelError);
}

std::shared_ptr<Handler> NewJSONHandler(std::shared_ptr<Writer> out, HandlerOptions opts) {
  return std::make_shared<JSONHandler>(std::move(out), std::move(opts));
}

std::shared_ptr<Handler> NewTextHandler(std::shared_ptr<Writer> out, HandlerOptions opts) {
  return std::make_shared<TextHandler>(std::move(out), std::move(opts));
}

}  // namespace zelctl::platform::log

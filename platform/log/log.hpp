#pragma once

#include <chrono>
#include <concepts>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "platform/context/context.hpp"
#include "platform/errors/errors.hpp"

// A structured logger: a record is a message with key-value attributes at
// an integer level, handed to a Handler that formats and writes it.
namespace zelctl::platform::log {

// ---- levels ----

// Any integer is a level; these four have names.
using Level = int;
inline constexpr Level LevelDebug = -4;
inline constexpr Level LevelInfo = 0;
inline constexpr Level LevelWarn = 4;
inline constexpr Level LevelError = 8;

// "DEBUG", "INFO", "WARN", "ERROR", with the distance from the named level
// below when it is not 0: "DEBUG+3", "INFO+2", "DEBUG-2" (for -6).
std::string LevelString(Level level);

// ---- values and attributes ----

struct Attr;

// g++ 12 takes scoped enumerators named like a type (Level) for shadows of
// it (-Wshadow); they live in Kind's scope and shadow nothing.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wshadow"
enum class Kind {
  Empty,  // no value
  String,
  Int64,
  Uint64,
  Bool,
  Float64,
  Duration,
  Time,
  Level,
  Error,
  Group,  // a list of attributes
  Json,   // a decoded JSON value (object, array, null, ...)
};
#pragma GCC diagnostic pop

class Value {
 public:
  Value() = default;
  static Value String(std::string v);
  static Value Int64(std::int64_t v);
  static Value Uint64(std::uint64_t v);
  static Value Bool(bool v);
  static Value Float64(double v);
  static Value Duration(std::chrono::nanoseconds v);
  static Value Time(std::chrono::system_clock::time_point v);
  static Value OfLevel(log::Level v);
  static Value Error(errors::Error v);
  static Value Group(std::vector<Attr> attrs);
  static Value Json(const nlohmann::json& v);

  Kind kind() const;

  // Accessors; each requires the matching kind.
  const std::string& AsString() const;
  std::int64_t AsInt64() const;
  std::uint64_t AsUint64() const;
  bool AsBool() const;
  double AsFloat64() const;
  std::chrono::nanoseconds AsDuration() const;
  std::chrono::system_clock::time_point AsTime() const;
  log::Level AsLevel() const;
  const errors::Error& AsError() const;
  const std::vector<Attr>& AsGroup() const;
  const nlohmann::json& AsJson() const;

 private:
  struct LevelBox {
    log::Level level;
  };
  using Storage =
      std::variant<std::monostate, std::string, std::int64_t, std::uint64_t, bool, double,
                   std::chrono::nanoseconds, std::chrono::system_clock::time_point, LevelBox,
                   errors::Error, std::shared_ptr<const std::vector<Attr>>,
                   std::shared_ptr<const nlohmann::json>>;
  explicit Value(Storage s) : v_(std::move(s)) {}
  Storage v_;
};

struct Attr {
  std::string key;
  log::Value value;

  // The empty attribute (no key, no value) is skipped by handlers; a
  // ReplaceAttr function returns it to drop an attribute.
  bool IsEmpty() const { return key.empty() && value.kind() == Kind::Empty; }
};

Attr String(std::string key, std::string value);
Attr Int(std::string key, std::int64_t value);
Attr Uint64(std::string key, std::uint64_t value);
Attr Bool(std::string key, bool value);
Attr Float64(std::string key, double value);
Attr Duration(std::string key, std::chrono::nanoseconds value);
Attr Time(std::string key, std::chrono::system_clock::time_point value);
Attr Err(std::string key, errors::Error value);
// Under the key "error".
Attr Err(errors::Error value);
Attr Group(std::string key, std::vector<Attr> attrs);
Attr Json(std::string key, const nlohmann::json& value);

// ---- handlers ----

struct Record {
  std::chrono::system_clock::time_point time;  // the epoch means "no time"
  Level level = LevelInfo;
  std::string message;
  std::vector<Attr> attrs;
  // The message's colour sequences are the caller's own (Logger::LogColoured).
  // Any other message may carry text from elsewhere, and the text handler
  // lets no escape sequence of it through.
  bool coloured = false;
};

// Formats and writes records. Implementations serialise their writes so
// that records from several threads never interleave; write errors are
// dropped (logging never fails the caller).
class Handler {
 public:
  virtual ~Handler() = default;
  virtual bool Enabled(Level level) const = 0;
  virtual void Handle(const Record& record) = 0;
  // A handler whose records carry attrs (inside the open groups) first.
  virtual std::shared_ptr<Handler> WithAttrs(std::vector<Attr> attrs) const = 0;
  // A handler that puts every later attribute inside group name.
  virtual std::shared_ptr<Handler> WithGroup(std::string name) const = 0;
};

// Where handlers write: every call is one whole record.
class Writer {
 public:
  virtual ~Writer() = default;
  virtual void Write(std::string_view bytes) = 0;
  // Whether the bytes reach a terminal, which reads some of them as commands.
  virtual bool IsTerminal() const { return false; }
};

// Each Write is one write(2) (repeated only for a partial write), so lines
// from several processes sharing the descriptor are not torn. The
// descriptor is not closed.
std::shared_ptr<Writer> FdWriter(int fd);
// Standard error, through the terminal's sink (platform/term/sink.hpp):
// while a widget draws there, each record goes above it.
std::shared_ptr<Writer> StderrWriter();
// Adapts anything that accepts bytes (a command's error stream, ...).
std::shared_ptr<Writer> FuncWriter(std::function<void(std::string_view)> write);

// Collects what is written; safe to share between threads. For tests.
class BufferWriter : public Writer {
 public:
  void Write(std::string_view bytes) override;
  std::string String() const;

 private:
  mutable std::mutex mu_;
  std::string buf_;
};

// Given the open group names and an attribute; returns the attribute to
// write, or the empty Attr{} to drop it. Applied to the built-in "time"
// and "level" attributes (with no groups) and to every attribute of a
// record, at any depth of groups (never to a group itself).
using ReplaceAttrFunc = std::function<Attr(const std::vector<std::string>& groups, Attr attr)>;

struct HandlerOptions {
  Level level = LevelInfo;            // records below it are dropped
  ReplaceAttrFunc replace_attr = {};  // none: attributes pass unchanged
  bool no_color = false;              // text handler only: write no escape codes
};

// One JSON object per line: "time" (RFC 3339 with the fraction of the
// second, local offset), "level", "msg", then the attributes in order,
// groups as nested objects. Never fails on invalid UTF-8: each invalid byte
// becomes \ufffd. To a terminal, U+0080-U+009F and the bidirectional
// controls are written as \u escapes too (json::ForTerminal).
std::shared_ptr<Handler> NewJSONHandler(std::shared_ptr<Writer> out, HandlerOptions opts = {});

// One compact line per record, no time: a coloured level tag ("DBG+3",
// "INF+2", "WRN", "ERR"), the message, then faint "key=" and the value for
// each attribute. A key or text value is quoted when it is empty or holds
// white space, '"', '=' or anything that is not printable.
std::shared_ptr<Handler> NewTextHandler(std::shared_ptr<Writer> out, HandlerOptions opts = {});

// A key or text value as the text handler writes it: unchanged, or quoted
// (text::Quote) when it is empty or holds white space, '"', '=' or anything
// that is not printable (a control character, a byte of invalid UTF-8).
std::string QuoteIfNeeded(std::string_view s);

// The text handler's tag for a level, without colour: "DBG-2", "INF", "WRN+1".
std::string LevelTag(Level level);

// ---- logger ----

template <typename T>
concept AttrLike = std::convertible_to<T, Attr>;

class Logger {
 public:
  explicit Logger(std::shared_ptr<Handler> handler);

  const std::shared_ptr<Handler>& handler() const { return handler_; }
  bool Enabled(Level level) const { return handler_->Enabled(level); }

  void LogAttrs(Level level, std::string_view msg, std::vector<Attr> attrs) const;
  // As LogAttrs for a message the caller coloured itself, made of its own
  // texts only: the text handler keeps its colour sequences (SGR).
  void LogColoured(Level level, std::string_view msg, std::vector<Attr> attrs = {}) const;

  template <AttrLike... A>
  void Log(Level level, std::string_view msg, A&&... attrs) const {
    if (!Enabled(level)) return;
    LogAttrs(level, msg, std::vector<Attr>{Attr(std::forward<A>(attrs))...});
  }
  template <AttrLike... A>
  void Debug(std::string_view msg, A&&... attrs) const {
    Log(LevelDebug, msg, std::forward<A>(attrs)...);
  }
  template <AttrLike... A>
  void Info(std::string_view msg, A&&... attrs) const {
    Log(LevelInfo, msg, std::forward<A>(attrs)...);
  }
  template <AttrLike... A>
  void Warn(std::string_view msg, A&&... attrs) const {
    Log(LevelWarn, msg, std::forward<A>(attrs)...);
  }
  template <AttrLike... A>
  void Error(std::string_view msg, A&&... attrs) const {
    Log(LevelError, msg, std::forward<A>(attrs)...);
  }

  // A logger whose records all carry attrs.
  std::shared_ptr<Logger> With(std::vector<Attr> attrs) const;
  std::shared_ptr<Logger> WithGroup(std::string name) const;

 private:
  std::shared_ptr<Handler> handler_;
};

std::shared_ptr<Logger> New(std::shared_ptr<Handler> handler);

// The process default logger; until SetDefault it is a text handler on
// standard error at info. Replacing it is one atomic swap.
std::shared_ptr<Logger> Default();
void SetDefault(std::shared_ptr<Logger> logger);

// A child context carrying logger.
context::Context ContextWithLogger(const context::Context& ctx, std::shared_ptr<Logger> logger);

// The logger stored in ctx, or the process default at the time of the call
// when ctx holds none.
std::shared_ptr<Logger> LoggerFromContext(const context::Context& ctx);

}  // namespace zelctl::platform::log

/*
 * Turns log calls into records and carries finished lines to their destination. A Logger asks its
 * handler whether the level is enabled, stamps a Record with the current time and passes it on;
 * the handler formats it and hands the bytes to a Writer. Attribute values are a tagged variant,
 * read back by kind() and the matching accessor. The process-wide default logger sits in one
 * atomic slot and is built on first use, and a context may carry another logger that takes
 * precedence over it.
 */
#include "platform/log/log.hpp"

#include <fmt/format.h>

#include <unistd.h>

#include <atomic>
#include <nlohmann/json.hpp>

#include "platform/fs/fs.hpp"
#include "platform/term/sink.hpp"

namespace zelctl::platform::log {

// ---- levels ----

std::string LevelString(Level level) {
  // Adds the signed distance from the named level unless it is zero: with LevelWarn at 4, level 5
  // gives WARN+1. Levels beyond either end keep the outermost name, so -6 is DEBUG-2 and 12 is
  // ERROR+4.
  auto named = [](const char* base, Level distance) {
    return distance == 0 ? std::string(base) : fmt::format("{}{:+d}", base, distance);
  };
  if (level < LevelInfo) return named("DEBUG", level - LevelDebug);
  if (level < LevelWarn) return named("INFO", level - LevelInfo);
  if (level < LevelError) return named("WARN", level - LevelWarn);
  return named("ERROR", level - LevelError);
}

// ---- values and attributes ----

Value Value::String(std::string v) { return Value(Storage(std::move(v))); }
Value Value::Int64(std::int64_t v) { return Value(Storage(v)); }
Value Value::Uint64(std::uint64_t v) { return Value(Storage(v)); }
Value Value::Bool(bool v) { return Value(Storage(v)); }
Value Value::Float64(double v) { return Value(Storage(v)); }
Value Value::Duration(std::chrono::nanoseconds v) { return Value(Storage(v)); }
Value Value::Time(std::chrono::system_clock::time_point v) { return Value(Storage(v)); }
// The box gives a level an alternative of its own, so that kind() can tell it from a plain number.
Value Value::OfLevel(log::Level v) { return Value(Storage(LevelBox{v})); }
Value Value::Error(errors::Error v) { return Value(Storage(std::move(v))); }
// The list is moved behind a pointer to const, so copies of the value share one list that cannot
// change under them.
Value Value::Group(std::vector<Attr> attrs) {
  return Value(Storage(std::make_shared<const std::vector<Attr>>(std::move(attrs))));
}
// Copies the JSON once, so the caller may change its own afterwards; later copies of the value
// share this one.
Value Value::Json(const nlohmann::json& v) {
  return Value(Storage(std::make_shared<const nlohmann::json>(v)));
}

// The table and Storage must change together. Index 2 holds the 64-bit integer and maps to
// Kind::Int64; an alternative inserted in only one of them would shift the kinds after it and send
// callers to the wrong accessor.
Kind Value::kind() const {
  // The order of the alternatives in Storage.
  static constexpr Kind kinds[] = {Kind::Empty, Kind::String,  Kind::Int64,    Kind::Uint64,
                                   Kind::Bool,  Kind::Float64, Kind::Duration, Kind::Time,
                                   Kind::Level, Kind::Error,   Kind::Group,    Kind::Json};
  return kinds[v_.index()];
}

// Each accessor demands the matching kind: std::get throws std::bad_variant_access for another
// one, so callers switch on kind() first. Accessors that return a reference point into the value's
// storage, which must outlive its use.
const std::string& Value::AsString() const { return std::get<std::string>(v_); }
std::int64_t Value::AsInt64() const { return std::get<std::int64_t>(v_); }
std::uint64_t Value::AsUint64() const { return std::get<std::uint64_t>(v_); }
bool Value::AsBool() const { return std::get<bool>(v_); }
double Value::AsFloat64() const { return std::get<double>(v_); }
std::chrono::nanoseconds Value::AsDuration() const {
  return std::get<std::chrono::nanoseconds>(v_);
}
std::chrono::system_clock::time_point Value::AsTime() const {
  return std::get<std::chrono::system_clock::time_point>(v_);
}
log::Level Value::AsLevel() const { return std::get<LevelBox>(v_).level; }
const errors::Error& Value::AsError() const { return std::get<errors::Error>(v_); }
const std::vector<Attr>& Value::AsGroup() const {
  return *std::get<std::shared_ptr<const std::vector<Attr>>>(v_);
}
const nlohmann::json& Value::AsJson() const {
  return *std::get<std::shared_ptr<const nlohmann::json>>(v_);
}

Attr String(std::string key, std::string value) {
  return {std::move(key), Value::String(std::move(value))};
}
Attr Int(std::string key, std::int64_t value) { return {std::move(key), Value::Int64(value)}; }
Attr Uint64(std::string key, std::uint64_t value) { return {std::move(key), Value::Uint64(value)}; }
Attr Bool(std::string key, bool value) { return {std::move(key), Value::Bool(value)}; }
Attr Float64(std::string key, double value) { return {std::move(key), Value::Float64(value)}; }
Attr Duration(std::string key, std::chrono::nanoseconds value) {
  return {std::move(key), Value::Duration(value)};
}
Attr Time(std::string key, std::chrono::system_clock::time_point value) {
  return {std::move(key), Value::Time(value)};
}
Attr Err(std::string key, errors::Error value) {
  return {std::move(key), Value::Error(std::move(value))};
}
Attr Err(errors::Error value) { return Err("error", std::move(value)); }
Attr Group(std::string key, std::vector<Attr> attrs) {
  return {std::move(key), Value::Group(std::move(attrs))};
}
Attr Json(std::string key, const nlohmann::json& value) {
  return {std::move(key), Value::Json(value)};
}

// ---- writers ----

namespace {

// Borrows the descriptor and never closes it, so the owner has to keep it open for as long as a
// handler may write.
class FdWriterImpl : public Writer {
 public:
  explicit FdWriterImpl(int fd) : fd_(fd) {}
  void Write(std::string_view bytes) override {
    // A failed write is dropped: logging never fails the caller.
    (void)fs::WriteAll(fd_, bytes, "log");
  }
  bool IsTerminal() const override { return ::isatty(fd_) == 1; }

 private:
  int fd_;
};

// Standard error goes through the terminal's sink, so that a record written
// while a widget draws there lands above the widget, not inside it.
class StderrWriterImpl : public Writer {
 public:
  // A standard error that cannot be written never fails a command.
  void Write(std::string_view bytes) override { (void)term::SinkWrite(STDERR_FILENO, bytes); }
  bool IsTerminal() const override { return ::isatty(STDERR_FILENO) == 1; }
};

class FuncWriterImpl : public Writer {
 public:
  explicit FuncWriterImpl(std::function<void(std::string_view)> fn) : fn_(std::move(fn)) {}
  // Handlers call this while holding their lock, which is not recursive, so the function must not
  // log through the same handler. An empty function throws std::bad_function_call here, not at
  // construction.
  void Write(std::string_view bytes) override { fn_(bytes); }

 private:
  std::function<void(std::string_view)> fn_;
};

}  // namespace

std::shared_ptr<Writer> FdWriter(int fd) { return std::make_shared<FdWriterImpl>(fd); }
std::shared_ptr<Writer> StderrWriter() { return std::make_shared<StderrWriterImpl>(); }
std::shared_ptr<Writer> FuncWriter(std::function<void(std::string_view)> write) {
  return std::make_shared<FuncWriterImpl>(std::move(write));
}

// Needs a lock of its own because String() may read from another thread without taking the
// handler's lock.
void BufferWriter::Write(std::string_view bytes) {
  std::lock_guard lock(mu_);
  buf_.append(bytes);
}

// Returns a copy made under the lock, so later writes do not affect what the caller holds.
std::string BufferWriter::String() const {
  std::lock_guard lock(mu_);
  return buf_;
}

// ---- logger ----

Logger::Logger(std::shared_ptr<Handler> handler) : handler_(std::move(handler)) {}

void Logger::LogAttrs(Level level, std::string_view msg, std::vector<Attr> attrs) const {
  // Checked before the record is built, so a dropped message costs neither the clock call nor the
  // copy of its text.
  if (!handler_->Enabled(level)) return;
  Record record{std::chrono::system_clock::now(), level, std::string(msg), std::move(attrs)};
  handler_->Handle(record);
}

void Logger::LogColoured(Level level, std::string_view msg, std::vector<Attr> attrs) const {
  if (!handler_->Enabled(level)) return;
  // The final true marks the message as coloured by the program, which lets the text handler keep
  // its colour sequences; otherwise this matches LogAttrs.
  Record record{std::chrono::system_clock::now(), level, std::string(msg), std::move(attrs), true};
  handler_->Handle(record);
}

std::shared_ptr<Logger> Logger::With(std::vector<Attr> attrs) const {
  // With nothing to add the handler is shared instead of cloned. In either case this logger stays
  // as it was.
  if (attrs.empty()) return std::make_shared<Logger>(handler_);
  return std::make_shared<Logger>(handler_->WithAttrs(std::move(attrs)));
}

std::shared_ptr<Logger> Logger::WithGroup(std::string name) const {
  // An empty name opens no group, so later attributes stay at the current level.
  if (name.empty()) return std::make_shared<Logger>(handler_);
  return std::make_shared<Logger>(handler_->WithGroup(std::move(name)));
}

std::shared_ptr<Logger> New(std::shared_ptr<Handler> handler) {
  return std::make_shared<Logger>(std::move(handler));
}

namespace {

// The static is initialised on the first call, safely across threads, and holds null until a
// logger is stored.
std::atomic<std::shared_ptr<Logger>>& defaultSlot() {
  static std::atomic<std::shared_ptr<Logger>> slot;
  return slot;
}

// The context key of the logger; private so nobody else can overwrite it.
struct LoggerKey {};

}  // namespace

std::shared_ptr<Logger> Default() {
  auto& slot = defaultSlot();
  if (auto logger = slot.load()) return logger;
  // Built on first use so that start-up does not pay for it.
  std::shared_ptr<Logger> expected;
  // Stores the new logger only if the slot is still null. When two threads arrive together, or
  // SetDefault comes in between, the first one stored stays and the other is discarded; loading
  // again gives every caller the one that won.
  slot.compare_exchange_strong(expected, New(NewTextHandler(StderrWriter())));
  return slot.load();
}

// Null is ignored, so a filled slot never becomes empty again and Default() can rely on finding a
// logger.
void SetDefault(std::shared_ptr<Logger> logger) {
  if (logger) defaultSlot().store(std::move(logger));
}

context::Context ContextWithLogger(const context::Context& ctx, std::shared_ptr<Logger> logger) {
  return context::WithValue<LoggerKey>(ctx, std::move(logger));
}

std::shared_ptr<Logger> LoggerFromContext(const context::Context& ctx) {
  // Two cases fall through to the default: the context has no logger, or it carries a null
  // pointer. The key and value types must match those used in ContextWithLogger.
  if (const auto* logger = ctx.Value<LoggerKey, std::shared_ptr<Logger>>(); logger && *logger) {
    return *logger;
  }
  return Default();
}

}  // namespace zelctl::platform::log

/*
 * Turns each log call into one JSON line and hands it to the sink. Loggers made by Named share one
 * Shared, so a single sink and mutex serve the whole family while each keeps its own name.
 */
#include "platform/helmfile/logger.hpp"

namespace zelctl::platform::helmfile {

std::string_view LevelName(Level level) {
  switch (level) {
    case Level::Debug: return "debug";
    case Level::Info: return "info";
    case Level::Warn: return "warn";
    case Level::Error: return "error";
  }
  return "info";
}

Logger::Logger(Sink sink, std::string name)
    : shared_(std::make_shared<Shared>()), name_(std::move(name)) {
  shared_->sink = std::move(sink);
}

std::shared_ptr<Logger> Logger::Named(std::string name) const {
  // The constructor taking Shared is private, so std::make_shared could not call it.
  return std::shared_ptr<Logger>(new Logger(shared_, std::move(name)));
}

void Logger::Log(Level level, std::string_view msg, const nlohmann::json& fields) const {
  if (!shared_->sink) return;
  // An ordered object keeps insertion order: level, logger and msg come before the fields.
  nlohmann::ordered_json line;
  line["level"] = LevelName(level);
  if (!name_.empty()) line["logger"] = name_;
  line["msg"] = msg;
  if (fields.is_object()) {
    for (const auto& [key, value] : fields.items()) {
      // A field may not overwrite the record's own members.
      if (key != "level" && key != "logger" && key != "msg") line[key] = value;
    }
  }
  // Invalid UTF-8 from a child's output must not make the record vanish.
  std::string text = line.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
  // The mutex is not recursive, so a sink must not log through this family of loggers.
  std::lock_guard<std::mutex> guard(shared_->lock);
  shared_->sink(text);
}

std::shared_ptr<Logger> DiscardLogger() { return std::make_shared<Logger>(Logger::Sink{}); }

}  // namespace zelctl::platform::helmfile

/*
 * Carries the engine's log lines into the application's logger: each line is parsed as JSON, its
 * message and level are taken out and the remaining fields become attributes. Text that is no JSON
 * object is logged whole at the engine's info level. Engine debug and info lines come out one
 * level lower than their names say.
 */
#include "pkg/helmfile/internal/log_bridge.hpp"

#include <vector>

#include <nlohmann/json.hpp>

#include "platform/text/text.hpp"

namespace zelctl::helmfile::internal {
namespace log = platform::log;

namespace {

std::optional<Level> exactLevel(std::string_view name) {
  if (name == "debug") return log::LevelDebug;
  if (name == "info" || name.empty()) return log::LevelInfo;
  if (name == "warn") return log::LevelWarn;
  if (name == "error" || name == "dpanic" || name == "panic" || name == "fatal") return log::LevelError;
  return std::nullopt;
}

}  // namespace

Level convertToLogLevel(std::string_view name) {
  // Lower-casing is the second try: "WARN" misses, becomes "warn" and matches. An unknown name
  // counts as info.
  if (auto level = exactLevel(name)) return *level;
  return exactLevel(platform::text::ToLower(name)).value_or(log::LevelInfo);
}

Level transformEngineLevel(Level level) { return level <= log::LevelInfo ? level - 1 : level; }

logWriter::logWriter(std::shared_ptr<log::Logger> logger, std::function<Level(Level)> transformLevel)
    : logger_(std::move(logger)), transformLevel_(std::move(transformLevel)) {}

// A write may end in mid-line: "a\nb" logs a and keeps b in the buffer until a later write brings
// its line break.
std::size_t logWriter::Write(std::string_view bytes) {
  buffer_.append(bytes);
  std::size_t start = 0;
  for (std::size_t nl; (nl = buffer_.find('\n', start)) != std::string::npos; start = nl + 1) {
    handleLine(std::string_view(buffer_).substr(start, nl - start));
  }
  buffer_.erase(0, start);
  return bytes.size();
}

void logWriter::handleLine(std::string_view line) {
  nlohmann::json object = nlohmann::json::parse(line, nullptr, /*allow_exceptions=*/false);
  if (!object.is_object()) {
    logger_->LogAttrs(transformLevel_(log::LevelInfo), line, {});
    return;
  }
  std::string message;
  if (auto it = object.find("msg"); it != object.end()) {
    if (it->is_string()) message = std::string(platform::text::TrimSpace(it->get_ref<const std::string&>()));
    object.erase(it);
  }
  std::string level;
  if (auto it = object.find("level"); it != object.end()) {
    if (it->is_string()) level = it->get<std::string>();
    object.erase(it);
  }
  // An object without a usable msg is dropped along with its level and attributes.
  if (message.empty()) return;
  std::vector<log::Attr> attrs;
  attrs.reserve(object.size());
  for (auto& [key, value] : object.items()) attrs.push_back(log::Json(key, value));
  logger_->LogAttrs(transformLevel_(convertToLogLevel(level)), message, std::move(attrs));
}

std::shared_ptr<engine::Logger> NewEngineLogger(std::shared_ptr<log::Logger> logger) {
  // The engine logger calls its sink under its own lock, one line at a time.
  auto writer = std::make_shared<logWriter>(std::move(logger), transformEngineLevel);
  // The sink holds the writer, so it lives as long as the engine's logger does.
  return std::make_shared<engine::Logger>([writer](std::string_view line) { writer->Write(line); });
}

}  // namespace zelctl::helmfile::internal

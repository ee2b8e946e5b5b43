#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "platform/helmfile/logger.hpp"
#include "platform/log/log.hpp"

// Turns the engine's JSON log lines into records of the program's logger, one
// step below the program's own messages: engine info shows only at debug, and
// engine debug never shows.
namespace zelctl::helmfile::internal {

namespace engine = platform::helmfile;
using platform::log::Level;

// The program level of an engine level name ("debug", "info", "warn",
// "error", "dpanic", "panic", "fatal"; exact, else in lower case; the empty
// name and unknown names read as info).
Level convertToLogLevel(std::string_view name);

// Lowers a level at or below info by one and keeps warn and error.
Level transformEngineLevel(Level level);

// Receives the engine's output: whole lines are logged, a trailing partial
// line waits for the next write. Not thread-safe by itself: the engine logger
// writes into it under a lock.
class logWriter {
 public:
  logWriter(std::shared_ptr<platform::log::Logger> logger, std::function<Level(Level)> transformLevel);

  // Always accepts every byte.
  std::size_t Write(std::string_view bytes);

 private:
  void handleLine(std::string_view line);

  std::string buffer_;
  std::shared_ptr<platform::log::Logger> logger_;
  std::function<Level(Level)> transformLevel_;
};

// The engine's logger for one engine run: its JSON lines reach logger
// through a logWriter with the engine level rule.
std::shared_ptr<engine::Logger> NewEngineLogger(std::shared_ptr<platform::log::Logger> logger);

}  // namespace zelctl::helmfile::internal

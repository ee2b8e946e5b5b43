#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

// The engine's logger: every record is one JSON object on a line of its own,
//   {"level":"info","logger":"helmfile","msg":"Upgrading release","release":"x"}
// with the lower-case level name, the logger's name when it has one, the
// message, and the record's fields as further members (durations as seconds
// with a fraction); no time. Records of every level are written; filtering
// is the business of whoever reads the lines.
namespace zelctl::platform::helmfile {

enum class Level { Debug, Info, Warn, Error };

std::string_view LevelName(Level level);

class Logger {
 public:
  using Sink = std::function<void(std::string_view)>;

  // Lines go to sink, one call per line (ending in "\n"), never two calls at
  // once: the sink needs no lock of its own.
  explicit Logger(Sink sink, std::string name = "");

  // The same sink (and lock) under another name.
  std::shared_ptr<Logger> Named(std::string name) const;

  void Log(Level level, std::string_view msg, const nlohmann::json& fields = nlohmann::json::object()) const;
  void Debug(std::string_view msg, const nlohmann::json& fields = nlohmann::json::object()) const {
    Log(Level::Debug, msg, fields);
  }
  void Info(std::string_view msg, const nlohmann::json& fields = nlohmann::json::object()) const {
    Log(Level::Info, msg, fields);
  }
  void Warn(std::string_view msg, const nlohmann::json& fields = nlohmann::json::object()) const {
    Log(Level::Warn, msg, fields);
  }
  void Error(std::string_view msg, const nlohmann::json& fields = nlohmann::json::object()) const {
    Log(Level::Error, msg, fields);
  }

 private:
  struct Shared {
    Sink sink;
    std::mutex lock;
  };
  Logger(std::shared_ptr<Shared> shared, std::string name) : shared_(std::move(shared)), name_(std::move(name)) {}

  std::shared_ptr<Shared> shared_;
  std::string name_;
};

// A logger that drops every record.
std::shared_ptr<Logger> DiscardLogger();

}  // namespace zelctl::platform::helmfile

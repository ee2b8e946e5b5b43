/*
 * Builds the program's loggers and publishes each one twice, as the process default and in a child
 * context, so both lookups give the same logger. SetupStartupLogger does this with fixed settings,
 * and PreRun does it again from the two texts, replacing the default. Text output goes through
 * FilterAttr, while the JSON handlers get no filter and keep their attributes.
 */
#include "internal/logging/logging.hpp"

#include <utility>

#include "platform/text/text.hpp"

namespace zelctl::logging {

namespace log = platform::log;
using platform::context::Context;

Level ParseLevel(std::string_view text) {
  const std::string lower = platform::text::ToLower(text);
  if (lower == "debug") return log::LevelDebug;
  if (lower == "warn") return log::LevelWarn;
  if (lower == "error") return log::LevelError;
  return log::LevelInfo;
}

log::Attr FilterAttr(const std::vector<std::string>& /*groups*/, log::Attr attr) {
  if (attr.key == "time") return {};
  if (attr.key == "level") {
    const log::Value& v = attr.value;
    // The level can be a Level value or a string, so the kind is tested before the matching
    // accessor is used. Level 2 reads "INFO+2" and therefore stays.
    const bool isInfo = (v.kind() == log::Kind::Level && log::LevelString(v.AsLevel()) == "INFO") ||
                        (v.kind() == log::Kind::String && v.AsString() == "INFO");
    if (isInfo) return {};
  }
  return attr;
}

std::shared_ptr<Logger> NewTextLogger(std::shared_ptr<log::Writer> out, Level level) {
  return log::New(
      log::NewTextHandler(std::move(out), {.level = level, .replace_attr = FilterAttr}));
}

Context SetupStartupLogger(const Context& ctx) {
  auto logger = NewTextLogger(log::StderrWriter(), log::LevelInfo);
  log::SetDefault(logger);
  return ContextWithLogger(ctx, std::move(logger));
}

PreRunResult PreRun(const Context& ctx, std::string_view logFormat, std::string_view logLevel,
                    std::shared_ptr<log::Writer> errOut) {
  std::shared_ptr<Logger> logger;
  if (logFormat == "json") {
    logger = log::New(log::NewJSONHandler(std::move(errOut), {.level = ParseLevel(logLevel)}));
  } else if (logFormat == "none") {
    // LevelNone is 100, so even an error at 8 falls below it; logLevel plays no part here.
    logger = log::New(log::NewJSONHandler(std::move(errOut), {.level = LevelNone}));
  } else {
    logger = NewTextLogger(std::move(errOut), ParseLevel(logLevel));
  }
  log::SetDefault(logger);
  return {ContextWithLogger(ctx, logger), logger};
}

}  // namespace zelctl::logging

#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/context/context.hpp"
#include "platform/log/log.hpp"

// The program's logging set-up: level names, the start-up logger, the
// logger chosen by --log-format and --log-level, and the context helpers
// through which all code below the commands finds its logger.
namespace zelctl::logging {

using Level = platform::log::Level;
using Logger = platform::log::Logger;

// The threshold above every level the program logs at: nothing passes.
inline constexpr Level LevelNone = 100;

// "debug" -4, "info" 0, "warn" 4, "error" 8, in any letter case; anything
// else, the empty text included, is info.
Level ParseLevel(std::string_view text);

// A child context carrying logger, and the context's logger (the process
// default when it carries none). The slot is the platform's, so code outside
// the program's packages finds the same logger.
using platform::log::ContextWithLogger;
using platform::log::LoggerFromContext;

// Drops "time" always, and "level" when its text is exactly "INFO", at any
// group depth; every other attribute passes unchanged.
platform::log::Attr FilterAttr(const std::vector<std::string>& groups, platform::log::Attr attr);

// The text handler the user sees: colours on, the attribute filter, writing
// to out at minimum level.
std::shared_ptr<Logger> NewTextLogger(std::shared_ptr<platform::log::Writer> out, Level level);

// The logger that serves from process start until the command line is
// parsed: text on standard error at info. It becomes the process default
// and the returned context carries it.
platform::context::Context SetupStartupLogger(const platform::context::Context& ctx);

struct PreRunResult {
  platform::context::Context ctx;  // the command's new context
  std::shared_ptr<Logger> logger;
};

// The root's pre-run step: picks the logger for --log-format ("json", "none"
// or text for anything else; compared as given) and --log-level, writing to
// errOut (the command's error output), makes it the process default and
// stores it in a child of ctx. It cannot fail.
PreRunResult PreRun(const platform::context::Context& ctx, std::string_view logFormat,
                    std::string_view logLevel,
                    std::shared_ptr<platform::log::Writer> errOut = platform::log::StderrWriter());

}  // namespace zelctl::logging

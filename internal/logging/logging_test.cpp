/*
 * Checks the logging set-up from the outside, by what reaches a writer and by which logger the
 * context and the process default give. Most cases log into a BufferWriter and compare the exact
 * bytes, colour sequences included. The start-up logger takes no writer, so its test points
 * standard error at a pipe instead. PreRun and SetupStartupLogger both replace the process
 * default, which is state these tests share, so each test compares it with the logger it has just
 * made.
 */
#include "internal/logging/logging.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <nlohmann/json.hpp>
#include <string>

namespace zelctl::logging {
namespace {

namespace log = platform::log;
using platform::context::Background;

TEST(LoggingParseLevelTest, Table) {
  struct Case {
    std::string text;
    Level want;
  };
  // Near misses fall back to info: "warning" and "err" are not accepted spellings, and " debug"
  // keeps its space because the text is not trimmed.
  const Case cases[] = {
      {"debug", -4}, {"DEBUG", -4},  {"Debug", -4}, {"info", 0},  {"INFO", 0},
      {"warn", 4},   {"WaRn", 4},    {"error", 8},  {"ERROR", 8}, {"verbose", 0},
      {"", 0},       {"warning", 0}, {" debug", 0}, {"err", 0},
  };
  for (const auto& c : cases) EXPECT_EQ(ParseLevel(c.text), c.want) << '"' << c.text << '"';
}

TEST(LoggingFilterAttrTest, DropsTimeAndInfoLevelOnly) {
  const std::vector<std::string> none, nested{"g"};
  // An empty attribute is how the filter says "drop this"; the nested cases show that the group
  // list makes no difference.
  EXPECT_TRUE(FilterAttr(none, log::Time("time", std::chrono::system_clock::now())).IsEmpty());
  EXPECT_TRUE(FilterAttr(nested, log::String("time", "x")).IsEmpty());
  EXPECT_TRUE(FilterAttr(none, {"level", log::Value::OfLevel(0)}).IsEmpty());
  EXPECT_TRUE(FilterAttr(nested, log::String("level", "INFO")).IsEmpty());
  EXPECT_FALSE(FilterAttr(none, {"level", log::Value::OfLevel(2)}).IsEmpty());  // "INFO+2"
  EXPECT_FALSE(FilterAttr(none, {"level", log::Value::OfLevel(4)}).IsEmpty());
  EXPECT_FALSE(FilterAttr(none, log::String("level", "info")).IsEmpty());
  auto kept = FilterAttr(nested, log::String("name", "x"));
  EXPECT_EQ(kept.key, "name");
  EXPECT_EQ(kept.value.AsString(), "x");
}

TEST(LoggingTextLoggerTest, WhatTheUserSees) {
  auto buf = std::make_shared<log::BufferWriter>();
  auto logger = NewTextLogger(buf, log::LevelInfo);
  logger->Info("Selected", log::String("name", "a b"));
  logger->Info("Empty", log::String("v", ""));
  logger->Warn("careful", log::Int("n", 3));
  logger->Error("failed");
  logger->Debug("hidden");
  logger->Log(2, "between");
  // Level 0 prints no level at all, since the filter removed it. Level 2 passes the threshold of 0
  // but is not plain INFO, so it shows as INF+2, while the debug line at -4 is held back.
  EXPECT_EQ(buf->String(),
            "Selected \x1b[2mname=\x1b[0m\"a b\"\n"
            "Empty \x1b[2mv=\x1b[0m\"\"\n"
            "\x1b[93mWRN\x1b[0m careful \x1b[2mn=\x1b[0m3\n"
            "\x1b[91mERR\x1b[0m failed\n"
            "\x1b[92mINF+2\x1b[0m between\n");
}

TEST(LoggingTextLoggerTest, TimeAttributeNeverShown) {
  auto buf = std::make_shared<log::BufferWriter>();
  auto logger = NewTextLogger(buf, log::LevelDebug);
  // The filter has to reach three places: a top-level attribute, a member of a group, and one
  // bound through With. Only g.k is left of the first record, and nothing but the message of the
  // second.
  logger->Debug("m", log::String("time", "x"),
                log::Group("g", {log::String("time", "y"), log::Int("k", 1)}));
  logger->With({log::String("time", "z")})->Info("n");
  EXPECT_EQ(buf->String(), "DBG m \x1b[2mg.k=\x1b[0m1\nn\n");
}

struct PreRunCase {
  std::string format;
  std::string level;
  bool json;        // JSON lines rather than text
  Level threshold;  // the lowest level that passes
};

TEST(LoggingPreRunTest, FormatAndLevelSelection) {
  const PreRunCase cases[] = {
      {"text", "info", false, 0},   {"text", "DEBUG", false, -4},
      {"text", "debug", false, -4}, {"text", "verbose", false, 0},
      {"text", "", false, 0},       {"", "warn", false, 4},
      {"JSON", "info", false, 0},  // compared as given
      {"yaml", "error", false, 8},  {"json", "debug", true, -4},
      {"json", "Error", true, 8},   {"none", "debug", true, LevelNone},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.format + "/" + c.level);
    auto buf = std::make_shared<log::BufferWriter>();
    auto [ctx, logger] = PreRun(Background(), c.format, c.level, buf);
    EXPECT_EQ(LoggerFromContext(ctx), logger);
    EXPECT_EQ(log::Default(), logger);
    // For the "warn" row the threshold is 4, so -4 and 0 must be refused while 4 and 8 pass.
    for (Level l : {-4, 0, 4, 8}) EXPECT_EQ(logger->Enabled(l), l >= c.threshold) << l;

    logger->Error("boom", log::String("k", "v"));
    std::string out = buf->String();
    // Only LevelNone exceeds 8. It is tested before the JSON branch because the buffer is then
    // empty, and empty text does not parse as JSON.
    if (c.threshold > 8) {
      EXPECT_EQ(out, "");
    } else if (c.json) {
      auto j = nlohmann::json::parse(out);
      EXPECT_EQ(j["level"], "ERROR");
      EXPECT_EQ(j["msg"], "boom");
      EXPECT_EQ(j["k"], "v");
      EXPECT_TRUE(j.contains("time"));
    } else {
      EXPECT_EQ(out, "\x1b[91mERR\x1b[0m boom \x1b[2mk=\x1b[0mv\n");
    }
  }
}

TEST(LoggingPreRunTest, JsonKeepsTimeAttributes) {
  auto buf = std::make_shared<log::BufferWriter>();
  auto [ctx, logger] = PreRun(Background(), "json", "info", buf);
  logger->Info("m", log::Group("g", {log::String("time", "x")}));
  // The record also holds its own time, which changes from run to run, so only the stable tail is
  // searched for.
  std::string out = buf->String();
  EXPECT_NE(out.find(R"("level":"INFO","msg":"m","g":{"time":"x"}})"), std::string::npos) << out;
}

TEST(LoggingPreRunTest, KeepsWhatTheContextCarried) {
  struct Key {};
  auto base = platform::context::WithValue<Key>(Background(), 5);
  auto buf = std::make_shared<log::BufferWriter>();
  auto [ctx, logger] = PreRun(base, "json", "info", buf);
  // The extra parentheses keep the macro from splitting its arguments at the comma between Key and
  // int. The pointer is asserted first because the next line dereferences it.
  ASSERT_NE((ctx.Value<Key, int>()), nullptr);
  EXPECT_EQ(*(ctx.Value<Key, int>()), 5);
}

TEST(LoggingStartupLoggerTest, TextOnStandardErrorAtInfo) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  int saved = dup(STDERR_FILENO);
  // Standard error is redirected before the logger is built, and the saved descriptor allows it to
  // be put back afterwards.
  dup2(fds[1], STDERR_FILENO);
  auto ctx = SetupStartupLogger(Background());
  auto logger = LoggerFromContext(ctx);
  logger->Debug("hidden");
  logger->Info("1.14.1");
  logger->Warn("w", log::Duration("took", std::chrono::seconds(90)));
  // Both write ends of the pipe must be closed before reading, the copy on standard error and
  // fds[1]; otherwise read would wait for more data and never return 0.
  dup2(saved, STDERR_FILENO);
  close(saved);
  close(fds[1]);
  std::string out;
  char buf[256];
  for (ssize_t n; (n = read(fds[0], buf, sizeof buf)) > 0;) out.append(buf, static_cast<size_t>(n));
  close(fds[0]);
  // The info line is the bare message, and 90 seconds print as 1m30s.
  EXPECT_EQ(out, "1.14.1\n\x1b[93mWRN\x1b[0m w \x1b[2mtook=\x1b[0m1m30s\n");
  EXPECT_EQ(log::Default(), logger);
}

}  // namespace
}  // namespace zelctl::logging

/*
 * Follows log lines from the engine's side of the bridge to the program's handler and checks what
 * arrives there. The handler accepts each level and stores records in a vector the test owns, so
 * even levels the program would hide can be inspected. The fixture tests feed raw bytes to a
 * logWriter, while the engine tests go through NewEngineLogger and so cover the engine's own
 * output as well. The last test checks the two level functions alone.
 */
#include "pkg/helmfile/internal/log_bridge.hpp"

#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace zelctl::helmfile::internal {
namespace {
namespace log = platform::log;

// Keeps every record it is given, whatever its level.
class RecordingHandler : public log::Handler {
 public:
  // The vector is borrowed, so it must outlive this handler and those derived from it.
  explicit RecordingHandler(std::vector<log::Record>* records) : records_(records) {}
  bool Enabled(log::Level) const override { return true; }
  void Handle(const log::Record& r) override { records_->push_back(r); }
  // Derived handlers share the same vector, so records of a derived logger land in the same list;
  // the bound attributes themselves are dropped.
  std::shared_ptr<log::Handler> WithAttrs(std::vector<log::Attr>) const override {
    return std::make_shared<RecordingHandler>(records_);
  }
  std::shared_ptr<log::Handler> WithGroup(std::string) const override {
    return std::make_shared<RecordingHandler>(records_);
  }

 private:
  std::vector<log::Record>* records_;
};

class LogBridgeTest : public ::testing::Test {
 protected:
  // Declared before writer, whose handler holds its address: members are destroyed in reverse
  // order, so the vector goes last.
  std::vector<log::Record> records;
  logWriter writer{log::New(std::make_shared<RecordingHandler>(&records)), transformEngineLevel};
};

TEST_F(LogBridgeTest, LinesAreLoggedWhenComplete) {
  // All 30 bytes count as accepted although no line is complete yet and nothing is logged.
  EXPECT_EQ(writer.Write(R"({"level":"warn","msg":"first",)"), 30u);
  EXPECT_TRUE(records.empty());
  // One write ends the first line, carries a whole second one and starts a third, which has no
  // newline and so yields no record. Level and msg do not come back as attributes, and the spaces
  // around "second" are trimmed.
  writer.Write("\"count\":2}\n{\"level\":\"info\",\"msg\":\"  second  \",\"name\":\"x\"}\n{\"msg\":\"never");
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].message, "first");
  EXPECT_EQ(records[0].level, log::LevelWarn);
  ASSERT_EQ(records[0].attrs.size(), 1u);
  EXPECT_EQ(records[0].attrs[0].key, "count");
  EXPECT_EQ(records[0].attrs[0].value.AsJson(), nlohmann::json(2));
  EXPECT_EQ(records[1].message, "second");
  EXPECT_EQ(records[1].level, -1);
  ASSERT_EQ(records[1].attrs.size(), 1u);
  EXPECT_EQ(records[1].attrs[0].key, "name");
}

// Four lines give two records. Text that is not a JSON object is logged as it stands at info,
// lowered to -1; an object whose msg is empty or not a string is dropped, even at error level.
TEST_F(LogBridgeTest, OddLines) {
  writer.Write("not json at all\n");
  writer.Write("[1,2]\n");
  writer.Write(R"({"level":"error","msg":""})" "\n");
  writer.Write(R"({"level":"error","msg":42})" "\n");
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].message, "not json at all");
  EXPECT_EQ(records[0].level, -1);
  EXPECT_TRUE(records[0].attrs.empty());
  EXPECT_EQ(records[1].message, "[1,2]");
}

TEST(EngineLoggerTest, EngineRecordsArriveOneStepBelow) {
  std::vector<log::Record> records;
  auto engine = NewEngineLogger(log::New(std::make_shared<RecordingHandler>(&records)));
  engine->Info("Upgrading release", {{"release", "cert-manager"}});
  engine->Named("helm")->Warn("slow");
  engine->Debug("details");
  ASSERT_EQ(records.size(), 3u);
  EXPECT_EQ(records[0].level, -1);
  EXPECT_EQ(records[0].message, "Upgrading release");
  EXPECT_EQ(records[1].level, log::LevelWarn);
  // Engine debug is -4 and drops to -5, below the program's own debug level; it is seen here only
  // because the handler accepts everything.
  EXPECT_EQ(records[2].level, -5);
}

// The engine logs from several threads; the records still arrive whole and
// one at a time (the recording handler itself has no lock).
TEST(EngineLoggerTest, RecordsFromManyThreadsArriveWhole) {
  std::vector<log::Record> records;
  auto engine = NewEngineLogger(log::New(std::make_shared<RecordingHandler>(&records)));
  constexpr int kThreads = 8, kEach = 200;
  {
    // A jthread joins when destroyed, so the end of this block waits for all writers; reading
    // records before that would be a data race.
    std::vector<std::jthread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&engine, t] {
        for (int i = 0; i < kEach; ++i) engine->Warn("record " + std::to_string(t) + "/" + std::to_string(i), {{"n", i}});
      });
    }
  }
  ASSERT_EQ(records.size(), static_cast<std::size_t>(kThreads * kEach));
  std::set<std::string> messages;
  for (const auto& r : records) {
    ASSERT_EQ(r.attrs.size(), 1u) << r.message;
    // Rebuilds the message from its own thread number and the attribute n: "record 3/17" skips 7
    // characters, takes "3" up to the slash and needs n to be 17. A message paired with another
    // record's attribute would differ.
    EXPECT_EQ(r.message, "record " + r.message.substr(7, r.message.find('/') - 7) + "/" +
                             std::to_string(r.attrs[0].value.AsJson().get<int>()));
    messages.insert(r.message);
  }
  // With the total of 1600 checked above, distinct messages mean that none was lost or repeated.
  EXPECT_EQ(messages.size(), records.size());
}

// Here program is the level read from the name, and shown is that level after the engine rule.
// "verbose" is unknown, so it reads as info, 0, and shows as -1.
TEST(LogLevelTest, EngineLevelNames) {
  struct Case {
    const char* name;
    log::Level program;
    log::Level shown;
  } cases[] = {
      {"debug", -4, -5}, {"info", 0, -1}, {"", 0, -1},    {"warn", 4, 4},    {"WARN", 4, 4},  {"error", 8, 8},
      {"dpanic", 8, 8},  {"panic", 8, 8}, {"fatal", 8, 8}, {"verbose", 0, -1}, {"Info", 0, -1},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(convertToLogLevel(c.name), c.program) << c.name;
    EXPECT_EQ(transformEngineLevel(convertToLogLevel(c.name)), c.shown) << c.name;
  }
}

}  // namespace
}  // namespace zelctl::helmfile::internal

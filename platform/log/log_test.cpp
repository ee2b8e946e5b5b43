/*
 * Exercises the logger from level names up to bytes on a descriptor. A recording handler stands in
 * where only filtering matters; the other logger tests run the real text handler over a buffer, a
 * pipe or a callback, with colour off so that the expected output is plain text. The default
 * logger is shared by the whole process, so the test that swaps it also restores it.
 */
#include "platform/log/log.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <thread>
#include <vector>

namespace zelctl::platform::log {
namespace {

TEST(LogLevelTest, NamesAndTags) {
  struct Case {
    Level level;
    std::string name;
    std::string tag;
  };
  // The suffix is the distance from the nearest named level at or below: -1 is 3 above -4, giving
  // "DEBUG+3", and 100 is 92 above 8. Below -4 there is no lower name, so the distance turns
  // negative: -6 gives "DEBUG-2".
  const Case cases[] = {
      {-8, "DEBUG-4", "DBG-4"}, {-6, "DEBUG-2", "DBG-2"}, {-5, "DEBUG-1", "DBG-1"},
      {-4, "DEBUG", "DBG"},     {-3, "DEBUG+1", "DBG+1"}, {-1, "DEBUG+3", "DBG+3"},
      {0, "INFO", "INF"},       {2, "INFO+2", "INF+2"},   {4, "WARN", "WRN"},
      {7, "WARN+3", "WRN+3"},   {8, "ERROR", "ERR"},      {100, "ERROR+92", "ERR+92"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(LevelString(c.level), c.name) << c.level;
    EXPECT_EQ(LevelTag(c.level), c.tag) << c.level;
  }
}

// Remembers what it is given.
class RecordingHandler : public Handler {
 public:
  explicit RecordingHandler(Level min) : min_(min) {}
  bool Enabled(Level level) const override { return level >= min_; }
  void Handle(const Record& r) override { records.push_back(r); }
  // There is no derived handler to give, so this class suits only tests that log through the
  // original logger.
  std::shared_ptr<Handler> WithAttrs(std::vector<Attr>) const override { return nullptr; }
  std::shared_ptr<Handler> WithGroup(std::string) const override { return nullptr; }
  std::vector<Record> records;

 private:
  Level min_;
};

TEST(LogLoggerTest, LevelsAndThreshold) {
  auto h = std::make_shared<RecordingHandler>(LevelInfo);
  Logger logger(h);
  logger.Debug("hidden", Int("n", 1));
  logger.Info("shown", String("k", "v"), Bool("b", true));
  logger.Warn("w");
  logger.Error("e");
  logger.Log(-1, "below info");
  logger.Log(2, "above info");
  // Debug (-4) and -1 fall below the threshold of 0, which leaves Info, Warn, Error and 2. The
  // check is fatal because the lines below index into records.
  ASSERT_EQ(h->records.size(), 4u);
  EXPECT_EQ(h->records[0].message, "shown");
  EXPECT_EQ(h->records[0].level, LevelInfo);
  ASSERT_EQ(h->records[0].attrs.size(), 2u);
  EXPECT_EQ(h->records[0].attrs[1].key, "b");
  EXPECT_EQ(h->records[1].level, LevelWarn);
  EXPECT_EQ(h->records[2].level, LevelError);
  EXPECT_EQ(h->records[3].level, 2);
  EXPECT_NE(h->records[0].time.time_since_epoch().count(), 0);
  EXPECT_FALSE(logger.Enabled(LevelDebug));
}

TEST(LogLoggerTest, DefaultAndContext) {
  auto buf1 = std::make_shared<BufferWriter>();
  auto buf2 = std::make_shared<BufferWriter>();
  auto first = New(NewTextHandler(buf1, {.no_color = true}));
  auto second = New(NewTextHandler(buf2, {.no_color = true}));

  // The default is the process's: the tests after this one get it back.
  struct Restore {
    // Read when restore is constructed, so restore must be declared before the first SetDefault.
    std::shared_ptr<Logger> saved = Default();
    ~Restore() { SetDefault(saved); }
  } restore;

  context::Context bare = context::Background();
  SetDefault(first);
  EXPECT_EQ(LoggerFromContext(bare), first);
  // Without a logger of its own the context follows the current default.
  SetDefault(second);
  EXPECT_EQ(LoggerFromContext(bare), second);
  EXPECT_EQ(Default(), second);

  context::Context withFirst = ContextWithLogger(bare, first);
  // The child holds no logger of its own, so the lookup has to reach the one its parent carries.
  auto [child, cancel] = context::WithCancel(withFirst);
  EXPECT_EQ(LoggerFromContext(withFirst), first);
  EXPECT_EQ(LoggerFromContext(child), first);
  EXPECT_EQ(LoggerFromContext(bare), second);

  LoggerFromContext(child)->Warn("to first");
  EXPECT_EQ(buf1->String(), "WRN to first\n");
  EXPECT_EQ(buf2->String(), "");
}

TEST(LogWriterTest, FdWriterWritesWholeRecords) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  auto logger = New(NewTextHandler(FdWriter(fds[1]), {.no_color = true}));
  logger->Info("hello", String("name", "a b"));
  // FdWriter leaves the descriptor open, so the test closes it. Doing so before the read makes a
  // missing record show up as end of file instead of a read that blocks forever.
  close(fds[1]);
  char buf[256];
  ssize_t n = read(fds[0], buf, sizeof buf);
  close(fds[0]);
  ASSERT_GT(n, 0);
  EXPECT_EQ(std::string(buf, static_cast<size_t>(n)), "INF hello name=\"a b\"\n");
}

// A writer with no lock of its own that writes byte by byte: only the
// handler's lock keeps records from interleaving.
TEST(LogWriterTest, ConcurrentRecordsDoNotInterleave) {
  std::string sink;
  auto writer = FuncWriter([&sink](std::string_view bytes) {
    for (char c : bytes) {
      sink += c;
      // Invites a switch to another thread in the middle of a record.
      std::this_thread::yield();
    }
  });
  auto logger = New(NewTextHandler(writer, {.no_color = true}));
  // The derived logger has a handler of its own but the same writer, so the lock must be shared
  // between a handler and those made from it.
  auto derived = logger->With({String("from", "derived")});
  std::vector<std::thread> threads;
  for (int t = 0; t < 6; ++t) {
    threads.emplace_back([&, t] {
      auto& l = (t % 2 == 0) ? logger : derived;
      for (int i = 0; i < 50; ++i) l->Info("record", Int("thread", t), Int("i", i));
    });
  }
  // The sink has no lock, so it may be read only once every thread has ended.
  for (auto& th : threads) th.join();
  size_t lines = 0, start = 0;
  for (size_t nl; (nl = sink.find('\n', start)) != std::string::npos; start = nl + 1) {
    std::string line = sink.substr(start, nl - start);
    ++lines;
    EXPECT_EQ(line.rfind("INF record ", 0), 0u) << line;
    // The message starts at index 4, so a search from 5 finds only a second record run into the
    // same line.
    EXPECT_EQ(line.find("record", 5), std::string::npos) << line;
  }
  EXPECT_EQ(lines, 300u);
  // start is now just past the last newline; equality means no unfinished record trails it.
  EXPECT_EQ(start, sink.size());
}

}  // namespace
}  // namespace zelctl::platform::log

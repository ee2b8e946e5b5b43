#pragma once

#include <atomic>
#include <filesystem>
#include <string>
#include <thread>

namespace zelctl::testutil {

// A FIFO for tests of code that must never wait on one. Should the code
// under test block on it anyway (the fault such a test looks for), the
// watchdog opens the other end after a few seconds so that the call returns
// and the test can fail (Fired) instead of hanging: for a blocked reader it
// opens and closes the write end (the reader sees the end of the data), for
// a blocked writer it opens the read end and keeps it while the object lives.
class Fifo {
 public:
  enum class Blocks { Reader, Writer };
  Fifo(const std::filesystem::path& path, Blocks who);
  ~Fifo();
  Fifo(const Fifo&) = delete;
  Fifo& operator=(const Fifo&) = delete;

  const std::string& path() const { return path_; }
  bool Fired() const { return fired_; }

 private:
  std::string path_;
  std::atomic<bool> fired_{false};
  std::atomic<int> kept_{-1};
  std::jthread watchdog_;
};

}  // namespace zelctl::testutil

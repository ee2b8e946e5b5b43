/*
 * Creates the named pipe and starts a thread that sleeps up to five seconds, or until the
 * destructor stops it, before it opens the other end.
 */
#include "testing/fifo/fifo.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stdexcept>

namespace zelctl::testutil {

Fifo::Fifo(const std::filesystem::path& path, Blocks who) : path_(path.string()) {
  if (::mkfifo(path_.c_str(), 0600) != 0) throw std::runtime_error("mkfifo " + path_);
  watchdog_ = std::jthread([this, who](std::stop_token stop) {
    std::mutex lock;
    std::unique_lock<std::mutex> guard(lock);
    std::condition_variable_any wake;
    wake.wait_for(guard, stop, std::chrono::seconds(5), [] { return false; });
    if (stop.stop_requested()) return;
    // O_NONBLOCK keeps the watchdog from blocking itself; opening for writing then fails when no
    // reader has the pipe open.
    int other = ::open(path_.c_str(), (who == Blocks::Reader ? O_WRONLY : O_RDONLY) | O_NONBLOCK | O_CLOEXEC);
    if (other < 0) return;  // nobody is waiting on the other side
    fired_ = true;
    if (who == Blocks::Reader) {
      ::close(other);
    } else {
      kept_ = other;
    }
  });
}

Fifo::~Fifo() {
  watchdog_.request_stop();
  // Joining first means kept_ can no longer change when it is read.
  watchdog_.join();
  if (kept_ >= 0) ::close(kept_);
}

}  // namespace zelctl::testutil

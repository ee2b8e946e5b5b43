// Measures how long a request in flight takes to end after its context is
// cancelled: a local server holds each request, the context is cancelled,
// and the time from cancel() to Do's return is taken. Run by
// bench/http-cancel; prints the median and the slowest of the runs.
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/http/http.hpp"
#include "testing/httptest/httptest.hpp"

using namespace zelctl::platform;
using Clock = std::chrono::steady_clock;

int main(int argc, char** argv) {
  int runs = argc > 1 ? std::atoi(argv[1]) : 50;
  std::mutex mu;
  std::condition_variable cv;
  int arrived = 0;
  int released = 0;  // the server's threads are few: each held request is let go after its run
  zelctl::testutil::TestServer server;
  server.Routes().Get("/hold", [&](const httplib::Request&, httplib::Response& res) {
    std::unique_lock lock(mu);
    int mine = ++arrived;
    cv.notify_all();
    cv.wait(lock, [&] { return released >= mine; });
    res.set_content("late", "text/plain");
  });
  server.Start();

  http::Client client;
  std::vector<double> millis;
  for (int i = 0; i < runs; ++i) {
    auto [ctx, cancel] = context::WithCancel(context::Background());
    http::Request req;
    req.URL = server.URL() + "/hold";
    req.Ctx = ctx;
    Clock::time_point cancelledAt;
    std::thread canceller([&, cancelFn = cancel, want = i + 1] {
      {
        std::unique_lock lock(mu);
        cv.wait(lock, [&] { return arrived >= want; });
      }
      cancelledAt = Clock::now();
      cancelFn();
    });
    auto res = client.Do(req);
    auto returned = Clock::now();
    canceller.join();
    {
      std::lock_guard lock(mu);
      ++released;
      cv.notify_all();
    }
    if (res) {
      std::fprintf(stderr, "request %d was not cancelled\n", i);
      return 1;
    }
    millis.push_back(std::chrono::duration<double, std::milli>(returned - cancelledAt).count());
  }
  std::sort(millis.begin(), millis.end());
  std::printf("cancellation to return over %d requests: median %.3f ms, slowest %.3f ms (target < 100 ms)\n", runs,
              millis[millis.size() / 2], millis.back());
  return 0;
}

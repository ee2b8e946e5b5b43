// Measures how long a request in flight takes to end after its context is
// cancelled: a local server holds each request, the context is cancelled,
// and the time from cancel() to Do's return is taken. Run by
// bench/http-cancel; prints the median and the slowest of the runs.
// With --silent-dns (run inside testing/silentdns/silent-dns), the request
// is still waiting for its name lookup when it is cancelled, and a request
// with a 200 ms time-out is timed as well.
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/http/http.hpp"
#include "testing/httptest/httptest.hpp"

using namespace zelctl::platform;
using Clock = std::chrono::steady_clock;

namespace {

void report(const char* what, int runs, std::vector<double> millis, const char* target) {
  std::sort(millis.begin(), millis.end());
  std::printf("%s over %d requests: median %.3f ms, slowest %.3f ms (target %s)\n", what, runs,
              millis[millis.size() / 2], millis.back(), target);
}

int silentNameServer(int runs) {
  const std::string url = "http://api.zelkor-silent.example/";
  std::vector<double> cancelled, timedOut;
  for (int i = 0; i < runs; ++i) {
    auto [ctx, cancel] = context::WithCancel(context::Background());
    http::Request req;
    req.URL = url;
    req.Ctx = ctx;
    Clock::time_point cancelledAt;
    std::thread canceller([&, cancelFn = cancel] {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      cancelledAt = Clock::now();
      cancelFn();
    });
    auto res = http::Client().Do(req);
    auto returned = Clock::now();
    canceller.join();
    if (res) {
      std::fprintf(stderr, "request %d was answered: is the name server silent?\n", i);
      return 1;
    }
    cancelled.push_back(std::chrono::duration<double, std::milli>(returned - cancelledAt).count());

    http::ClientOptions options;
    options.Timeout = std::chrono::milliseconds(200);
    auto start = Clock::now();
    http::Request bounded;
    bounded.URL = url;
    auto late = http::Client(options).Do(bounded);
    if (late) return 1;
    timedOut.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
  }
  report("silent name server, cancellation to return", runs, cancelled, "< 100 ms");
  report("silent name server, 200 ms time-out, start to return", runs, timedOut, "about 200 ms");
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  constexpr char kUsage[] = "usage: http_cancel_bench [RUNS [--silent-dns]]   (default 50 runs)\n";
  int runs = 50;
  if (argc > 3 || (argc == 3 && std::string(argv[2]) != "--silent-dns")) {
    std::fputs(kUsage, stderr);
    return 2;
  }
  if (argc >= 2) {
    const std::string arg = argv[1];
    if (arg == "--help" || arg == "-h") {
      std::fputs(kUsage, stdout);
      return 0;
    }
    runs = std::atoi(arg.c_str());
    if (runs < 1) {
      std::fputs(kUsage, stderr);
      return 2;
    }
  }
  if (argc == 3) return silentNameServer(runs);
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
  report("cancellation to return", runs, millis, "< 100 ms");
  return 0;
}

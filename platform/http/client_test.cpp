/*
 * Sends requests through Client to servers started inside the test process, then compares what Do
 * returned with what the handlers recorded. Servers get their routes before Start, and the
 * recorders outlive the handlers that write to them. Tests that need a request to be in flight use
 * Stalling, whose handler reports an arrival and then blocks until it is released. Refusals are
 * checked from both sides: the exact error text, and a recorder that stayed empty. The last test
 * runs its own binary again as a child process and judges it by exit status, output and elapsed
 * time.
 */
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <mutex>
#include <set>
#include <thread>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/http/http.hpp"
#include "platform/text/text.hpp"
#include "testing/httptest/httptest.hpp"

namespace zelctl::platform::http {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;
using ::testing::Not;
using testutil::TestPKI;
using testutil::TestServer;

using Seen = testutil::SentRequest;

using testutil::RecordAll;
using testutil::Recorder;

// Fills the fields directly instead of calling NewRequest, which rejects a URL without a usable
// origin. Tests can so hand Do itself a bad URL. The context and the body limit keep their
// defaults until a test sets them.
Request request(std::string method, std::string url, Headers header = {}, std::string body = {}) {
  Request r;
  r.Method = std::move(method);
  r.URL = std::move(url);
  r.Header = std::move(header);
  r.Body = std::move(body);
  return r;
}

TEST(ClientTest, SendsExactlyTheHeadersAndBodyGiven) {
  Recorder rec;
  TestServer server;
  server.Routes().Post("/v1/things", [&rec](const httplib::Request& req, httplib::Response& res) {
    rec.Record(req);
    res.status = 201;
    res.set_header("X-Multi", "one");
    res.set_header("X-Multi", "two");
    res.set_content("{\"id\":1}", "application/json");
  });
  server.Start();

  std::string body(4000, 'b');  // large enough that libcurl would ask for "100-continue"
  // The false Content-Length of 999 is there to be dropped: configure skips that header and
  // libcurl derives 4000 from the body. The two X-Rep fields are set apart by another header to
  // show that repeated names are neither merged nor reordered.
  auto res = Client().Do(request("POST", server.URL() + "/v1/things",
                                 {{"X-Rep", "1"}, {"Content-Type", "application/json"}, {"X-Rep", "2"},
                                  {"Content-Length", "999"}},
                                 body));
  ASSERT_TRUE(res) << res.error().Text();
  EXPECT_EQ(res->StatusCode, 201);
  // onHeader keeps what follows the first space of the status line, so the text includes the code.
  EXPECT_EQ(res->Status, "201 Created");
  EXPECT_EQ(res->Body, "{\"id\":1}");
  EXPECT_EQ(res->Header.Get("content-type"), "application/json");
  EXPECT_EQ(res->Header.Values("X-Multi"), (std::vector<std::string>{"one", "two"}));
  // Without a redirect the answer's URL is the one requested; after redirects it is that of the
  // last hop.
  EXPECT_EQ(res->URL, server.URL() + "/v1/things");

  auto seen = rec.All();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].body, body);
  EXPECT_EQ(seen[0].Header("X-Rep"), (std::vector<std::string>{"1", "2"}));
  EXPECT_EQ(seen[0].Header("Content-Length"), (std::vector<std::string>{"4000"}));
  EXPECT_EQ(seen[0].Header("Content-Type"), (std::vector<std::string>{"application/json"}));
  // Nothing of the library's own: no Accept, Expect or User-Agent.
  std::vector<std::string> names;
  for (const auto& [n, v] : seen[0].headers) names.push_back(n);
  // The comparison ignores order but counts repeats, so X-Rep has to appear exactly twice.
  EXPECT_THAT(names, ::testing::UnorderedElementsAre("Host", "X-Rep", "X-Rep", "Content-Type", "Content-Length"));
}

TEST(ClientTest, MethodsAndBodies) {
  struct Case {
    std::string method;
    std::string body;
    // An empty list means the header was absent, which differs from {"0"}, a length of zero that
    // was sent.
    std::vector<std::string> contentLength;  // as the server saw it
  };
  Recorder rec;
  TestServer server;
  RecordAll(server, rec);
  server.Start();
  // configure treats POST, PUT and PATCH as sending a body even when it is empty, hence "0" for
  // the empty POST. Other methods do so only with a body: DELETE with "" announces no length,
  // while DELETE with "gone" announces 4.
  std::vector<Case> cases = {
      {"GET", "", {}},         {"DELETE", "", {}},         {"POST", "", {"0"}}, {"PUT", "x=1", {"3"}},
      {"PATCH", "{}", {"2"}}, {"DELETE", "gone", {"4"}}, {"OPTIONS", "", {}},
  };
  for (const Case& c : cases) {
    auto res = Client().Do(request(c.method, server.URL() + "/m", {}, c.body));
    ASSERT_TRUE(res) << c.method << ": " << res.error().Text();
    EXPECT_EQ(res->StatusCode, 200);
  }
  auto seen = rec.All();
  ASSERT_EQ(seen.size(), cases.size());
  // The requests were sent one after another, so the order of the records is the order of the
  // cases.
  for (size_t i = 0; i < cases.size(); ++i) {
    EXPECT_EQ(seen[i].method, cases[i].method);
    EXPECT_EQ(seen[i].body, cases[i].body) << cases[i].method;
    EXPECT_EQ(seen[i].Header("Content-Length"), cases[i].contentLength) << cases[i].method;
    // libcurl adds a form Content-Type of its own to posted fields; the bare "Content-Type:" line
    // from configure suppresses it.
    EXPECT_TRUE(seen[i].Header("Content-Type").empty()) << cases[i].method;
  }

  // HEAD: the answer has no body.
  auto head = Client().Do(request("HEAD", server.URL() + "/m"));
  ASSERT_TRUE(head) << head.error().Text();
  EXPECT_EQ(head->Body, "");
}

// Do reports an error when no usable answer arrives or a redirect is refused. An HTTP error status
// is neither, so callers must look at StatusCode themselves.
TEST(ClientTest, AnyStatusIsAResponse) {
  for (int status : {204, 400, 404, 500}) {
    Recorder rec;
    TestServer server;
    RecordAll(server, rec, status);
    server.Start();
    auto res = Client().Do(request("GET", server.URL() + "/x"));
    ASSERT_TRUE(res) << res.error().Text();
    EXPECT_EQ(res->StatusCode, status);
  }
}

// Bodies announced with their length, sent in chunks without one, and one
// that never ends: each is read up to the request's limit and no further.
TEST(ClientTest, AnswerBodyIsBoundedByTheRequestsLimit) {
  TestServer server;
  // Atomic because the handler adds to it on a server thread while the test reads it on its own.
  std::atomic<std::size_t> endlessSent{0};
  // The length is announced here, so libcurl can refuse the answer from its header alone. Run maps
  // that result and onBody's own refusal to the same error.
  server.Routes().Get("/sized/(\\d+)", [](const httplib::Request& req, httplib::Response& res) {
    res.set_content(std::string(std::stoul(req.matches[1]), 'a'), "application/json");
  });
  server.Routes().Get("/chunked/(\\d+)", [](const httplib::Request& req, httplib::Response& res) {
    const std::size_t size = std::stoul(req.matches[1]);
    // The provider is called again with a growing offset until it calls done. For 4097 bytes it
    // writes four pieces of 1000 and one of 97; with no length announced, the excess over 4096
    // shows only as the data arrives.
    res.set_chunked_content_provider("application/json", [size](std::size_t offset, httplib::DataSink& sink) {
      if (offset >= size) {
        sink.done();
        return true;
      }
      const std::string piece(std::min<std::size_t>(1000, size - offset), 'a');
      return sink.write(piece.data(), piece.size());
    });
  });
  // This provider never calls done. It stops only when a write fails, which happens once the
  // client has closed the connection.
  server.Routes().Get("/endless", [&endlessSent](const httplib::Request&, httplib::Response& res) {
    res.set_chunked_content_provider("text/plain", [&endlessSent](std::size_t, httplib::DataSink& sink) {
      const std::string piece(64 * 1024, 'x');
      endlessSent += piece.size();
      return sink.write(piece.data(), piece.size());
    });
  });
  server.Start();

  struct Case {
    std::string path;
    std::size_t limit;
    bool fits;
  };
  // Each kind of body is tried exactly at its limit and one byte past it. A limit of 0 is a case
  // of its own: libcurl takes a maximum file size of 0 as no maximum, so for "/sized/1" it is
  // onBody that refuses, because 1 is more than 0 - 0.
  const Case cases[] = {
      {"/sized/4096", 4096, true},   {"/sized/4097", 4096, false},     {"/chunked/4096", 4096, true},
      {"/chunked/4097", 4096, false}, {"/sized/0", 0, true},           {"/sized/1", 0, false},
      {"/endless", 1 << 20, false},  {"/sized/100000", 100 * 1000, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path + " within " + std::to_string(c.limit));
    Request req = request("GET", server.URL() + c.path);
    req.MaxBodyBytes = c.limit;
    auto res = Client().Do(req);
    if (c.fits) {
      ASSERT_TRUE(res) << res.error().Text();
      // The number after the last slash is the size the server was asked for. The cases that fit
      // all end in one; "/endless" does not and never gets here.
      EXPECT_EQ(res->Body.size(), std::stoul(c.path.substr(c.path.rfind('/') + 1)));
      continue;
    }
    ASSERT_FALSE(res);
    // Is finds ErrBodyTooLarge beneath two layers, the message with the limit and the prefix with
    // the method and URL. Callers can therefore test for the cause without reading the text.
    EXPECT_TRUE(res.error().Is(ErrBodyTooLarge()));
    EXPECT_EQ(res.error().Text(), fmt::format("Get \"{}{}\": answer body larger than the limit of {}", server.URL(),
                                              c.path, text::FormatSize(c.limit)));
  }
  // The endless answer was cut off near the limit, not read on.
  EXPECT_LT(endlessSent.load(), std::size_t{16} << 20);
}

TEST(ClientTest, SizesAndQuotedBodies) {
  EXPECT_EQ(text::FormatSize(16 << 20), "16 MiB");
  EXPECT_EQ(text::FormatSize(512 << 10), "512 KiB");
  EXPECT_EQ(text::FormatSize(1000), "1000 bytes");
  EXPECT_EQ(QuotedBody("oops"), "oops");
  // The limit is inclusive: a body of exactly kMaxQuotedBody bytes is quoted whole, without a
  // suffix.
  EXPECT_EQ(QuotedBody(std::string(kMaxQuotedBody, 'a')), std::string(kMaxQuotedBody, 'a'));
  EXPECT_EQ(QuotedBody(std::string(64 << 20, 'a')),
            std::string(kMaxQuotedBody, 'a') + " [... " + std::to_string((64 << 20) - kMaxQuotedBody) + " more bytes]");
  // A character that the cut would split is left out whole.
  const std::string euros = std::string(kMaxQuotedBody - 1, 'a') + "\u20ac\u20ac";
  // The text is kMaxQuotedBody + 5 bytes long: the run of 'a', then two characters of 3 bytes. A
  // cut at the limit would fall after the first byte of the first one, so it moves back by one,
  // and 2 * 3 = 6 bytes are left over.
  EXPECT_EQ(QuotedBody(euros), std::string(kMaxQuotedBody - 1, 'a') + " [... 6 more bytes]");
}

TEST(ClientTest, BadRequestsFailBeforeAnythingIsSent) {
  Recorder rec;
  TestServer server;
  RecordAll(server, rec);
  server.Start();
  struct Case {
    Request req;
    std::string text;
  };
  // The two header errors carry no "Get ...:" prefix, because Do returns the result of
  // checkHeaders as it is. They name the field but never quote its value, which may be a secret.
  // In the last case the password has to be masked twice, in the prefix and in the parser's own
  // message.
  std::vector<Case> cases = {
      {request("GET", server.URL() + "/", {{"X-Secret", "s3cret\r\nX-Injected: 1"}}),
       "net/http: invalid header field value for \"X-Secret\""},
      {request("GET", server.URL() + "/", {{"Bad Name", "v"}}), "net/http: invalid header field name \"Bad Name\""},
      {request("GET", "ftp://127.0.0.1/x"), "Get \"ftp://127.0.0.1/x\": unsupported protocol scheme \"ftp\""},
      {request("POST", "/relative"), "Post \"/relative\": unsupported protocol scheme \"\""},
      {request("GET", "https://u:pw@h%zz/"),
       "Get \"https://u:xxxxx@h%zz/\": parse \"https://u:xxxxx@h%zz/\": invalid URL escape \"%zz\""},
  };
  for (const Case& c : cases) {
    auto res = Client().Do(c.req);
    ASSERT_FALSE(res) << c.text;
    EXPECT_EQ(res.error().Text(), c.text);
  }
  // One recorder serves all the cases, so this single check covers each of them.
  EXPECT_TRUE(rec.All().empty());
}

TEST(ClientTest, ConnectionFailureNamesTheRequest) {
  // A port bound but never listened on refuses connections, and stays ours
  // for the test: a closed server's port could be taken by another test.
  const int held = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(held, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof addr;
  // The port in addr is still 0, which lets the system choose a free one; getsockname then reads
  // back which it was.
  ASSERT_EQ(::bind(held, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(::getsockname(held, reinterpret_cast<sockaddr*>(&addr), &length), 0);
  const int port = ntohs(addr.sin_port);
  auto res = Client().Do(request("POST", "http://127.0.0.1:" + std::to_string(port) + "/v1/x"));
  ASSERT_FALSE(res);
  EXPECT_THAT(res.error().Text(),
              ::testing::StartsWith("Post \"http://127.0.0.1:" + std::to_string(port) + "/v1/x\": "));
  // The first letter is left out so that both "Connect" and "connect" match, since the wording
  // after the prefix is libcurl's.
  EXPECT_THAT(res.error().Text(), HasSubstr("onnect"));
  ::close(held);
}

// A server whose one route answers only when released (or never).
class Stalling {
 public:
  // The handler captures this, so the object has to exist for as long as requests may arrive. The
  // tests declare it after the server and before Start.
  explicit Stalling(TestServer& server) {
    server.Routes().Get("/slow", [this](const httplib::Request&, httplib::Response& res) {
      {
        std::unique_lock lock(mu_);
        ++arrived_;
        cv_.notify_all();
        // The wait gives up the mutex, so WaitArrived and Release can run meanwhile. released_ is
        // never set back, so after a Release later requests to "/slow" are answered at once.
        cv_.wait(lock, [this] { return released_; });
      }
      res.set_content("late", "text/plain");
    });
  }
  // A test that returns early at a failed assertion still lets its handlers finish; otherwise they
  // would block the server's threads for good.
  ~Stalling() { Release(); }
  // Returns once a first request has reached the handler, and at once from then on, because the
  // count only grows.
  void WaitArrived() {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [this] { return arrived_ > 0; });
  }
  void Release() {
    std::lock_guard lock(mu_);
    released_ = true;
    cv_.notify_all();
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  int arrived_ = 0;
  bool released_ = false;
};

TEST(ClientTest, CancellationStopsATransferInFlight) {
  TestServer server;
  Stalling stall(server);
  server.Start();

  auto [ctx, cancel] = context::WithCancel(context::Background());
  Request req = request("GET", server.URL() + "/slow");
  req.Ctx = ctx;
  // Waiting for the arrival makes sure that the transfer is really under way. An earlier
  // cancellation could be caught by the check at the start of Run, which the next test covers.
  std::thread canceller([&, cancelFn = cancel] {
    stall.WaitArrived();
    cancelFn();
  });
  // The server answers only when released. Should the cancellation not stop
  // the transfer, a guard releases it after a while: the request then
  // completes and the test fails instead of hanging. (bench/http-cancel
  // measures how soon the cancellation ends the request.)
  std::promise<void> returned;
  std::thread guard([&stall, done = returned.get_future()] {
    if (done.wait_for(10s) == std::future_status::timeout) stall.Release();
  });
  auto res = Client().Do(req);
  // Ends the guard's wait at once, so a passing run does not take its 10 seconds. Both threads are
  // joined before the first ASSERT, because ASSERT returns from the function and destroying a
  // thread that is still joinable terminates the process.
  returned.set_value();
  guard.join();
  canceller.join();
  stall.Release();

  ASSERT_FALSE(res) << "the transfer completed: " << res->Body;
  EXPECT_TRUE(res.error().Is(context::Canceled()));
  EXPECT_EQ(res.error().Text(), "Get \"" + server.URL() + "/slow\": context canceled");
}

TEST(ClientTest, CancelledContextSendsNothing) {
  Recorder rec;
  TestServer server;
  RecordAll(server, rec);
  server.Start();
  auto [ctx, cancel] = context::WithCancel(context::Background());
  // Cancelled before Do is called: Run checks the context before it creates a handle, so no
  // connection is made.
  cancel();
  Request req = request("GET", server.URL() + "/x");
  req.Ctx = ctx;
  auto res = Client().Do(req);
  ASSERT_FALSE(res);
  EXPECT_TRUE(res.error().Is(context::Canceled()));
  EXPECT_TRUE(rec.All().empty());
}

TEST(ClientTest, TotalTimeOut) {
  TestServer server;
  Stalling stall(server);
  server.Start();
  ClientOptions options;
  // The time-out can surface in two ways, by Run's own look at the clock or by libcurl's timer,
  // which is set to the time left. Both have to end as ErrTimeout.
  options.Timeout = 200ms;
  auto res = Client(options).Do(request("GET", server.URL() + "/slow"));
  stall.Release();
  ASSERT_FALSE(res);
  EXPECT_TRUE(res.error().Is(ErrTimeout()));
  EXPECT_EQ(res.error().Text(), "Get \"" + server.URL() + "/slow\": timeout exceeded");
}

// ---- connections ----

// Answers every request with the client port it came from: one port, one
// connection.
void serveClientPort(TestServer& server) {
  // The server closes a kept connection after this many requests. The tests send far fewer, so a
  // change of port means that the client opened a new connection.
  server.Routes().set_keep_alive_max_count(100);
  server.HandleAll([](const httplib::Request& req, httplib::Response& res) {
    res.set_content(std::to_string(req.remote_port), "text/plain");
  });
}

TEST(ConnectionTest, RequestsOneAfterAnotherShareAConnection) {
  TestPKI pki = TestPKI::Make();
  TestServer plain;
  TestServer tls(pki.serverCert, pki.serverKey);
  for (TestServer* server : {&plain, &tls}) {
    serveClientPort(*server);
    server->Start();
  }
  ClientOptions options;
  options.TLS.CAData = pki.caCert;
  // The connections belong to the Client object, so one instance has to make all the requests. A
  // temporary Client() for each would start with no connection to reuse.
  Client client(options);
  for (TestServer* server : {&plain, &tls}) {
    std::set<std::string> ports;
    for (const char* method : {"GET", "POST", "GET", "DELETE"}) {
      // method is a plain character pointer; the std::string on the right makes this a comparison
      // of text instead of addresses.
      auto res = client.Do(request(method, server->URL() + "/x", {}, method == std::string("POST") ? "body" : ""));
      ASSERT_TRUE(res) << res.error().Text();
      ports.insert(res->Body);
    }
    // After each request the multi handle goes back to the idle list and the next request takes
    // the same one, along with its open connection. All four answers therefore name one port.
    EXPECT_EQ(ports.size(), 1u) << server->URL();
  }
}

// A request held by the server does not hold up another one on the same
// client; each keeps its own time-out and cancellation, and the client
// goes on working after both.
TEST(ConnectionTest, RequestsAtOnceKeepTheirOwnLimits) {
  TestServer server;
  Stalling stall(server);
  serveClientPort(server);
  server.Start();
  ClientOptions options;
  // The limit applies to each request from its own start. It covers the held request too: the
  // cancellation below has to come within this second, or the error would be ErrTimeout instead.
  options.Timeout = 1s;
  Client client(options);
  // Leaves one idle multi handle behind. The held request takes it, so the request made meanwhile
  // finds the list empty and gets a new handle of its own.
  ASSERT_TRUE(client.Do(request("GET", server.URL() + "/warm")));  // a connection to reuse

  auto [ctx, cancel] = context::WithCancel(context::Background());
  Request held = request("GET", server.URL() + "/slow");
  held.Ctx = ctx;
  // The explicit policy forces a thread of its own. A deferred call would not start until get(),
  // and WaitArrived below would wait forever.
  auto cancelled = std::async(std::launch::async, [&] { return client.Do(held); });
  stall.WaitArrived();
  auto meanwhile = client.Do(request("GET", server.URL() + "/other"));
  EXPECT_TRUE(meanwhile) << meanwhile.error().Text();
  cancel();
  auto first = cancelled.get();
  ASSERT_FALSE(first);
  EXPECT_TRUE(first.error().Is(context::Canceled()));

  // Nothing has been released yet, so this second request stalls as well and runs into its own
  // time-out.
  auto timedOut = client.Do(request("GET", server.URL() + "/slow"));
  ASSERT_FALSE(timedOut);
  EXPECT_TRUE(timedOut.error().Is(ErrTimeout()));
  stall.Release();
  // Shows that handles whose transfers were broken off can go back to the idle list and serve
  // later requests.
  auto after = client.Do(request("GET", server.URL() + "/after"));
  EXPECT_TRUE(after) << after.error().Text();
}

// ---- redirects ----

// Redirects /hop/N to /hop/N-1 on the same server, and /hop/0 answers.
void serveChain(TestServer& server, Recorder& rec) {
  server.Routes().Get(R"(/hop/(\d+))", [&rec](const httplib::Request& req, httplib::Response& res) {
    rec.Record(req);
    int n = std::stoi(req.matches[1]);
    if (n == 0) {
      res.set_content("end", "text/plain");
      return;
    }
    res.status = 302;
    res.set_header("Location", "/hop/" + std::to_string(n - 1));
  });
}

TEST(RedirectTest, FollowsUpToTenThenStops) {
  Recorder rec;
  TestServer server;
  serveChain(server, rec);
  server.Start();
  // Ten redirects lead from /hop/10 to /hop/0, which makes eleven requests. That is the most Do
  // allows.
  auto ten = Client().Do(request("GET", server.URL() + "/hop/10"));
  ASSERT_TRUE(ten) << ten.error().Text();
  EXPECT_EQ(ten->Body, "end");
  EXPECT_EQ(ten->URL, server.URL() + "/hop/0");
  EXPECT_EQ(rec.All().size(), 11u);

  // The tenth redirect leads to /hop/1, which redirects once more. The count then equals the
  // limit, so Do stops, and the error names the hop that asked for one too many instead of the URL
  // first requested.
  auto eleven = Client().Do(request("GET", server.URL() + "/hop/11"));
  ASSERT_FALSE(eleven);
  EXPECT_EQ(eleven.error().Text(), "Get \"" + server.URL() + "/hop/1\": stopped after 10 redirects");
}

TEST(RedirectTest, MethodAndBodyPerStatus) {
  struct Case {
    int status;
    std::string method;
    std::string wantMethod;
    bool bodyKept;
  };
  for (const Case& c : std::vector<Case>{
           {301, "GET", "GET", false},
           {302, "GET", "GET", false},
           {303, "HEAD", "HEAD", false},
           {307, "POST", "POST", true},
           {308, "PUT", "PUT", true},
           {307, "DELETE", "DELETE", true},
       }) {
    Recorder rec;
    TestServer server;
    auto redirect = [&c](const httplib::Request&, httplib::Response& res) {
      res.status = c.status;
      // Relative to /from/here, ".." leads to the root, giving /to?x=1. The fragment is cut off
      // before the next request, as it is never sent to a server.
      res.set_header("Location", "../to?x=1#frag");
    };
    // The HEAD case is served by this route too: httplib answers HEAD with the handlers registered
    // for GET.
    server.Routes().Get("/from/here", redirect);
    server.Routes().Post("/from/here", redirect);
    server.Routes().Put("/from/here", redirect);
    server.Routes().Delete("/from/here", redirect);
    RecordAll(server, rec);
    server.Start();

    const bool sendsBody = c.method != "GET" && c.method != "HEAD";
    auto res =
        Client().Do(request(c.method, server.URL() + "/from/here",
                            {{"Content-Type", "application/json"}, {"X-Keep", "k"}}, sendsBody ? "{\"a\":1}" : ""));
    ASSERT_TRUE(res) << res.error().Text();
    auto seen = rec.All();
    // The redirecting handler records nothing, so the one record is the request that landed.
    ASSERT_EQ(seen.size(), 1u) << c.status;
    EXPECT_EQ(seen[0].method, c.wantMethod) << c.status << " " << c.method;
    EXPECT_EQ(seen[0].target, "/to?x=1");
    EXPECT_EQ(seen[0].Header("X-Keep"), (std::vector<std::string>{"k"}));
    if (c.bodyKept) {
      EXPECT_EQ(seen[0].body, "{\"a\":1}");
      EXPECT_EQ(seen[0].Header("Content-Type"), (std::vector<std::string>{"application/json"}));
    } else {
      EXPECT_EQ(seen[0].body, "") << c.status;
    }
  }
}

// A request that writes is never repeated as a read (the server would
// answer the read, and the write would seem done) and never carried to
// another origin; a read follows redirects anywhere but from https to http.
TEST(RedirectTest, WritesStayWritesAtTheirOrigin) {
  struct Case {
    std::string method;
    int status;
    bool otherOrigin;
  };
  // Five methods, five statuses and two origins make 50 cases, each with fresh servers and
  // recorders so that no record carries over.
  std::vector<Case> cases;
  for (const std::string method : {"POST", "PATCH", "PUT", "DELETE", "GET"}) {
    for (int status : {301, 302, 303, 307, 308}) {
      for (bool otherOrigin : {false, true}) cases.push_back({method, status, otherOrigin});
    }
  }
  for (const Case& c : cases) {
    const std::string trace =
        fmt::format("{} {} to {} origin", c.method, c.status, c.otherOrigin ? "another" : "the same");
    SCOPED_TRACE(trace);
    Recorder atOther, atHome;
    TestServer other;
    RecordAll(other, atOther);
    other.Start();
    TestServer home;
    // Both servers run on the same host and differ by port, which is enough to make another
    // origin. Within the same origin the Location is a bare path, so resolving it is covered as
    // well.
    const std::string target = (c.otherOrigin ? other.URL() : std::string()) + "/landed";
    home.HandleAll([&](const httplib::Request& req, httplib::Response& res) {
      if (req.path == "/landed") {
        atHome.Record(req);
        res.set_content("landed", "text/plain");
        return;
      }
      res.status = c.status;
      res.set_header("Location", target);
    });
    home.Start();

    const std::string body = c.method == "GET" ? "" : "{\"privatekey\":\"k\"}";
    auto res = Client().Do(request(c.method, home.URL() + "/write", {{"Content-Type", "application/json"}}, body));
    const std::string resolved = c.otherOrigin ? target : home.URL() + target;
    const std::string op = c.method.substr(0, 1) + text::ToLower(c.method.substr(1));
    // The expected rule in one place: a GET is followed in all these cases, a write only within
    // its origin and only for 307 or 308, which repeat it unchanged.
    const bool followed = c.method == "GET" || (!c.otherOrigin && (c.status == 307 || c.status == 308));
    std::vector<Seen> landed = c.otherOrigin ? atOther.All() : atHome.All();
    if (followed) {
      ASSERT_TRUE(res) << res.error().Text();
      EXPECT_EQ(res->URL, resolved);
      ASSERT_EQ(landed.size(), 1u);
      EXPECT_EQ(landed[0].method, c.method);
      EXPECT_EQ(landed[0].body, body);
      continue;
    }
    // Handled apart from the checks below because res.error() needs a failed result. Going on to
    // the next case lets one run show each combination that was wrongly followed.
    if (res) {
      ADD_FAILURE() << "followed to " << res->URL << ", which landed " << landed.size() << " requests";
      continue;
    }
    // Do checks the origin before the status. A POST answered with 301 towards another origin
    // breaks both rules and is reported under the first.
    std::string why =
        c.otherOrigin
            ? "refusing to follow a redirect to another origin: "
            : fmt::format("refusing to follow a {} redirect that would turn the {} into a GET: ", c.status, c.method);
    EXPECT_EQ(res.error().Text(), op + " \"" + home.URL() + "/write\": " + why + "\"" + resolved + "\"");
    // landed[0] is read only when the expectation fails, and then the list is not empty.
    EXPECT_TRUE(landed.empty()) << landed[0].method << " " << landed[0].body;
    EXPECT_TRUE(atOther.All().empty());
  }
}

TEST(RedirectTest, CredentialsNeverReachAnotherOrigin) {
  Recorder atOther, atHome;
  TestServer other;
  RecordAll(other, atOther);
  other.Start();
  TestServer home;
  home.Routes().Get("/away", [&](const httplib::Request& req, httplib::Response& res) {
    atHome.Record(req);
    res.status = 307;
    res.set_header("Location", other.URL() + "/landing");
  });
  home.Routes().Get("/stay", [&](const httplib::Request& req, httplib::Response& res) {
    atHome.Record(req);
    res.status = 302;
    res.set_header("Location", "/landed");
  });
  home.Routes().Get("/landed", [&](const httplib::Request& req, httplib::Response& res) {
    atHome.Record(req);
    res.set_content("home", "text/plain");
  });
  home.Start();

  ClientOptions options;
  // Added to the list instead of replacing it: Authorization is expected to be dropped below as
  // well, and only names in this list are removed.
  options.CredentialHeaders.push_back("qorl-api-key");
  Headers creds{{"qorl-api-key", "key-1234"}, {"Authorization", "Bearer tok-5678"}, {"X-Other", "o"}};

  auto away = Client(options).Do(request("GET", home.URL() + "/away", creds));
  ASSERT_TRUE(away) << away.error().Text();
  ASSERT_EQ(atOther.All().size(), 1u);
  Seen landed = atOther.All()[0];
  EXPECT_EQ(landed.target, "/landing");
  EXPECT_TRUE(landed.Header("qorl-api-key").empty());
  EXPECT_TRUE(landed.Header("Authorization").empty());
  // Headers not listed as credentials travel on to the other origin.
  EXPECT_EQ(landed.Header("X-Other"), (std::vector<std::string>{"o"}));

  // The same origin keeps them.
  auto stay = Client(options).Do(request("GET", home.URL() + "/stay", creds));
  ASSERT_TRUE(stay) << stay.error().Text();
  auto seen = atHome.All();
  // The home server has by now seen /away, /stay and /landed in that order, so index 2 is the
  // request after the redirect.
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[2].target, "/landed");
  EXPECT_EQ(seen[2].Header("qorl-api-key"), (std::vector<std::string>{"key-1234"}));
  EXPECT_EQ(seen[2].Header("Authorization"), (std::vector<std::string>{"Bearer tok-5678"}));
}

TEST(RedirectTest, HttpsIsNeverRedirectedToHttp) {
  Recorder atPlain;
  TestServer plain;
  RecordAll(plain, atPlain);
  plain.Start();
  TestPKI pki = TestPKI::Make();
  TestServer secure(pki.serverCert, pki.serverKey);
  secure.Routes().Get("/down", [&](const httplib::Request&, httplib::Response& res) {
    res.status = 301;
    res.set_header("Location", plain.URL() + "/caught");
  });
  secure.Start();

  ClientOptions options;
  // The CA has to be trusted here, or the request would fail in the handshake and never reach the
  // redirect under test.
  options.TLS.CAData = pki.caCert;
  auto res = Client(options).Do(request("GET", secure.URL() + "/down", {{"Authorization", "Bearer t"}}));
  ASSERT_FALSE(res);
  // The two servers also differ in origin, but a GET may change origin. It is the step down from
  // https that is refused, and it is checked first.
  EXPECT_EQ(res.error().Text(), "Get \"" + secure.URL() + "/down\": refusing to follow a redirect from https to http: \"" +
                                    plain.URL() + "/caught\"");
  EXPECT_TRUE(atPlain.All().empty());
}

// A request whose body is a credential stops at a redirect to another
// origin; within its origin it is followed as any other.
TEST(RedirectTest, SameOriginRedirectsOnly) {
  Recorder atOther;
  TestServer other;
  RecordAll(other, atOther);
  other.Start();
  TestServer home;
  home.Routes().Post("/away", [&](const httplib::Request&, httplib::Response& res) {
    res.status = 307;
    res.set_header("Location", other.URL() + "/caught");
  });
  home.Routes().Post("/stay", [&](const httplib::Request&, httplib::Response& res) {
    // 308, like 307 above, repeats the POST with its body, so the echo from /landed can prove that
    // the body arrived.
    res.status = 308;
    res.set_header("Location", "/landed");
  });
  home.Routes().Post("/landed", [&](const httplib::Request& req, httplib::Response& res) {
    res.set_content("got " + req.body, "text/plain");
  });
  home.Start();

  Request away = request("POST", home.URL() + "/away", {}, "password=p");
  away.SameOriginRedirectsOnly = true;
  auto refused = Client().Do(away);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().Text(), "Post \"" + home.URL() +
                                        "/away\": refusing to follow a redirect to another origin: \"" + other.URL() +
                                        "/caught\"");
  EXPECT_TRUE(atOther.All().empty());

  Request stay = request("POST", home.URL() + "/stay", {}, "password=p");
  stay.SameOriginRedirectsOnly = true;
  auto followed = Client().Do(stay);
  ASSERT_TRUE(followed) << followed.error().Text();
  EXPECT_EQ(followed->Body, "got password=p");
}

TEST(RedirectTest, LocationThatCannotBeFollowed) {
  TestServer server;
  server.Routes().Get("/ftp", [](const httplib::Request&, httplib::Response& res) {
    res.status = 302;
    res.set_header("Location", "ftp://127.0.0.1/file");
  });
  server.Routes().Get("/none", [](const httplib::Request&, httplib::Response& res) {
    res.status = 302;
    res.set_content("no location", "text/plain");
  });
  server.Start();
  auto ftp = Client().Do(request("GET", server.URL() + "/ftp"));
  ASSERT_FALSE(ftp);
  // The error names the target of the redirect, since that is the URL without a usable scheme, and
  // not the one the caller asked for.
  EXPECT_EQ(ftp.error().Text(), "Get \"ftp://127.0.0.1/file\": unsupported protocol scheme \"ftp\"");
  // Without a Location the redirect is the answer.
  auto none = Client().Do(request("GET", server.URL() + "/none"));
  ASSERT_TRUE(none) << none.error().Text();
  EXPECT_EQ(none->StatusCode, 302);
  EXPECT_EQ(none->Body, "no location");
}

// ---- TLS ----

TEST(TLSTest, TrustAndClientCertificates) {
  TestPKI pki = TestPKI::Make();
  // A second authority with certificates of its own, well formed but unknown to the server and to
  // clients that trust only the first.
  TestPKI stranger = TestPKI::Make();
  // With the CA as third argument the server demands a client certificate issued by it, which is
  // why the case without one has to fail.
  TestServer server(pki.serverCert, pki.serverKey, pki.caCert);
  Recorder rec;
  RecordAll(server, rec);
  server.Start();

  struct Case {
    std::string name;
    // The initializers below give, in order, the CA, the client certificate, its key, whether to
    // skip verification, and the server name. Skipping concerns only the server's certificate, so
    // the "insecure" case still has to present one of its own.
    TLSConfig tls;
    bool ok;
  };
  for (const Case& c : std::vector<Case>{
           {"trusted CA and client certificate", {pki.caCert, pki.clientCert, pki.clientKey, false, ""}, true},
           {"system store only", {"", pki.clientCert, pki.clientKey, false, ""}, false},
           {"another CA", {stranger.caCert, pki.clientCert, pki.clientKey, false, ""}, false},
           {"no client certificate", {pki.caCert, "", "", false, ""}, false},
           {"client certificate of another CA", {pki.caCert, stranger.clientCert, stranger.clientKey, false, ""}, false},
           {"insecure", {"", pki.clientCert, pki.clientKey, true, ""}, true},
       }) {
    ClientOptions options;
    options.TLS = c.tls;
    auto res = Client(options).Do(request("GET", server.URL() + "/tls"));
    EXPECT_EQ(res.has_value(), c.ok) << c.name << ": " << (res ? "" : res.error().Text());
    if (!res) {
      // Only the prefix is fixed; the cause after it comes from libcurl and its TLS library and
      // differs from case to case.
      EXPECT_THAT(res.error().Text(), ::testing::StartsWith("Get \"" + server.URL() + "/tls\": ")) << c.name;
      // The client key never shows in an error.
      EXPECT_THAT(res.error().Text(), Not(HasSubstr("PRIVATE KEY"))) << c.name;
    }
  }
}

TEST(TLSTest, ServerNameOverride) {
  TestPKI pki = TestPKI::Make({"kube.test"}, false);
  TestServer server(pki.serverCert, pki.serverKey);
  Recorder rec;
  RecordAll(server, rec);
  server.Start();

  ClientOptions options;
  options.TLS.CAData = pki.caCert;
  auto byAddress = Client(options).Do(request("GET", server.URL() + "/x"));
  EXPECT_FALSE(byAddress) << "the certificate does not name 127.0.0.1";

  options.TLS.ServerName = "kube.test";
  // configure puts kube.test with the server's port into the URL, so the certificate is checked
  // against that name, and a connect-to entry leads the connection back to 127.0.0.1. No lookup of
  // kube.test is needed.
  auto byName = Client(options).Do(request("GET", server.URL() + "/x?q=1"));
  ASSERT_TRUE(byName) << byName.error().Text();
  EXPECT_EQ(byName->StatusCode, 200);
  auto seen = rec.All();
  // The attempt by address failed in the handshake, before any request was sent, so only the
  // second one is recorded.
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].target, "/x?q=1");
  // Despite the override the server still sees the address from the original URL, because
  // configure adds it as Host when the caller gave none.
  EXPECT_EQ(seen[0].Header("Host"), (std::vector<std::string>{"127.0.0.1:" + std::to_string(server.Port())}));
}

// ---- proxies ----

// A proxy sees requests in absolute form ("GET http://host/path").
TEST(ProxyTest, ExplicitAndFromTheEnvironment) {
  Recorder rec;
  TestServer proxy;
  RecordAll(proxy, rec);
  proxy.Start();

  ClientOptions options;
  options.Proxy = proxy.URL();
  // Names under .invalid never resolve, so an answer can only have come from the proxy.
  auto explicitProxy = Client(options).Do(request("GET", "http://backend.invalid/one"));
  ASSERT_TRUE(explicitProxy) << explicitProxy.error().Text();

  ::setenv("http_proxy", proxy.URL().c_str(), 1);
  ::unsetenv("no_proxy");
  ::unsetenv("NO_PROXY");
  auto fromEnvironment = Client().Do(request("GET", "http://backend.invalid/two"));
  ::unsetenv("http_proxy");
  // Checked only after the variable is removed, so that a failure here does not leave the proxy
  // set for later tests in this process.
  ASSERT_TRUE(fromEnvironment) << fromEnvironment.error().Text();

  auto seen = rec.All();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].target, "http://backend.invalid/one");
  EXPECT_EQ(seen[1].target, "http://backend.invalid/two");
}

// "localhost" and loopback addresses never go through a proxy from the
// environment, over http or https; other hosts still do, and a proxy the
// client is given is used for every address.
TEST(ProxyTest, LoopbackNeverGoesThroughAProxyFromTheEnvironment) {
  Recorder proxied;
  TestServer proxy;
  RecordAll(proxy, proxied);
  proxy.Start();
  Recorder direct;
  TestPKI pki = TestPKI::Make();
  TestServer plain;
  TestServer tls(pki.serverCert, pki.serverKey);
  RecordAll(plain, direct);
  RecordAll(tls, direct);
  plain.Start();
  tls.Start();

  // HTTP_PROXY in capitals is not in the list because libcurl does not read it; for http it looks
  // only at the lower-case name.
  for (const char* name : {"http_proxy", "https_proxy", "HTTPS_PROXY", "ALL_PROXY", "all_proxy"}) {
    ::setenv(name, proxy.URL().c_str(), 1);
  }
  ::unsetenv("no_proxy");
  ::unsetenv("NO_PROXY");
  ClientOptions options;
  options.TLS.CAData = pki.caCert;
  // Keeps the two requests to addresses where nobody listens from holding up the test.
  options.Timeout = 5s;
  const std::string port = std::to_string(plain.Port());
  // isLoopbackHost compares with "localhost" exactly, so the "LocalHost" case holds only if
  // OriginOf gives the host in lower case.
  for (std::string url : {plain.URL() + "/a", "http://localhost:" + port + "/b", "http://LocalHost:" + port + "/c",
                          tls.URL() + "/d", "https://localhost:" + std::to_string(tls.Port()) + "/e"}) {
    auto res = Client(options).Do(request("GET", url));
    EXPECT_TRUE(res) << url << ": " << res.error().Text();
  }
  // Nothing listens there; the point is that the proxy is not asked.
  for (std::string url : {"http://127.0.0.2:" + port + "/", "http://[::1]:" + port + "/"}) {
    (void)Client(options).Do(request("GET", url));
  }
  auto elsewhere = Client(options).Do(request("GET", "http://backend.invalid/f"));
  ClientOptions given = options;
  given.Proxy = proxy.URL();
  auto explicitProxy = Client(given).Do(request("GET", plain.URL() + "/g"));
  for (const char* name : {"http_proxy", "https_proxy", "HTTPS_PROXY", "ALL_PROXY", "all_proxy"}) ::unsetenv(name);

  ASSERT_TRUE(elsewhere) << elsewhere.error().Text();
  ASSERT_TRUE(explicitProxy) << explicitProxy.error().Text();
  std::vector<std::string> targets;
  for (const auto& seen : proxied.All()) targets.push_back(seen.target);
  EXPECT_EQ(targets, (std::vector<std::string>{"http://backend.invalid/f", plain.URL() + "/g"}));
  std::vector<std::string> paths;
  for (const auto& seen : direct.All()) paths.push_back(seen.target);
  EXPECT_EQ(paths, (std::vector<std::string>{"/a", "/b", "/c", "/d", "/e"}));
}

// ---- a name server that never answers ----

// The system resolver waits 5 s per try there, and tries twice; neither
// a time-out nor a cancellation may wait for it, and neither may the end
// of the process. The bounds below only tell that from waiting for the
// lookup's 10 s; bench/http-cancel measures how soon these end. Run inside testing/silentdns/silent-dns (a private
// network and mount namespace: root only), which this test starts.
TEST(SilentNameServerTest, TimeOutAndCancellationDoNotWaitForTheLookup) {
  using Clock = std::chrono::steady_clock;
  // The test plays two parts. Started normally, it launches the script, which runs this same test
  // again with the variable set; that inner run does the measuring and returns before it would
  // launch another.
  if (const char* inside = std::getenv("ZEL_SILENT_DNS"); inside != nullptr && std::string(inside) == "inside") {
    const std::string url = "http://api.zelkor-silent.example/";
    ClientOptions options;
    options.Timeout = 300ms;
    auto start = Clock::now();
    auto timedOut = Client(options).Do(request("GET", url));
    auto took = Clock::now() - start;
    ASSERT_FALSE(timedOut);
    EXPECT_TRUE(timedOut.error().Is(ErrTimeout())) << timedOut.error().Text();
    EXPECT_LT(took, 5s);

    auto [ctx, cancel] = context::WithCancel(context::Background());
    Request req = request("GET", url);
    req.Ctx = ctx;
    Clock::time_point cancelledAt;
    // The pause lets the transfer get into its lookup first. cancelledAt is written on this thread
    // and read by the test only after the join, so it needs no lock.
    std::thread canceller([&, cancelFn = cancel] {
      std::this_thread::sleep_for(200ms);
      cancelledAt = Clock::now();
      cancelFn();
    });
    auto cancelled = Client().Do(req);
    // Taken before the join, so that only the return of Do is measured.
    auto returned = Clock::now();
    canceller.join();
    ASSERT_FALSE(cancelled);
    EXPECT_TRUE(cancelled.error().Is(context::Canceled())) << cancelled.error().Text();
    EXPECT_LT(returned - cancelledAt, 5s);
    return;  // the lookups are still pending: the process ends all the same
  }

  // The path names this process by number because /proc/self would mean whichever process opens
  // it, here the shell or the script. The filter limits the child to this one test, and 2>&1 puts
  // its error output into the pipe as well.
  std::string command = std::string("'") + ZEL_SILENT_DNS_SCRIPT + "' /proc/" + std::to_string(::getpid()) +
                        "/exe --gtest_filter=SilentNameServerTest.TimeOutAndCancellationDoNotWaitForTheLookup 2>&1";
  auto start = Clock::now();
  FILE* child = ::popen(command.c_str(), "r");
  ASSERT_NE(child, nullptr);
  std::string output;
  char buf[4096];
  while (size_t n = std::fread(buf, 1, sizeof buf, child)) output.append(buf, n);
  // Waits for the child to end and returns its wait status, so the time taken next includes the
  // child's exit with lookups still pending.
  int status = ::pclose(child);
  auto took = Clock::now() - start;
  // Exit status 125 is read as the script's sign that it could not set up the namespace, which
  // skips the test instead of failing it.
  if (WIFEXITED(status) && WEXITSTATUS(status) == 125) GTEST_SKIP() << "no private network namespace here";
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << output;
  // The exit status alone would not do: a filter that matches no test also ends with 0.
  EXPECT_THAT(output, HasSubstr("[  PASSED  ] 1 test"));
  // The whole run, the end of the process included, below a lookup's 10 s.
  EXPECT_LT(took, 8s) << output;
}

}  // namespace
}  // namespace zelctl::platform::http

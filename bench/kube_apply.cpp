// Connecting to a cluster and applying the program's two objects (a
// Namespace and a Secret), against the fake API server in this process.
// Reports, per round, the wall time and the CPU time of the client's own
// thread: the server runs on threads of its own, so the CPU figure is the
// program's own work beyond waiting for the round trips.
//   kube_apply_bench [--tls] [--rounds N] [--groups N]
// With --groups N, connect alone (one discovery pass) against a TLS server
// of the legacy discovery documents with N group versions, as a cluster
// without aggregated discovery serves them: the wall time per round and
// the connections the client opened.
//   kube_apply_bench --groups N [--rounds N]

#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "pkg/kubernetes/client.hpp"
#include "platform/crypto/base64.hpp"
#include "testing/fakekube/server.hpp"
#include "testing/httptest/httptest.hpp"

namespace {

// The clock's zero means nothing here, so only the difference of two calls made on the same thread
// is a figure. Seconds and nanoseconds meet in milliseconds: 2 s and 500000 ns give 2000.5.
double threadCPUms() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) * 1e3 + static_cast<double>(ts.tv_nsec) / 1e6;
}

// The steady clock never steps back when the system time is set, so a difference of two calls
// cannot come out negative.
double wallms() {
  using namespace std::chrono;
  return duration<double, std::milli>(steady_clock::now().time_since_epoch()).count();
}

// Works on a copy, so the caller's samples keep their order. With an even count the upper of the
// two middle values is taken: {4, 1, 3, 2} gives 3. The vector must not be empty; main's minimum
// of two rounds ensures that, since one round is left out of the samples.
double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// Serves the three kinds of legacy document itself, then times kubernetes::New against them round
// by round. The first connect that fails is printed and ends the run with 1.
int discoveryRounds(int groupVersions, int rounds) {
  using namespace zelctl;
  using nlohmann::json;
  auto pki = testutil::TestPKI::Make();
  testutil::TestServer server(pki.serverCert, pki.serverKey);
  // httplib closes a kept-alive connection after a set number of requests. The high limit keeps
  // the server from forcing reconnects, which would raise the connection count.
  server.Routes().set_keep_alive_max_count(1000000);
  // Guards ports and requests: the handlers change them on the server's threads while the loop
  // below resets and reads them on this one.
  std::mutex mu;
  // The client's port stands for a connection: requests that reuse one arrive from the same port,
  // and the set keeps it once.
  std::set<int> ports;
  int requests = 0;
  // Each handler calls this before it fills in its reply, so a request is counted by the time the
  // client has the answer.
  auto count = [&](const httplib::Request& req) {
    std::lock_guard lock(mu);
    ports.insert(req.remote_port);
    ++requests;
  };
  // Built once before the server starts and only read afterwards, so the handler needs no lock for
  // it. For two group versions it names group0.bench.example/v1 and group1.bench.example/v1.
  const std::string groupList = [&] {
    json groups = json::array();
    for (int g = 0; g < groupVersions; ++g) {
      std::string name = "group" + std::to_string(g) + ".bench.example";
      // The outer braces after "versions" make a list and the inner ones its single object, so
      // each group has exactly one version.
      groups.push_back({{"name", name}, {"versions", {{{"groupVersion", name + "/v1"}, {"version", "v1"}}}}});
    }
    return json{{"kind", "APIGroupList"}, {"apiVersion", "v1"}, {"groups", groups}}.dump();
  }();
  server.Routes().Get("/api", [&](const httplib::Request& req, httplib::Response& res) {
    count(req);
    res.set_content(R"({"kind":"APIVersions","versions":[]})", "application/json");
  });
  server.Routes().Get("/apis", [&](const httplib::Request& req, httplib::Response& res) {
    count(req);
    res.set_content(groupList, "application/json");
  });
  // One pattern serves all the groups, and the captured name goes back into the reply:
  // /apis/group3.bench.example/v1 answers with groupVersion group3.bench.example/v1.
  server.Routes().Get(R"(/apis/([^/]+)/v1)", [&](const httplib::Request& req, httplib::Response& res) {
    count(req);
    json list = {{"kind", "APIResourceList"},
                 {"groupVersion", std::string(req.matches[1]) + "/v1"},
                 {"resources", {{{"name", "widgets"}, {"kind", "Widget"}, {"namespaced", true}, {"verbs", {"get"}}}}}};
    res.set_content(list.dump(), "application/json");
  });
  server.Start();
  // The process id in the name keeps two benches running at once from overwriting each other's
  // file.
  std::filesystem::path kubeconfig =
      std::filesystem::temp_directory_path() / ("kube-discovery-bench-" + std::to_string(::getpid()));
  // The stream is a temporary, closed at the end of this statement, so the file is complete before
  // the client reads it. The server's address is known only after Start, which is why the file is
  // written here.
  std::ofstream(kubeconfig) << "apiVersion: v1\nkind: Config\ncurrent-context: bench\n"
                               "clusters:\n- name: bench\n  cluster:\n    server: "
                            << server.URL() << "\n    certificate-authority-data: "
                            << platform::crypto::Base64Encode(pki.caCert)
                            << "\ncontexts:\n- name: bench\n  context:\n    cluster: bench\n    user: bench\n"
                               "users:\n- name: bench\n  user: {}\n";
  std::vector<double> wall;
  std::size_t connections = 0;
  for (int round = 0; round < rounds; ++round) {
    {
      // The lock must be released before the connect below, or the handlers would wait for it
      // while this thread waits for their replies.
      std::lock_guard lock(mu);
      ports.clear();
      requests = 0;
    }
    double w0 = wallms();
    auto client = kubernetes::New(platform::context::Background(), {kubernetes::WithKubeConfigPath(kubeconfig.string())});
    double w1 = wallms();
    if (!client) {
      std::fprintf(stderr, "connect: %s\n", client.error().Text().c_str());
      return 1;
    }
    // The first round's time is dropped, but its connections still count towards the maximum
    // below.
    if (round > 0) wall.push_back(w1 - w0);
    std::lock_guard lock(mu);
    connections = std::max(connections, ports.size());
  }
  std::filesystem::remove(kubeconfig);
  std::printf("discovery of %d group versions over TLS, %d rounds after the first:\n", groupVersions, rounds - 1);
  // The two counts differ in scope: requests is reset each round and so holds the last round's
  // number, while connections is the highest of all the rounds.
  std::printf("  connect: median %.2f ms wall; %d requests over at most %zu connections a round\n", median(wall),
              requests, connections);
  return 0;
}

}  // namespace

// Help ends the run with 0; an unknown argument, or an option that lacks its value, prints the
// usage and ends it with 2.
int main(int argc, char** argv) {
  using namespace zelctl;
  bool tls = false;
  int rounds = 50;
  int groupVersions = 0;
  constexpr char kUsage[] =
      "usage: kube_apply_bench [--tls] [--rounds N] [--groups N]\n"
      "  (default 50 rounds; --groups N times a discovery of N group versions over TLS)\n";
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--help" || arg == "-h") {
      std::fputs(kUsage, stdout);
      return 0;
    }
    if (arg == "--tls") {
      tls = true;
    } else if (arg == "--rounds" && i + 1 < argc) {
      // Two is the least because the first round is not measured and the median needs a sample.
      // atoi gives 0 for text that is no number, so "--rounds abc" and "--rounds 1" both run two
      // rounds.
      rounds = std::max(2, std::atoi(argv[++i]));
    } else if (arg == "--groups" && i + 1 < argc) {
      // Zero is kept to mean that the option was not given, so "--groups 0" is raised to 1.
      groupVersions = std::max(1, std::atoi(argv[++i]));
    } else {
      std::fputs(kUsage, stderr);
      return 2;
    }
  }
  // Discovery has a server of its own, always with TLS, so --tls changes nothing on this path.
  if (groupVersions > 0) return discoveryRounds(groupVersions, rounds);
  fakekube::Options options;
  if (tls) {
    options.tls = testutil::TestPKI::Make();
    options.require_auth = true;
  }
  // One server lasts through all the rounds, so from the second round on the objects being applied
  // have been applied before.
  fakekube::Server server(options);
  std::filesystem::path kubeconfig = std::filesystem::temp_directory_path() / ("kube-apply-bench-" + std::to_string(::getpid()));
  std::ofstream(kubeconfig) << server.Kubeconfig();
  // Two YAML documents parted by "---". The key is filler of a fixed size: 241 bytes become 324
  // characters of base64.
  const std::string manifest =
      "kind: Namespace\napiVersion: v1\nmetadata:\n name: zelkor\n labels:\n   name: zelkor\n---\n"
      "apiVersion: v1\ndata:\n  privatekey.pem: \"" +
      platform::crypto::Base64Encode(std::string(241, 'k')) +
      "\"\nkind: Secret\nmetadata:\n  name: agent-credentials\n  namespace: zelkor\ntype: Opaque\n";

  std::vector<double> wall, cpu, connectWall, connectCPU;
  for (int round = 0; round < rounds; ++round) {
    // Both clocks are read at three points: the start, after the connect and after the apply. The
    // connect is the second reading less the first, and the total is the third less the first.
    double w0 = wallms(), c0 = threadCPUms();
    // A new client each round, so that every round pays for connecting.
    auto client = kubernetes::New(platform::context::Background(), {kubernetes::WithKubeConfigPath(kubeconfig.string())});
    double w1 = wallms(), c1 = threadCPUms();
    if (!client) {
      std::fprintf(stderr, "connect: %s\n", client.error().Text().c_str());
      return 1;
    }
    // Reading uses up the stream, so each round needs a fresh one over the same text.
    std::istringstream in(manifest);
    auto applied = (*client)->Apply(platform::context::Background(), in);
    double w2 = wallms(), c2 = threadCPUms();
    if (!applied) {
      std::fprintf(stderr, "apply: %s\n", applied.error().Text().c_str());
      return 1;
    }
    // The first round is printed by itself and kept out of the samples, where its one-off loading
    // cost would distort the maximum.
    if (round == 0) {
      std::printf("first round (loads libcurl): connect %.2f ms wall, %.2f ms CPU; total %.2f ms wall, %.2f ms CPU\n",
                  w1 - w0, c1 - c0, w2 - w0, c2 - c0);
      continue;
    }
    connectWall.push_back(w1 - w0);
    connectCPU.push_back(c1 - c0);
    wall.push_back(w2 - w0);
    cpu.push_back(c2 - c0);
  }
  std::filesystem::remove(kubeconfig);
  std::printf("%s, %d rounds after the first (connect, then apply a Namespace and a Secret):\n",
              tls ? "TLS with a client certificate" : "plain HTTP", rounds - 1);
  std::printf("  connect: median %.2f ms wall, %.2f ms CPU of the client thread\n", median(connectWall),
              median(connectCPU));
  // max_element is dereferenced, so cpu must hold a sample; at least two rounds with only the
  // first skipped guarantee it.
  std::printf("  total:   median %.2f ms wall, %.2f ms CPU of the client thread (max CPU %.2f ms)\n", median(wall),
              median(cpu), *std::max_element(cpu.begin(), cpu.end()));
  return 0;
}

// The fake API server as a program, for benchmarks and trying clients by
// hand: it writes a kubeconfig that reaches it, prints that file's path on
// standard output, and serves until its standard input closes.
//   fakekube [--tls] [--token T] [--legacy-discovery] KUBECONFIG-PATH
// --token T serves over TLS too; the kubeconfig's user then has the token.

#include <cstdio>
#include <fstream>
#include <iostream>
#include <string>

#include "testing/fakekube/server.hpp"

namespace {

constexpr char kUsage[] = "usage: fakekube [--tls] [--token T] [--legacy-discovery] KUBECONFIG-PATH\n";

}  // namespace

int main(int argc, char** argv) {
  zelctl::fakekube::Options options;
  std::string path;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--help" || arg == "-h") {
      std::cout << kUsage;
      return 0;
    }
    if (arg == "--tls") {
      options.tls = zelctl::testutil::TestPKI::Make();
      options.require_auth = true;
    } else if (arg == "--token" && i + 1 < argc) {
      // Over TLS: clients send a token nowhere else.
      options.token = argv[++i];
      if (!options.tls) options.tls = zelctl::testutil::TestPKI::Make();
      options.require_auth = true;
    } else if (arg == "--legacy-discovery") {
      options.aggregated_discovery = false;
    } else if (arg.starts_with("-") || !path.empty()) {
      // Never a kubeconfig named after a mistyped flag.
      std::cerr << kUsage;
      return 2;
    } else {
      path = arg;
    }
  }
  if (path.empty()) {
    std::cerr << kUsage;
    return 2;
  }
  zelctl::fakekube::Server server(options);
  std::ofstream(path) << server.Kubeconfig();
  std::cout << path << std::endl;
  std::string line;
  while (std::getline(std::cin, line)) {
  }
  return 0;
}

/*
 * Builds the answers that tests play on the fake control plane, from a full replacement to a lone
 * status or a cut body, and reads files byte for byte.
 */
#include "testing/wirecases/wirecases.hpp"

#include <fstream>
#include <sstream>

namespace zelctl::testutil {

fakecontrolplane::Override Answer(int status, std::string contentType, std::string body) {
  return fakecontrolplane::Override{status, std::move(contentType), std::move(body), {}, {}};
}

fakecontrolplane::Override StatusOnly(int status) {
  return fakecontrolplane::Override{status, std::nullopt, std::nullopt, {}, {}};
}

fakecontrolplane::Override Truncated(std::string body, std::size_t keep) {
  fakecontrolplane::Override o = JSON200(std::move(body));
  o.truncateBodyAt = keep;
  return o;
}

std::string ReadFile(const std::string& path) {
  // A file that cannot be opened gives an empty string, not an error.
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

}  // namespace zelctl::testutil

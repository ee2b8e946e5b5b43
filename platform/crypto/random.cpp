#include "platform/crypto/random.hpp"

#include <sys/random.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/crypto/digest.hpp"

namespace zelctl::platform::crypto {

errors::Result<std::string> RandomBytes(std::size_t n) {
  std::string bytes(n, '\0');
  std::size_t got = 0;
  while (got < n) {
    ssize_t r = ::getrandom(bytes.data() + got, n - got, 0);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) return errors::Unexpected("cannot read the system's random source: " + std::string(std::strerror(errno)));
    got += static_cast<std::size_t>(r);
  }
  return bytes;
}

std::string RandomHex(std::size_t n) {
  auto bytes = RandomBytes(n);
  if (!bytes) {
    std::fputs("fatal: cannot read the system's random source\n", stderr);
    std::abort();
  }
  return HexEncode(*bytes);
}

}  // namespace zelctl::platform::crypto

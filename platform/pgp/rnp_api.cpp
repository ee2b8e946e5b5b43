#include "platform/pgp/rnp_api.hpp"

#include <mutex>

namespace zelctl::platform::pgp {

namespace {

constinit dl::Lazy<RnpApi> gRnp("librnp.so.0", [](const dl::Library& lib, RnpApi& t) -> errors::Result<> {
  ZEL_RNP_FUNCTIONS(ZEL_DL_BIND)
  return {};
});

// Recursive: a key ring released inside a quiet section quiets itself too.
std::recursive_mutex gQuietMu;

}  // namespace

errors::Result<const RnpApi*> Rnp() { return gRnp.Get(); }

QuietStderr::QuietStderr() {
  // Kept open for the process; "e": not inherited by children.
  static std::FILE* const devNull = std::fopen("/dev/null", "we");
  gQuietMu.lock();
  if (devNull != nullptr) {
    saved_ = stderr;
    stderr = devNull;
  }
}

QuietStderr::~QuietStderr() {
  if (saved_ != nullptr) stderr = saved_;
  gQuietMu.unlock();
}

}  // namespace zelctl::platform::pgp

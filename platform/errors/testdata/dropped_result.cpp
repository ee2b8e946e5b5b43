// Built by the dropped_result test (cmake/check_dropped_result.cmake) with
// the project's compiler and flags: it must build as it is, and must not
// once a result is dropped (ZEL_DROP_VALUE, ZEL_DROP_VOID).
#include "platform/errors/errors.hpp"

namespace errors = zelctl::platform::errors;

errors::Result<int> parse(int n) {
  if (n < 0) return errors::Unexpected("negative");
  return n;
}

errors::Result<void> check(int n) {
  if (n < 0) return errors::Unexpected("negative");
  return {};
}

int main(int argc, char**) {
#if defined(ZEL_DROP_VALUE)
  parse(argc);
#elif defined(ZEL_DROP_VOID)
  check(argc);
#else
  // Ignoring a result on purpose is said so.
  (void)check(argc);
  if (auto n = parse(argc); !n) return 1;
#endif
  return 0;
}

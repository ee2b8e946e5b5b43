#pragma once

#include <signal.h>

namespace zelctl::testutil {

// SIGPIPE ignored for the life of the object, as zelctl runs
// (shutdown::Start): a write to a reader that went away fails with EPIPE
// instead of ending the test program.
class IgnoreSigpipe {
 public:
  IgnoreSigpipe();
  ~IgnoreSigpipe();
  IgnoreSigpipe(const IgnoreSigpipe&) = delete;
  IgnoreSigpipe& operator=(const IgnoreSigpipe&) = delete;

 private:
  struct sigaction saved_ {};
};

}  // namespace zelctl::testutil

/*
 * Swaps the process-wide SIGPIPE action for ignoring and restores the saved one on destruction.
 */
#include "testing/sigpipe/sigpipe.hpp"

namespace zelctl::testutil {

IgnoreSigpipe::IgnoreSigpipe() {
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  ::sigaction(SIGPIPE, &ignore, &saved_);
}

IgnoreSigpipe::~IgnoreSigpipe() { ::sigaction(SIGPIPE, &saved_, nullptr); }

}  // namespace zelctl::testutil

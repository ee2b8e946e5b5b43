#pragma once

// The librnp functions this module calls, bound from librnp.so.0 when the
// first key ring is read.
#include <rnp/rnp.h>
#include <rnp/rnp_err.h>

#include <cstdio>

#include "platform/dl/dl.hpp"
#include "platform/errors/errors.hpp"

namespace zelctl::platform::pgp {

#define ZEL_RNP_FUNCTIONS(X)                 \
  X(rnp_ffi_create)                          \
  X(rnp_ffi_destroy)                         \
  X(rnp_input_from_memory)                   \
  X(rnp_input_destroy)                       \
  X(rnp_import_keys)                         \
  X(rnp_get_public_key_count)                \
  X(rnp_op_verify_detached_create)           \
  X(rnp_op_verify_execute)                   \
  X(rnp_op_verify_get_signature_count)       \
  X(rnp_op_verify_get_signature_at)          \
  X(rnp_op_verify_signature_get_status)      \
  X(rnp_op_verify_destroy)                   \
  X(rnp_result_to_string)

struct RnpApi {
  ZEL_RNP_FUNCTIONS(ZEL_DL_MEMBER)
};

errors::Result<const RnpApi*> Rnp();

// librnp writes diagnostics ("wrong key tag", "signer's key not found") with
// fprintf to the C library's stderr stream and has no switch to stop it.
// While one of these lives, that stream is /dev/null. Nothing else in the
// program writes through it (log lines, widgets and std::cerr write to the
// descriptor or hold their own handle), so only the library's lines go.
class QuietStderr {
 public:
  QuietStderr();
  ~QuietStderr();
  QuietStderr(const QuietStderr&) = delete;
  QuietStderr& operator=(const QuietStderr&) = delete;

 private:
  std::FILE* saved_ = nullptr;
};

}  // namespace zelctl::platform::pgp

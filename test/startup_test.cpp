#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "test/harness.hpp"

namespace zelctl::test {
namespace {

// Commands that make no request must not pay for the network and crypto
// libraries at start; they are opened when the first request needs them.
// The dynamic loader lists what the binary needs when asked to trace.
TEST(StartupTest, NetworkAndCryptoLibrariesAreNotLinked) {
  Outcome o = RunZelctl(Invocation{{}, {{"LD_TRACE_LOADED_OBJECTS", "1"}}, {}, {}});
  ASSERT_EQ(o.status, 0) << o.err;
  EXPECT_THAT(o.out, ::testing::HasSubstr("libc.so.6"));
  for (const char* lib : {"libcurl", "libssl", "libcrypto", "libnghttp2", "librnp", "libzip"}) {
    EXPECT_THAT(o.out, ::testing::Not(::testing::HasSubstr(lib)));
  }
}

}  // namespace
}  // namespace zelctl::test

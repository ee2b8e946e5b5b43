#include "platform/context/done_fd.hpp"

#include <fcntl.h>
#include <poll.h>

#include <thread>

#include <gtest/gtest.h>

namespace zelctl::platform::context {
namespace {

bool readable(int fd, int timeoutMs) {
  pollfd p{fd, POLLIN, 0};
  return ::poll(&p, 1, timeoutMs) == 1 && (p.revents & POLLIN) != 0;
}

// A poll on the descriptor wakes when another thread cancels, and not before.
TEST(DoneFdTest, TurnsReadableOnCancellation) {
  auto [ctx, cancel] = WithCancel(Background());
  DoneFd done(ctx);
  ASSERT_GE(done.Get(), 0);
  EXPECT_NE(::fcntl(done.Get(), F_GETFD) & FD_CLOEXEC, 0);
  EXPECT_FALSE(readable(done.Get(), 0));
  std::thread canceller([c = cancel] { c(); });
  // Generous: guards against a poll that never wakes.
  EXPECT_TRUE(readable(done.Get(), 10000));
  canceller.join();
  EXPECT_TRUE(readable(done.Get(), 0));  // and stays so
}

TEST(DoneFdTest, AlreadyCancelledIsReadableAtOnce) {
  auto [ctx, cancel] = WithCancel(Background());
  cancel();
  DoneFd done(ctx);
  ASSERT_GE(done.Get(), 0);
  EXPECT_TRUE(readable(done.Get(), 0));
}

TEST(DoneFdTest, NothingForAContextThatCannotBeCancelled) {
  DoneFd done(Background());
  EXPECT_EQ(done.Get(), -1);
}

}  // namespace
}  // namespace zelctl::platform::context

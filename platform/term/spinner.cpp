/*
 * Runs an animation as a chain of timer messages, in which Update moves to the next frame and
 * schedules the tick after it.
 */
#include "platform/term/spinner.hpp"

#include <atomic>
#include <utility>

namespace zelctl::platform::term {

namespace {
std::atomic<int> gNextId{1};
}  // namespace

Spinner::Spinner(std::vector<std::string> frames, std::chrono::nanoseconds interval)
    : frames_(std::move(frames)), interval_(interval), id_(gNextId++) {}

Cmd Spinner::Tick() {
  if (interval_ <= std::chrono::nanoseconds::zero()) return {};
  // The new tag makes an earlier pending tick stale, so calling Tick twice does not double the
  // speed.
  return Cmd::Tick(interval_, SpinnerTickMsg{id_, ++tag_});
}

Cmd Spinner::Update(const Msg& msg) {
  const auto* t = std::any_cast<SpinnerTickMsg>(&msg);
  if (t == nullptr || t->id != id_ || t->tag != tag_) return {};
  index_ = frames_.empty() || index_ + 1 >= frames_.size() ? 0 : index_ + 1;
  return Tick();
}

}  // namespace zelctl::platform::term

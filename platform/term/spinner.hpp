#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <vector>

#include "platform/term/program.hpp"

namespace zelctl::platform::term {

// Braille dots turning, ten frames a second: the animation of the
// program's progress lines.
inline const std::vector<std::string> kDotFrames = {"\u28fe ", "\u28fd ", "\u28fb ", "\u28bf ",
                                                    "\u287f ", "\u28df ", "\u28ef ", "\u28f7 "};
inline constexpr std::chrono::milliseconds kDotInterval{100};

// The spinner's frame timer; a Spinner takes only its own.
struct SpinnerTickMsg {
  int id = 0;
  int tag = 0;
};

// A source of animation frames: each of its ticks moves to the next frame
// (back to the first after the last) and schedules the next tick. An
// interval of zero or less never ticks, so the frame stands still.
class Spinner {
 public:
  Spinner(std::vector<std::string> frames, std::chrono::nanoseconds interval);

  // The first tick, one interval from now (nothing for a still spinner).
  Cmd Tick();
  Cmd Update(const Msg& msg);

  int ID() const { return id_; }
  std::size_t Index() const { return index_; }
  // The current frame; nullptr when the index lies outside the frames (for
  // instance when there are none).
  const std::string* Frame() const { return index_ < frames_.size() ? &frames_[index_] : nullptr; }

 private:
  std::vector<std::string> frames_;
  std::chrono::nanoseconds interval_;
  std::size_t index_ = 0;
  int id_;
  int tag_ = 0;
};

}  // namespace zelctl::platform::term

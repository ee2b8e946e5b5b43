#pragma once

#include <any>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/context/context.hpp"
#include "platform/errors/errors.hpp"
#include "platform/term/io.hpp"
#include "platform/term/key.hpp"

// A small framework for inline terminal programs: a model is updated by
// messages (keys, window sizes, timer ticks, results of commands) in one
// loop and drawn in place by its view after every change.
namespace zelctl::platform::term {

// A message handed to Model::Update: a Key, a WindowSizeMsg, or any value a
// command or timer produced.
using Msg = std::any;

// The terminal's size, sent at the start and whenever it changes.
struct WindowSizeMsg {
  int width = 0;
  int height = 0;
};

// What the model asks the program to do next.
class Cmd {
 public:
  Cmd() = default;  // nothing
  explicit operator bool() const { return node_ != nullptr; }

  // End the program after drawing the view once more.
  static Cmd Quit();
  // Deliver msg after the message being handled.
  static Cmd Send(Msg msg);
  // Deliver msg after delay; timers run inside the loop, not on threads.
  static Cmd Tick(std::chrono::nanoseconds delay, Msg msg);
  // Run fn on a thread of its own (shutdown::RunDetached) and deliver its
  // result. fn must own what it touches: when the program ends first the
  // thread runs on and its result is dropped.
  static Cmd Run(std::function<Msg()> fn);
  // All of cmds; empty ones are skipped.
  static Cmd Batch(std::vector<Cmd> cmds);

  // Private to the implementation (program.cpp).
  struct Node;
  const Node* node() const { return node_.get(); }

 private:
  explicit Cmd(std::shared_ptr<const Node> node) : node_(std::move(node)) {}
  std::shared_ptr<const Node> node_;
};

class Model {
 public:
  virtual ~Model() = default;
  // The first command, if any.
  virtual Cmd Init() = 0;
  // Handles one message; the loop calls it from one thread only.
  virtual Cmd Update(const Msg& msg) = 0;
  // The whole text to draw; lines end with "\n".
  virtual std::string View() const = 0;
};

// "program was killed": the context was cancelled while the program ran.
extern const errors::Error ErrProgramKilled;
// The input ended (a pipe closed, /dev/null) before the program finished;
// no answer can come any more.
extern const errors::Error ErrInputEnded;

// Runs model until it quits, its input ends or ctx is cancelled, drawing on
// out and reading keys from in. A terminal input is put into raw mode for
// the duration (so Ctrl+C and Esc arrive as keys) and restored on every way
// out; other inputs are read as they are. On a terminal output the view is
// redrawn in place and the final view stays on the screen; other outputs
// get only the final view. Keys are read one at a time as they are handled,
// so the bytes after the key that ends the program stay for the next reader.
//
// The terminal is given back (settings, cursor, bracketed paste) before a
// deadly signal ends the process, and before SIGTSTP (Ctrl+Z where the
// terminal makes it a signal) stops it; on SIGCONT the program takes the
// terminal back and draws its view again.
errors::Result<void> Run(const context::Context& ctx, Model& model, Output out, Input in = {});

}  // namespace zelctl::platform::term

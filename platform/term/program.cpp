#include "platform/term/program.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <deque>
#include <istream>
#include <map>
#include <mutex>
#include <optional>
#include <stop_token>
#include <utility>

#include "platform/shutdown/shutdown.hpp"
#include "platform/term/renderer.hpp"
#include "platform/term/sink.hpp"
#include "platform/text/text.hpp"

namespace zelctl::platform::term {

const errors::Error ErrProgramKilled = errors::New("program was killed");
const errors::Error ErrInputEnded = errors::New("the input ended before an answer was given");

struct Cmd::Node {
  enum class Kind { Quit, Send, Tick, Run, Batch };
  Kind kind = Kind::Quit;
  Msg msg;
  std::chrono::nanoseconds delay{};
  std::function<Msg()> fn;
  std::vector<Cmd> cmds;
};

Cmd Cmd::Quit() {
  auto n = std::make_shared<Node>();
  n->kind = Node::Kind::Quit;
  return Cmd(std::move(n));
}

Cmd Cmd::Send(Msg msg) {
  auto n = std::make_shared<Node>();
  n->kind = Node::Kind::Send;
  n->msg = std::move(msg);
  return Cmd(std::move(n));
}

Cmd Cmd::Tick(std::chrono::nanoseconds delay, Msg msg) {
  auto n = std::make_shared<Node>();
  n->kind = Node::Kind::Tick;
  n->delay = delay;
  n->msg = std::move(msg);
  return Cmd(std::move(n));
}

Cmd Cmd::Run(std::function<Msg()> fn) {
  auto n = std::make_shared<Node>();
  n->kind = Node::Kind::Run;
  n->fn = std::move(fn);
  return Cmd(std::move(n));
}

Cmd Cmd::Batch(std::vector<Cmd> cmds) {
  auto n = std::make_shared<Node>();
  n->kind = Node::Kind::Batch;
  for (Cmd& c : cmds) {
    if (c) n->cmds.push_back(std::move(c));
  }
  return Cmd(std::move(n));
}

namespace {

using Clock = std::chrono::steady_clock;

// How long a lone Esc waits for the rest of an escape sequence. Terminals
// send a sequence in one piece, so a short wait tells a pressed Esc apart.
constexpr auto kEscapeWait = std::chrono::milliseconds(50);

errors::Error osError(std::string_view what, int errnum) {
  return errors::Errorf(text::Errno(errnum), "{}: {}", what, text::ErrnoText(errnum));
}

// Where command threads and the cancellation leave news for the loop: a
// queue and a pipe that wakes the loop's poll. Command threads hold it too,
// so it lives as long as the last of them; after Close, posts are dropped.
class Mailbox {
 public:
  static errors::Result<std::shared_ptr<Mailbox>> Create() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) return errors::Unexpected(osError("pipe", errno));
    return std::shared_ptr<Mailbox>(new Mailbox(fds[0], fds[1]));
  }
  ~Mailbox() {
    ::close(read_);
    ::close(write_);
  }
  Mailbox(const Mailbox&) = delete;
  Mailbox& operator=(const Mailbox&) = delete;

  int fd() const { return read_; }

  void Post(Msg msg) {
    {
      std::lock_guard lock(mu_);
      if (closed_) return;
      queue_.push_back(std::move(msg));
    }
    Wake();
  }

  // A full pipe already wakes the loop, so a failed write changes nothing.
  void Wake() { [[maybe_unused]] ssize_t n = ::write(write_, "w", 1); }

  std::deque<Msg> Take() {
    char buf[64];
    while (::read(read_, buf, sizeof buf) > 0) {
    }
    std::lock_guard lock(mu_);
    return std::exchange(queue_, {});
  }

  void Close() {
    std::lock_guard lock(mu_);
    closed_ = true;
    queue_.clear();
  }

 private:
  Mailbox(int r, int w) : read_(r), write_(w) {}
  int read_;
  int write_;
  std::mutex mu_;
  std::deque<Msg> queue_;
  bool closed_ = false;
};

// SIGWINCH leaves a byte in a pipe that running programs poll. The handler
// is installed while at least one program draws on a terminal.
struct ResizeSignal {
  std::mutex mu;
  int users = 0;
  int fds[2] = {-1, -1};
  struct sigaction previous {};
};
ResizeSignal gResize;

void onResize(int) {
  const int saved = errno;
  [[maybe_unused]] ssize_t n = ::write(gResize.fds[1], "r", 1);
  errno = saved;
}

class ResizeWatch {
 public:
  ResizeWatch() {
    std::lock_guard lock(gResize.mu);
    if (gResize.fds[0] < 0 && ::pipe2(gResize.fds, O_CLOEXEC | O_NONBLOCK) != 0) return;
    if (gResize.users++ == 0) {
      struct sigaction sa {};
      sa.sa_handler = onResize;
      sigemptyset(&sa.sa_mask);
      sa.sa_flags = SA_RESTART;
      ::sigaction(SIGWINCH, &sa, &gResize.previous);
    }
    active_ = true;
  }
  ~ResizeWatch() {
    if (!active_) return;
    std::lock_guard lock(gResize.mu);
    if (--gResize.users == 0) ::sigaction(SIGWINCH, &gResize.previous, nullptr);
  }
  ResizeWatch(const ResizeWatch&) = delete;
  ResizeWatch& operator=(const ResizeWatch&) = delete;

  int fd() const { return active_ ? gResize.fds[0] : -1; }
  void Drain() const {
    char buf[64];
    while (::read(gResize.fds[0], buf, sizeof buf) > 0) {
    }
  }

 private:
  bool active_ = false;
};

class Loop {
 public:
  Loop(const context::Context& ctx, Model& model, Output out, Input in, std::shared_ptr<Mailbox> mailbox)
      : ctx_(ctx),
        model_(model),
        out_(out),
        in_(in),
        mailbox_(std::move(mailbox)),
        outTerminal_(out.IsTerminal()),
        renderer_(out, outTerminal_) {}
  ~Loop() { restore(); }
  Loop(const Loop&) = delete;
  Loop& operator=(const Loop&) = delete;

  errors::Result<void> Run();

 private:
  errors::Result<void> start();
  void restore();
  void dispatch(const Cmd& cmd);
  void handlePending();
  errors::Result<void> wait();
  errors::Result<void> readByte();
  void fireTimers();
  void flushKeys(bool flush);

  const context::Context& ctx_;
  Model& model_;
  Output out_;
  Input in_;
  std::shared_ptr<Mailbox> mailbox_;
  bool outTerminal_;
  Renderer renderer_;
  std::optional<termios> savedTermios_;
  bool pasteMode_ = false;
  bool started_ = false;
  bool restored_ = false;
  std::optional<ResizeWatch> resize_;
  std::optional<SinkScope> sink_;  // others' lines go above the view

  std::deque<Msg> pending_;
  std::multimap<Clock::time_point, Msg> timers_;
  KeyDecoder decoder_;
  Clock::time_point escapeDeadline_{};
  bool inputEnded_ = false;
  bool quit_ = false;
  bool changed_ = true;  // the view may differ from the one drawn last
};

errors::Result<void> Loop::start() {
  if (in_.IsTerminal()) {
    termios saved{};
    if (::tcgetattr(in_.fd(), &saved) != 0) return errors::Unexpected(osError("cannot read the terminal settings", errno));
    termios raw = saved;
    ::cfmakeraw(&raw);
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    // TCSANOW: keys typed ahead stay in the queue for us.
    if (::tcsetattr(in_.fd(), TCSANOW, &raw) != 0) {
      return errors::Unexpected(osError("cannot put the terminal into raw mode", errno));
    }
    savedTermios_ = saved;
  }
  started_ = true;
  if (outTerminal_) {
    resize_.emplace();
    if (std::optional<WindowSize> size = GetWindowSize(out_.fd())) {
      renderer_.SetSize(size->width, size->height);
      pending_.push_back(WindowSizeMsg{size->width, size->height});
    }
  }
  if (auto r = renderer_.Start(); !r) return r;
  if (outTerminal_) sink_.emplace(out_.fd(), renderer_);
  if (outTerminal_ && savedTermios_) {
    if (auto r = out_.Write("\x1b[?2004h"); !r) return r;
    pasteMode_ = true;
  }
  return {};
}

// Puts the terminal back as it was: every way out of Run passes here.
void Loop::restore() {
  if (restored_) return;
  restored_ = true;
  mailbox_->Close();
  sink_.reset();
  // Restoring goes on past a terminal that no longer takes output.
  if (pasteMode_) (void)out_.Write("\x1b[?2004l");
  if (started_) (void)renderer_.Stop();
  if (savedTermios_) ::tcsetattr(in_.fd(), TCSANOW, &*savedTermios_);
  resize_.reset();
}

void Loop::dispatch(const Cmd& cmd) {
  const Cmd::Node* n = cmd.node();
  if (n == nullptr) return;
  switch (n->kind) {
    case Cmd::Node::Kind::Quit:
      quit_ = true;
      break;
    case Cmd::Node::Kind::Send:
      pending_.push_back(n->msg);
      break;
    case Cmd::Node::Kind::Tick:
      timers_.emplace(Clock::now() + n->delay, n->msg);
      break;
    case Cmd::Node::Kind::Run:
      shutdown::RunDetached([mailbox = mailbox_, fn = n->fn] { mailbox->Post(fn()); });
      break;
    case Cmd::Node::Kind::Batch:
      for (const Cmd& c : n->cmds) dispatch(c);
      break;
  }
}

void Loop::handlePending() {
  while (!pending_.empty() && !quit_) {
    Msg msg = std::move(pending_.front());
    pending_.pop_front();
    dispatch(model_.Update(msg));
    changed_ = true;
  }
}

void Loop::flushKeys(bool flush) {
  while (std::optional<Key> k = decoder_.Next(flush)) pending_.push_back(std::move(*k));
}

void Loop::fireTimers() {
  const Clock::time_point now = Clock::now();
  while (!timers_.empty() && timers_.begin()->first <= now) {
    pending_.push_back(std::move(timers_.begin()->second));
    timers_.erase(timers_.begin());
  }
}

// Reads one byte at most, so that the keys after the one that ends the
// program are left unread for whoever reads next.
errors::Result<void> Loop::readByte() {
  char c = 0;
  bool eof = false;
  if (std::istream* s = in_.stream()) {
    const auto ch = s->rdbuf() ? s->rdbuf()->sbumpc() : std::char_traits<char>::eof();
    if (ch == std::char_traits<char>::eof()) {
      eof = true;
    } else {
      c = std::char_traits<char>::to_char_type(ch);
    }
  } else {
    const ssize_t n = ::read(in_.fd(), &c, 1);
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) return {};
      return errors::Unexpected(osError("read input", errno));
    }
    eof = n == 0;
  }
  if (eof) {
    flushKeys(true);
    inputEnded_ = true;
    return {};
  }
  decoder_.Push(std::string_view(&c, 1));
  escapeDeadline_ = Clock::now() + kEscapeWait;
  flushKeys(false);
  return {};
}

errors::Result<void> Loop::wait() {
  const bool readInput = !in_.None() && !inputEnded_;
  const bool streamInput = readInput && in_.stream() != nullptr;
  const bool escapeWaiting = !decoder_.Empty() && !decoder_.InPaste();

  std::optional<Clock::time_point> next;
  if (!timers_.empty()) next = timers_.begin()->first;
  if (escapeWaiting && (!next || escapeDeadline_ < *next)) next = escapeDeadline_;
  int timeout = -1;
  if (streamInput) {
    timeout = 0;
  } else if (next) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(*next - Clock::now()).count();
    timeout = left < 0 ? 0 : static_cast<int>(std::min<long long>(left, 60'000));
  }

  pollfd fds[3];
  nfds_t n = 0;
  fds[n++] = {mailbox_->fd(), POLLIN, 0};
  const int resizeAt = resize_ && resize_->fd() >= 0 ? static_cast<int>(n) : -1;
  if (resizeAt >= 0) fds[n++] = {resize_->fd(), POLLIN, 0};
  const int inputAt = readInput && !streamInput ? static_cast<int>(n) : -1;
  if (inputAt >= 0) fds[n++] = {in_.fd(), POLLIN, 0};

  if (::poll(fds, n, timeout) < 0) {
    if (errno == EINTR) return {};
    return errors::Unexpected(osError("poll", errno));
  }
  if (fds[0].revents != 0) {
    for (Msg& m : mailbox_->Take()) pending_.push_back(std::move(m));
  }
  if (resizeAt >= 0 && fds[resizeAt].revents != 0) {
    resize_->Drain();
    if (std::optional<WindowSize> size = GetWindowSize(out_.fd())) {
      renderer_.SetSize(size->width, size->height);
      pending_.push_back(WindowSizeMsg{size->width, size->height});
    }
  }
  fireTimers();
  if (streamInput || (inputAt >= 0 && fds[inputAt].revents != 0)) {
    if (auto r = readByte(); !r) return r;
  }
  if (!decoder_.Empty() && !decoder_.InPaste() && Clock::now() >= escapeDeadline_) flushKeys(true);
  return {};
}

errors::Result<void> Loop::Run() {
  if (auto r = start(); !r) return r;
  dispatch(model_.Init());
  for (;;) {
    if (ctx_.Cancelled()) return errors::Unexpected(ErrProgramKilled);
    handlePending();
    if (quit_) {
      const std::string view = model_.View();
      auto finish = [&] { return renderer_.Finish(view); };
      auto r = sink_ ? sink_->End(finish) : finish();
      restore();
      return r;
    }
    if (inputEnded_) return errors::Unexpected(ErrInputEnded);
    // Only an update changes the view; the loop also wakes for the bytes
    // of an unfinished key and for timers that deliver nothing yet.
    if (changed_) {
      if (auto r = renderer_.Draw(model_.View()); !r) return r;
      changed_ = false;
    }
    if (auto r = wait(); !r) return r;
  }
}

}  // namespace

errors::Result<void> Run(const context::Context& ctx, Model& model, Output out, Input in) {
  if (ctx.Cancelled()) return errors::Unexpected(ErrProgramKilled);
  auto mailbox = Mailbox::Create();
  if (!mailbox) return errors::Unexpected(mailbox.error());
  // Cancellation wakes the loop at once, whatever it waits for.
  std::stop_callback onCancel(ctx.Done(), [m = *mailbox] { m->Wake(); });
  Loop loop(ctx, model, std::move(out), std::move(in), *mailbox);
  return loop.Run();
}

}  // namespace zelctl::platform::term

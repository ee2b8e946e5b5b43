#include "platform/term/program.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <deque>
#include <istream>
#include <map>
#include <mutex>
#include <optional>
#include <stop_token>
#include <utility>

#include "platform/shutdown/cleanup.hpp"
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

// The signals a running program learns of through a pipe that its loop
// polls, each leaving a byte of its own: SIGWINCH (a new window size),
// SIGTSTP (Ctrl+Z where the terminal makes it a signal, or kill -TSTP) and
// SIGCONT (continued after any stop, kill -STOP and fg among them). None of
// them ends the process. The handlers are installed while at least one
// program holds a terminal; a SIGTSTP that was ignored is left ignored.
struct TerminalSignals {
  std::mutex mu;  // also held while the process stops itself
  int users = 0;
  int fds[2] = {-1, -1};
  bool stopTaken = false;
  struct sigaction previousWinch {};
  struct sigaction previousStop {};
  struct sigaction previousContinue {};
};
TerminalSignals gSignals;

constexpr char kResized = 'r';
constexpr char kStopAsked = 't';
constexpr char kContinued = 'c';

void onTerminalSignal(int sig) {
  const int saved = errno;
  const char c = sig == SIGTSTP ? kStopAsked : sig == SIGCONT ? kContinued : kResized;
  [[maybe_unused]] ssize_t n = ::write(gSignals.fds[1], &c, 1);
  errno = saved;
}

// What arrived since the last look.
struct SignalNews {
  bool resized = false;
  bool stopAsked = false;
  bool continued = false;
};

class SignalWatch {
 public:
  SignalWatch() {
    std::lock_guard lock(gSignals.mu);
    if (gSignals.fds[0] < 0 && ::pipe2(gSignals.fds, O_CLOEXEC | O_NONBLOCK) != 0) return;
    if (gSignals.users++ == 0) {
      struct sigaction sa {};
      sa.sa_handler = onTerminalSignal;
      sigemptyset(&sa.sa_mask);
      sa.sa_flags = SA_RESTART;
      ::sigaction(SIGWINCH, &sa, &gSignals.previousWinch);
      ::sigaction(SIGCONT, &sa, &gSignals.previousContinue);
      struct sigaction current {};
      ::sigaction(SIGTSTP, nullptr, &current);
      gSignals.stopTaken = current.sa_handler != SIG_IGN;
      if (gSignals.stopTaken) ::sigaction(SIGTSTP, &sa, &gSignals.previousStop);
    }
    active_ = true;
  }
  ~SignalWatch() {
    if (!active_) return;
    std::lock_guard lock(gSignals.mu);
    if (--gSignals.users > 0) return;
    ::sigaction(SIGWINCH, &gSignals.previousWinch, nullptr);
    ::sigaction(SIGCONT, &gSignals.previousContinue, nullptr);
    if (gSignals.stopTaken) ::sigaction(SIGTSTP, &gSignals.previousStop, nullptr);
  }
  SignalWatch(const SignalWatch&) = delete;
  SignalWatch& operator=(const SignalWatch&) = delete;

  int fd() const { return active_ ? gSignals.fds[0] : -1; }
  SignalNews Drain() const {
    SignalNews news;
    char buf[64];
    for (ssize_t n; (n = ::read(gSignals.fds[0], buf, sizeof buf)) > 0;) {
      for (ssize_t i = 0; i < n; ++i) {
        news.resized |= buf[i] == kResized;
        news.stopAsked |= buf[i] == kStopAsked;
        news.continued |= buf[i] == kContinued;
      }
    }
    return news;
  }

  // Stops the process as SIGTSTP does by default, and returns once it is
  // continued, or at once where a stop is not allowed (an orphaned process
  // group). The signal goes to this thread, so that the stop has taken
  // effect before the call returns.
  static void StopProcess() {
    std::lock_guard lock(gSignals.mu);
    struct sigaction byDefault {};
    byDefault.sa_handler = SIG_DFL;
    sigemptyset(&byDefault.sa_mask);
    struct sigaction ours {};
    ::sigaction(SIGTSTP, &byDefault, &ours);
    ::raise(SIGTSTP);
    ::sigaction(SIGTSTP, &ours, nullptr);
  }

 private:
  bool active_ = false;
};

// The terminal modes a program sets, as the bytes that undo them.
constexpr std::string_view kShowCursor = "\x1b[?25h";
constexpr std::string_view kPasteOffShowCursor = "\x1b[?2004l\x1b[?25h";

// Whether two settings agree in every mode and control character.
bool sameModes(const termios& a, const termios& b) {
  return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag && a.c_lflag == b.c_lflag &&
         std::memcmp(a.c_cc, b.c_cc, sizeof a.c_cc) == 0;
}

// Writes bytes unless the terminal would make the write wait (output
// stopped with Ctrl+S): the deadly signal's clean-up must not hang.
void writeIfReady(int fd, std::string_view bytes) {
  pollfd p{fd, POLLOUT, 0};
  if (::poll(&p, 1, 0) == 1 && (p.revents & POLLOUT) != 0) {
    [[maybe_unused]] ssize_t n = ::write(fd, bytes.data(), bytes.size());
  }
}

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
  errors::Result<void> takeTerminal();
  void releaseTerminal();
  void undoModes();
  errors::Result<void> suspend();
  errors::Result<void> resume(bool afterStop);
  void readSize();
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
  // The input terminal's own settings and the program's (raw input); set
  // in start, before cleanup_ exists, and only read afterwards.
  std::optional<termios> savedTermios_;
  termios rawTermios_{};
  bool pasteWanted_ = false;  // bracketed paste, for a terminal both read and drawn on
  bool modesHeld_ = false;    // the terminal is in the program's modes
  bool restored_ = false;
  // Set by a deadly signal's clean-up, which has put the terminal back.
  std::atomic<bool> undone_{false};
  std::optional<SignalWatch> signals_;
  std::optional<SinkScope> sink_;  // others' lines go above the view
  // Declared last, so that it goes first: undoModes reads the members above.
  std::optional<shutdown::Cleanup> cleanup_;

  std::deque<Msg> pending_;
  std::multimap<Clock::time_point, Msg> timers_;
  KeyDecoder decoder_;
  Clock::time_point escapeDeadline_{};
  bool inputEnded_ = false;
  std::optional<errors::Error> failed_;  // a command that could not start: the program fails with it
  bool quit_ = false;
  bool changed_ = true;  // the view may differ from the one drawn last
};

errors::Result<void> Loop::start() {
  if (in_.IsTerminal()) {
    termios saved{};
    if (::tcgetattr(in_.fd(), &saved) != 0) return errors::Unexpected(osError("cannot read the terminal settings", errno));
    rawTermios_ = saved;
    ::cfmakeraw(&rawTermios_);
    rawTermios_.c_cc[VMIN] = 1;
    rawTermios_.c_cc[VTIME] = 0;
    savedTermios_ = saved;
  }
  pasteWanted_ = outTerminal_ && savedTermios_;
  if (outTerminal_ || savedTermios_) {
    // From here on a deadly signal puts the terminal back before it ends
    // the process.
    cleanup_.emplace([this] { undoModes(); });
    signals_.emplace();
  }
  if (outTerminal_) readSize();
  if (auto r = takeTerminal(); !r) return r;
  if (outTerminal_) sink_.emplace(out_.fd(), renderer_);
  return {};
}

// Puts the terminal back as it was: every way out of Run passes here.
void Loop::restore() {
  if (restored_) return;
  restored_ = true;
  mailbox_->Close();
  sink_.reset();
  releaseTerminal();
  const bool stopAsked = signals_ && signals_->Drain().stopAsked;
  signals_.reset();
  cleanup_.reset();
  // A Ctrl+Z that came as the program ended stops the process all the same.
  if (stopAsked) SignalWatch::StopProcess();
}

// Puts the terminal into the program's modes: raw input, the cursor
// hidden, pasted text marked. The settings come first: a background job
// that changes them is stopped (SIGTTOU) before it draws anything, until
// it is brought to the foreground.
errors::Result<void> Loop::takeTerminal() {
  // TCSANOW: keys typed ahead stay in the queue for us.
  if (savedTermios_ && ::tcsetattr(in_.fd(), TCSANOW, &rawTermios_) != 0) {
    return errors::Unexpected(osError("cannot put the terminal into raw mode", errno));
  }
  modesHeld_ = true;
  if (auto r = renderer_.Start(); !r) return r;
  if (pasteWanted_) {
    if (auto r = out_.Write("\x1b[?2004h"); !r) return r;
  }
  // A deadly signal's clean-up that ran before the modes above were set
  // did not undo them: the process ends in a moment, as the shell expects.
  if (undone_.load()) undoModes();
  return {};
}

// Gives the terminal back as the shell expects it; the view stays.
void Loop::releaseTerminal() {
  if (!modesHeld_) return;
  modesHeld_ = false;
  // Giving the terminal back goes on past a terminal that takes no output.
  if (pasteWanted_) (void)out_.Write("\x1b[?2004l");
  (void)renderer_.Stop();
  if (savedTermios_) ::tcsetattr(in_.fd(), TCSANOW, &*savedTermios_);
}

// The clean-up of a deadly signal, on the signal thread while the loop may
// be drawing: only the settings and one write of fixed bytes.
void Loop::undoModes() {
  undone_.store(true);
  if (savedTermios_) ::tcsetattr(in_.fd(), TCSANOW, &*savedTermios_);
  if (outTerminal_) writeIfReady(out_.fd(), pasteWanted_ ? kPasteOffShowCursor : kShowCursor);
}

// Ctrl+Z: the terminal goes back to the shell, the process stops, and once
// it is continued the program takes the terminal back.
errors::Result<void> Loop::suspend() {
  releaseTerminal();
  SignalWatch::StopProcess();
  (void)signals_->Drain();  // the SIGCONT that continued it
  return resume(true);
}

// After a stop the shell has written below the view and, at a question,
// put its own settings back (kill -STOP leaves the program no say before
// it stops): then the view is drawn afresh where the cursor stands. A
// SIGCONT that stopped nothing leaves the settings as they were and the
// view is drawn again in place. The window may have changed meanwhile.
errors::Result<void> Loop::resume(bool afterStop) {
  bool afresh = afterStop;
  if (!afresh && savedTermios_) {
    termios now{};
    afresh = ::tcgetattr(in_.fd(), &now) == 0 && !sameModes(now, rawTermios_);
  }
  if (auto r = takeTerminal(); !r) return r;
  if (afresh) renderer_.Forget();
  readSize();
  changed_ = true;
  return {};
}

void Loop::readSize() {
  if (std::optional<WindowSize> size = GetWindowSize(out_.fd())) {
    renderer_.SetSize(size->width, size->height);
    pending_.push_back(WindowSizeMsg{size->width, size->height});
  }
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
      if (auto started = shutdown::RunDetached([mailbox = mailbox_, fn = n->fn] { mailbox->Post(fn()); });
          !started && !failed_) {
        failed_ = started.error();
      }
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
  const int signalsAt = signals_ && signals_->fd() >= 0 ? static_cast<int>(n) : -1;
  if (signalsAt >= 0) fds[n++] = {signals_->fd(), POLLIN, 0};
  const int inputAt = readInput && !streamInput ? static_cast<int>(n) : -1;
  if (inputAt >= 0) fds[n++] = {in_.fd(), POLLIN, 0};

  if (::poll(fds, n, timeout) < 0) {
    if (errno == EINTR) return {};
    return errors::Unexpected(osError("poll", errno));
  }
  if (fds[0].revents != 0) {
    for (Msg& m : mailbox_->Take()) pending_.push_back(std::move(m));
  }
  if (signalsAt >= 0 && fds[signalsAt].revents != 0) {
    const SignalNews news = signals_->Drain();
    if (news.stopAsked) {
      if (auto r = suspend(); !r) return r;
    } else if (news.continued) {
      if (auto r = resume(false); !r) return r;
    } else if (news.resized && outTerminal_) {
      readSize();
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
    if (failed_) return errors::Unexpected(*failed_);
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

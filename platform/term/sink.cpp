#include "platform/term/sink.hpp"

#include <unistd.h>

#include <iostream>
#include <map>
#include <mutex>
#include <streambuf>
#include <string>
#include <thread>
#include <vector>

#include "platform/term/io.hpp"
#include "platform/term/renderer.hpp"

namespace zelctl::platform::term {

namespace {

// An unfinished line longer than this is printed as it is: a child that
// draws a progress bar without line breaks is not held back for ever.
constexpr std::size_t kLongestHeld = 4096;

struct Claim {
  int fd;
  Renderer* renderer;
  // The start of an unfinished line, by the thread that wrote it: the log
  // writes whole records, but a child's output arrives in pieces, and the
  // pieces of one writer must not take in another's lines.
  std::map<std::thread::id, std::string> held;
};

// Writers run on any thread, also after main has returned (an action left
// running after a cancellation), so the registry is never destroyed.
struct Registry {
  std::mutex mu;
  std::vector<Claim> claims;

  Claim* find(int fd) {
    for (auto it = claims.rbegin(); it != claims.rend(); ++it) {
      if (it->fd == fd) return &*it;
    }
    return nullptr;
  }
};

Registry& registry() {
  static Registry* r = new Registry;
  return *r;
}

class StderrBuf : public std::streambuf {
 protected:
  int_type overflow(int_type ch) override {
    if (traits_type::eq_int_type(ch, traits_type::eof())) return traits_type::not_eof(ch);
    const char c = traits_type::to_char_type(ch);
    return SinkWrite(STDERR_FILENO, std::string_view(&c, 1)) ? ch : traits_type::eof();
  }
  std::streamsize xsputn(const char* s, std::streamsize n) override {
    return SinkWrite(STDERR_FILENO, std::string_view(s, static_cast<std::size_t>(n))) ? n : 0;
  }
};

}  // namespace

errors::Result<void> SinkWrite(int fd, std::string_view bytes) {
  Registry& r = registry();
  // Held while writing, so that nothing written directly lands inside a
  // frame that a program starts or ends meanwhile.
  std::lock_guard lock(r.mu);
  Claim* claim = r.find(fd);
  if (claim == nullptr) return Output::Fd(fd).Write(bytes);
  std::string& held = claim->held[std::this_thread::get_id()];
  held.append(bytes);
  const std::size_t nl = held.rfind('\n');
  std::string lines;
  if (nl != std::string::npos) {
    lines = held.substr(0, nl + 1);
    held.erase(0, nl + 1);
  } else if (held.size() > kLongestHeld) {
    lines = std::exchange(held, {}) + "\n";
  }
  if (held.empty()) claim->held.erase(std::this_thread::get_id());
  if (lines.empty()) return {};
  return claim->renderer->PrintAbove(lines);
}

std::ostream& SinkStream(std::ostream& out) {
  if (&out != &std::cerr && &out != &std::clog) return out;
  // Never destroyed, for the same reason as the registry.
  static std::ostream* stream = new std::ostream(new StderrBuf);
  return *stream;
}

SinkScope::SinkScope(int fd, Renderer& renderer) : fd_(fd), renderer_(renderer) {
  Registry& r = registry();
  std::lock_guard lock(r.mu);
  r.claims.push_back(Claim{fd, &renderer, {}});
}

// A destructor has nobody to tell; End's own callers see its failure.
SinkScope::~SinkScope() { (void)End(); }

errors::Result<void> SinkScope::End(const std::function<errors::Result<void>()>& last) {
  if (ended_) return {};
  ended_ = true;
  Registry& r = registry();
  std::lock_guard lock(r.mu);
  errors::Result<void> result;
  for (auto it = r.claims.rbegin(); it != r.claims.rend(); ++it) {
    if (it->fd != fd_ || it->renderer != &renderer_) continue;
    std::string rest;
    for (const auto& [thread, held] : it->held) rest += held + "\n";
    if (!rest.empty()) result = renderer_.PrintAbove(rest);
    r.claims.erase(std::next(it).base());
    break;
  }
  if (last) {
    auto drawn = last();
    if (result) result = drawn;
  }
  return result;
}

}  // namespace zelctl::platform::term

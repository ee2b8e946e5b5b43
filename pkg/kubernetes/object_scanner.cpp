#include "pkg/kubernetes/object_scanner.hpp"

#include <string>

#include <fmt/format.h>

namespace zelctl::kubernetes {

namespace {

errors::Result<void> handle(const context::Context& ctx, std::string& document, const ObjectScanner::Function& fn) {
  auto object = platform::kube::DecodeObject(document);
  if (!object) {
    return errors::Unexpected(errors::Errorf(object.error(), "error unmarshalling  : {}", object.error().Text()));
  }
  document.clear();
  if (auto applied = fn(ctx, *object); !applied) {
    return errors::Unexpected(errors::Errorf(applied.error(), "error applying object {} {}: {}", object->GetKind(),
                                             object->GetName(), applied.error().Text()));
  }
  return {};
}

}  // namespace

errors::Result<void> ObjectScanner::ForEach(const context::Context& ctx, const Function& fn) {
  std::string document;
  std::string line;
  std::size_t lineNumber = 0;
  bool lineOpen = false;  // bytes of a line without its line feed yet

  // One complete line: a separator ends the document, anything else joins it.
  auto endLine = [&]() -> errors::Result<void> {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line == "---") {
      if (auto r = handle(ctx, document, fn); !r) return r;
    } else {
      document += line;
      document += '\n';
    }
    line.clear();
    lineOpen = false;
    return {};
  };

  // What the stream has at hand is handled before waiting for more, so a
  // document is applied as soon as its separator line has arrived.
  char buffer[16 * 1024];
  for (;;) {
    std::streamsize got = reader_.readsome(buffer, sizeof buffer);
    if (reader_.bad()) return errors::Unexpected("error reading manifest: read failed");
    if (got == 0) {
      int c = reader_.get();
      if (reader_.bad()) return errors::Unexpected("error reading manifest: read failed");
      if (c == std::char_traits<char>::eof()) break;
      buffer[0] = static_cast<char>(c);
      got = 1;
    }
    for (std::streamsize i = 0; i < got; ++i) {
      if (!lineOpen) {
        if (auto err = ctx.Err()) return errors::Unexpected(*err);
        lineOpen = true;
        ++lineNumber;
      }
      if (buffer[i] == '\n') {
        if (auto r = endLine(); !r) return r;
        continue;
      }
      line += buffer[i];
      // A carriage return before the line feed does not count.
      if (line.size() > kMaxLineLength + (line.back() == '\r' ? 1 : 0)) {
        return errors::Unexpected(
            fmt::format("error reading manifest: line {} is longer than {} bytes", lineNumber, kMaxLineLength));
      }
    }
  }
  if (lineOpen) {
    if (auto r = endLine(); !r) return r;
  }
  if (!document.empty()) return handle(ctx, document, fn);
  return {};
}

}  // namespace zelctl::kubernetes

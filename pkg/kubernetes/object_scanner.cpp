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

  char buffer[16 * 1024];
  for (;;) {
    reader_.read(buffer, sizeof buffer);
    std::size_t got = static_cast<std::size_t>(reader_.gcount());
    if (reader_.bad()) return errors::Unexpected("error reading manifest: read failed");
    for (std::size_t i = 0; i < got; ++i) {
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
    if (got < sizeof buffer) break;
  }
  if (lineOpen) {
    if (auto r = endLine(); !r) return r;
  }
  if (!document.empty()) return handle(ctx, document, fn);
  return {};
}

}  // namespace zelctl::kubernetes

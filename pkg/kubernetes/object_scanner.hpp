#pragma once

#include <cstddef>
#include <functional>
#include <istream>

#include "platform/context/context.hpp"
#include "platform/errors/errors.hpp"
#include "platform/kube/object.hpp"

namespace zelctl::kubernetes {

namespace errors = platform::errors;
namespace context = platform::context;

// The longest line a stream may hold, without its line feed.
inline constexpr std::size_t kMaxLineLength = 64 * 1024;

// Reads a stream of YAML documents separated by lines that are exactly
// "---" and hands each decoded object on, in order.
class ObjectScanner {
 public:
  using Function = std::function<errors::Result<void>(const context::Context&, const platform::kube::Object&)>;

  explicit ObjectScanner(std::istream& reader) : reader_(reader) {}

  // Calls fn with ctx and each object. Stops at, and returns, the first
  // failure:
  //   the context's error, checked before each line;
  //   "error reading manifest: line N is longer than 65536 bytes";
  //   "error reading manifest: read failed" when the stream breaks;
  //   "error unmarshalling KIND NAME: <cause>" (kind and name empty: the
  //     document was not decoded);
  //   "error applying object KIND NAME: <fn's error>".
  // A document that ends at a broken stream or a long line is not applied.
  errors::Result<void> ForEach(const context::Context& ctx, const Function& fn);

 private:
  std::istream& reader_;
};

}  // namespace zelctl::kubernetes

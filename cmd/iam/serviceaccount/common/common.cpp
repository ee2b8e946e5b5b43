#include "cmd/iam/serviceaccount/common/common.hpp"

#include <sstream>

#include "platform/fs/output_stream.hpp"
#include "platform/json/json.hpp"
#include "platform/term/io.hpp"
#include "platform/text/text.hpp"

namespace zelctl::cmd::iam::serviceaccount::common {

namespace errors = platform::errors;

namespace {

std::string shown(bool terminal, std::string_view value) {
  return terminal ? platform::text::Displayable(value) : std::string(value);
}

// Writes data to out and flushes it.
errors::Result<void> write(std::ostream& out, std::string_view data) {
  out.write(data.data(), static_cast<std::streamsize>(data.size()));
  return platform::fs::FlushStream(out, "standard output");
}

}  // namespace

ResultWriter::ResultWriter(std::ostream& out) : out_(out), terminal_(platform::term::Output(out).IsTerminal()) {}

std::string ResultWriter::Value(std::string_view value) const { return shown(terminal_, value); }

std::function<std::string(std::string_view)> ResultWriter::Values() const {
  return [terminal = terminal_](std::string_view value) { return shown(terminal, value); };
}

errors::Result<void> ResultWriter::Text(std::string_view text) {
  if (!terminal_) return write(out_, text);
  return write(out_, platform::text::Displayable(text, "\n"));
}

errors::Result<void> ResultWriter::JSON(std::string_view encoded) {
  if (!terminal_) return write(out_, encoded);
  return write(out_, platform::json::ForTerminal(encoded));
}

errors::Result<void> ResultWriter::JSONFrom(const std::function<errors::Result<void>(std::ostream&)>& write) {
  if (!terminal_) return write(out_);
  std::ostringstream held;
  if (auto written = write(held); !written) return written;
  // Nothing held (the interactive table draws elsewhere): nothing to write.
  if (held.view().empty()) return {};
  return JSON(held.view());
}

}  // namespace zelctl::cmd::iam::serviceaccount::common

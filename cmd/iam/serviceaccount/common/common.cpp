/*
 * Writes command results to a stream or to an output file, and changes them for display only when
 * the target is a terminal. The constructors settle the target and the terminal flag once; Text
 * and JSON then pass their data through the private write, and JSONFrom does so when it has to
 * hold the output first.
 */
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

}  // namespace

ResultWriter::ResultWriter(std::ostream& out) : out_(&out), terminal_(platform::term::Output(out).IsTerminal()) {}

// out_ is not set here, and JSONFrom tells a file from a stream by that.
ResultWriter::ResultWriter(platform::fs::OutputFile& file) : file_(&file), terminal_(file.IsTerminal()) {}

// Writes data, flushed, to standard output, or as the file's whole content.
errors::Result<void> ResultWriter::write(std::string_view data) {
  if (file_ != nullptr) return file_->Replace(data);
  out_->write(data.data(), static_cast<std::streamsize>(data.size()));
  return platform::fs::FlushStream(*out_, "standard output");
}

std::string ResultWriter::Value(std::string_view value) const { return shown(terminal_, value); }

std::function<std::string(std::string_view)> ResultWriter::Values() const {
  // Captures a copy of the flag and not this, so the function may outlive the writer.
  return [terminal = terminal_](std::string_view value) { return shown(terminal, value); };
}

errors::Result<void> ResultWriter::Text(std::string_view text) {
  if (!terminal_) return write(text);
  return write(platform::text::Displayable(text, "\n"));
}

errors::Result<void> ResultWriter::JSON(std::string_view encoded) {
  if (!terminal_) return write(encoded);
  return write(platform::json::ForTerminal(encoded));
}

errors::Result<void> ResultWriter::JSONFrom(const std::function<errors::Result<void>(std::ostream&)>& write) {
  // The parameter hides the member of the same name, so write here is the caller's function. Only
  // a plain stream can be written piece by piece: a file is replaced as a whole, and a terminal
  // needs the complete JSON.
  if (!terminal_ && out_ != nullptr) return write(*out_);
  std::ostringstream held;
  // On failure the held part is dropped, so no partial result is written.
  if (auto written = write(held); !written) return written;
  // Nothing held (the interactive table draws elsewhere): nothing to write.
  if (held.view().empty()) return {};
  return JSON(held.view());
}

}  // namespace zelctl::cmd::iam::serviceaccount::common

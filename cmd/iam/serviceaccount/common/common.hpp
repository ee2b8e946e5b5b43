#pragma once

#include <functional>
#include <ostream>
#include <string>
#include <string_view>

#include "platform/errors/errors.hpp"
#include "platform/fs/output_file.hpp"

// How every `iam service-accounts` command prints.
namespace zelctl::cmd::iam::serviceaccount::common {

// A command's result on its output stream, and the one place that asks
// whether that stream is a terminal: once, when the writer is made. Results
// carry names and texts that any member of the tenant, or the server,
// chose. On a terminal none of them may act as a control, nor draw a line
// of its own in a text result; to a file or a pipe every byte is written
// as given.
class ResultWriter {
 public:
  explicit ResultWriter(std::ostream& out);
  // Over a file named by the command (--output-file), written whole with
  // Replace; a terminal named so (/dev/tty) is shown to as any terminal.
  explicit ResultWriter(platform::fs::OutputFile& file);

  // A value from elsewhere (a name, a scope, a token) as a text result
  // shows it: on a terminal its controls, line feeds and tabs included, its
  // bidirectional overrides and its invalid UTF-8 as U+FFFD
  // (platform::text::Displayable), so that it stays on its own line.
  std::string Value(std::string_view value) const;
  // Value, for the formatters that place the values themselves
  // (handler::Options::ShowValue).
  std::function<std::string(std::string_view)> Values() const;

  // A text result whose values went through Value: on a terminal any
  // control still in it shows as U+FFFD, its line feeds excepted.
  platform::errors::Result<void> Text(std::string_view text);
  // Encoded JSON: on a terminal U+0080-U+009F and the bidirectional
  // controls escaped (platform::json::ForTerminal), the same value.
  platform::errors::Result<void> JSON(std::string_view encoded);
  // A JSON result that write puts on a stream of its own choosing: out
  // itself elsewhere; on a terminal held, then written as JSON.
  platform::errors::Result<void> JSONFrom(const std::function<platform::errors::Result<void>(std::ostream&)>& write);

 private:
  platform::errors::Result<void> write(std::string_view data);

  std::ostream* out_ = nullptr;               // standard output, or
  platform::fs::OutputFile* file_ = nullptr;  // the file named
  bool terminal_;
};

}  // namespace zelctl::cmd::iam::serviceaccount::common

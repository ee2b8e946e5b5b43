#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "platform/errors/errors.hpp"

// Zip archives read from memory, over libzip, which is opened on first use
// (platform/dl) so programs that read none never load it.
namespace zelctl::platform::zip {

// An archive held in memory. Used from one thread at a time.
class Reader {
 public:
  // Reads the archive's directory from data, which the reader keeps. Fails
  // with "zip: not a valid zip file" when data is no zip archive, and with
  // "zip: <libzip's reason>" when its structure is inconsistent.
  static errors::Result<Reader> Open(std::string data);

  // The content of the entry whose name is exactly name, uncompressed and
  // checked against its CRC-32, if it holds at most maxBytes. Fails with
  // "open NAME: file does not exist" when there is none, with "read NAME:
  // file larger than the limit of 256 MiB" (the limit as text::FormatSize
  // names it) when its declared size or its content passes maxBytes, and
  // with "read NAME: <libzip's reason>" when it cannot be read ("read NAME:
  // CRC error" for damaged content). At most maxBytes are held, however
  // far the entry would inflate.
  errors::Result<std::string> ReadFile(std::string_view name, std::size_t maxBytes) const;

 private:
  struct State;
  explicit Reader(std::shared_ptr<State> state) : state_(std::move(state)) {}
  std::shared_ptr<State> state_;
};

}  // namespace zelctl::platform::zip

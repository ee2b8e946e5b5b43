#include "cmd/iam/serviceaccount/common/common.hpp"

#include "platform/fs/output_stream.hpp"

namespace zelctl::cmd::iam::serviceaccount::common {

platform::errors::Result<void> Write(std::ostream& out, std::string_view data) {
  out.write(data.data(), static_cast<std::streamsize>(data.size()));
  return platform::fs::FlushStream(out, "standard output");
}

}  // namespace zelctl::cmd::iam::serviceaccount::common

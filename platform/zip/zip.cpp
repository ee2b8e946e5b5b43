#include "platform/zip/zip.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "platform/text/text.hpp"
#include "platform/zip/libzip_api.hpp"

namespace zelctl::platform::zip {

// The bytes outlive the archive that reads them.
struct Reader::State {
  const LibzipApi* api = nullptr;
  std::string data;
  zip_t* archive = nullptr;

  ~State() {
    if (archive != nullptr) api->zip_discard(archive);
  }
};

namespace {

std::string reason(const LibzipApi& api, zip_error_t* err) {
  if (api.zip_error_code_zip(err) == ZIP_ER_NOZIP) return "not a valid zip file";
  return api.zip_error_strerror(err);
}

}  // namespace

errors::Result<Reader> Reader::Open(std::string data) {
  // libzip takes no bytes for an archive without entries; it lacks even the
  // end record that every archive has.
  if (data.empty()) return errors::Unexpected("zip: not a valid zip file");
  auto loaded = Libzip();
  if (!loaded) return errors::Unexpected(loaded.error());
  const LibzipApi& api = **loaded;

  auto state = std::make_shared<State>();
  state->api = &api;
  state->data = std::move(data);

  zip_error_t err;
  api.zip_error_init(&err);
  zip_source_t* source = api.zip_source_buffer_create(state->data.data(), state->data.size(), 0, &err);
  if (source != nullptr) {
    state->archive = api.zip_open_from_source(source, ZIP_RDONLY | ZIP_CHECKCONS, &err);
    // On success the archive owns the source; on failure it is still ours.
    if (state->archive == nullptr) api.zip_source_free(source);
  }
  if (state->archive == nullptr) {
    std::string text = "zip: " + reason(api, &err);
    api.zip_error_fini(&err);
    return errors::Unexpected(std::move(text));
  }
  api.zip_error_fini(&err);
  return Reader(std::move(state));
}

errors::Result<std::string> Reader::ReadFile(std::string_view name, std::size_t maxBytes) const {
  const LibzipApi& api = *state_->api;
  const std::string wanted(name);
  zip_int64_t index = api.zip_name_locate(state_->archive, wanted.c_str(), 0);
  if (index < 0) return errors::Unexpected(fmt::format("open {}: file does not exist", name));
  const auto tooLarge = [&] {
    return errors::Unexpected(
        fmt::format("read {}: file larger than the limit of {}", name, text::FormatSize(maxBytes)));
  };
  // An entry that says it is too large is refused before it is inflated;
  // one that says less than it holds is stopped by the count below.
  zip_stat_t stat;
  std::size_t declared = 0;
  if (api.zip_stat_index(state_->archive, static_cast<zip_uint64_t>(index), 0, &stat) == 0 &&
      (stat.valid & ZIP_STAT_SIZE) != 0) {
    if (stat.size > maxBytes) return tooLarge();
    declared = static_cast<std::size_t>(stat.size);
  }
  zip_file_t* file = api.zip_fopen_index(state_->archive, static_cast<zip_uint64_t>(index), 0);
  if (file == nullptr) {
    return errors::Unexpected(fmt::format("read {}: {}", name, reason(api, api.zip_get_error(state_->archive))));
  }
  // Read to the end rather than trusting the size the directory claims, but
  // never a byte more than one past the limit.
  std::string content;
  content.reserve(declared);
  char buf[64 * 1024];
  for (;;) {
    const std::size_t left = maxBytes - content.size();
    const std::size_t want = left < sizeof buf ? left + 1 : sizeof buf;
    zip_int64_t n = api.zip_fread(file, buf, want);
    if (n < 0) {
      std::string text = fmt::format("read {}: {}", name, reason(api, api.zip_file_get_error(file)));
      api.zip_fclose(file);
      return errors::Unexpected(std::move(text));
    }
    if (n == 0) break;
    const auto got = static_cast<std::size_t>(n);
    if (got > maxBytes - content.size()) {
      api.zip_fclose(file);
      return tooLarge();
    }
    // Grown by doubling, but never to more than the limit.
    if (content.size() + got > content.capacity()) {
      content.reserve(std::min(maxBytes, std::max(2 * content.capacity(), content.size() + got)));
    }
    content.append(buf, got);
  }
  if (int rc = api.zip_fclose(file); rc != 0) {
    // The libzip error code of a failure found only at the end.
    zip_error_t err;
    api.zip_error_init_with_code(&err, rc);
    std::string text = fmt::format("read {}: {}", name, reason(api, &err));
    api.zip_error_fini(&err);
    return errors::Unexpected(std::move(text));
  }
  return content;
}

}  // namespace zelctl::platform::zip

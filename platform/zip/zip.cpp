#include "platform/zip/zip.hpp"

#include <fmt/format.h>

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

errors::Result<std::string> Reader::ReadFile(std::string_view name) const {
  const LibzipApi& api = *state_->api;
  const std::string wanted(name);
  zip_int64_t index = api.zip_name_locate(state_->archive, wanted.c_str(), 0);
  if (index < 0) return errors::Unexpected(fmt::format("open {}: file does not exist", name));
  zip_file_t* file = api.zip_fopen_index(state_->archive, static_cast<zip_uint64_t>(index), 0);
  if (file == nullptr) {
    return errors::Unexpected(fmt::format("read {}: {}", name, reason(api, api.zip_get_error(state_->archive))));
  }
  // Read to the end rather than trusting the size the directory claims.
  std::string content;
  char buf[64 * 1024];
  for (;;) {
    zip_int64_t n = api.zip_fread(file, buf, sizeof buf);
    if (n < 0) {
      std::string text = fmt::format("read {}: {}", name, reason(api, api.zip_file_get_error(file)));
      api.zip_fclose(file);
      return errors::Unexpected(std::move(text));
    }
    if (n == 0) break;
    content.append(buf, static_cast<std::size_t>(n));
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

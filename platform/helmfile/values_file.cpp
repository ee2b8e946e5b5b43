#include "platform/helmfile/values_file.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdlib>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "platform/crypto/random.hpp"
#include "platform/fs/fs.hpp"
#include "platform/text/text.hpp"

namespace zelctl::platform::helmfile {
namespace {

std::string quoted(const std::string& s) {
  return nlohmann::json(s).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string number(const yaml::Value& v) {
  double d = v.AsFloat();
  if (std::isnan(d)) return ".nan";
  if (std::isinf(d)) return d > 0 ? ".inf" : "-.inf";
  std::string s = fmt::format("{}", d);
  // Keep it a float when read back.
  if (s.find_first_of(".e") == std::string::npos) s += ".0";
  return s;
}

void write(const yaml::Value& v, std::string& out) {
  switch (v.kind()) {
    case yaml::Kind::Null: out += "null"; return;
    case yaml::Kind::Bool: out += v.AsBool() ? "true" : "false"; return;
    case yaml::Kind::Int: out += std::to_string(v.AsInt()); return;
    case yaml::Kind::Float: out += number(v); return;
    case yaml::Kind::String: out += quoted(v.AsString()); return;
    case yaml::Kind::Sequence: {
      out += '[';
      bool first = true;
      for (const auto& item : v.AsSequence()) {
        if (!first) out += ',';
        first = false;
        write(item, out);
      }
      out += ']';
      return;
    }
    case yaml::Kind::Record:
    case yaml::Kind::Map: {
      out += '{';
      bool first = true;
      auto member = [&](const std::string& key, const yaml::Value& value) {
        if (!first) out += ',';
        first = false;
        out += quoted(key);
        out += ':';
        write(value, out);
      };
      if (v.IsMap()) {
        for (const auto& [key, value] : v.AsMap()) member(key, value);
      } else {
        for (const auto& [key, value] : v.AsRecord()) member(key, value);
      }
      out += '}';
      return;
    }
  }
}

}  // namespace

std::string ValuesText(const yaml::Value& values) {
  std::string out;
  write(values, out);
  out += '\n';
  return out;
}

errors::Result<TempValuesFile> TempValuesFile::Create(std::string_view content) {
  std::string dir = platform::fs::TempDir();
  for (int attempt = 0; attempt < 16; ++attempt) {
    std::string path = fmt::format("{}/zelctl-values-{}.yaml", dir, platform::crypto::RandomHex(8));
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0 && errno == EEXIST) continue;
    if (fd < 0) return errors::Unexpected(text::PathError("open", path, errno));
    TempValuesFile file(path);
    std::size_t written = 0;
    while (written < content.size()) {
      ssize_t n = ::write(fd, content.data() + written, content.size() - written);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        int err = errno;
        ::close(fd);
        return errors::Unexpected(text::PathError("write", path, err));
      }
      written += static_cast<std::size_t>(n);
    }
    if (::close(fd) != 0) return errors::Unexpected(text::PathError("close", path, errno));
    return file;
  }
  return errors::Unexpected(fmt::format("failed to create a temporary values file in {}", dir));
}

TempValuesFile& TempValuesFile::operator=(TempValuesFile&& other) noexcept {
  if (this != &other) {
    if (!path_.empty()) ::unlink(path_.c_str());
    path_ = std::move(other.path_);
    other.path_.clear();
  }
  return *this;
}

TempValuesFile::~TempValuesFile() {
  if (!path_.empty()) ::unlink(path_.c_str());
}

}  // namespace zelctl::platform::helmfile

#include "platform/helmfile/values_file.hpp"

#include <cmath>
#include <cstdint>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "platform/crypto/random.hpp"
#include "platform/fs/fs.hpp"
#include "platform/fs/temporary_file.hpp"
#include "platform/text/text.hpp"
#include "platform/yaml/emit.hpp"

namespace zelctl::platform::helmfile {
namespace {

// A JSON string, with the characters JSON leaves as they are but strict
// YAML readers (helm's) refuse or take for line breaks escaped as well:
// DEL, the C1 controls (NEL among them), U+2028, U+2029, U+FEFF, U+FFFE
// and U+FFFF.
std::string quoted(const std::string& s) {
  const std::string json = nlohmann::json(s).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  std::string out;
  out.reserve(json.size());
  for (std::size_t i = 0; i < json.size();) {
    const text::DecodedRune r = text::DecodeRune(std::string_view(json).substr(i));
    const char32_t c = r.rune;
    if ((c >= 0x7F && c <= 0x9F) || c == 0x2028 || c == 0x2029 || c == 0xFEFF || c == 0xFFFE || c == 0xFFFF) {
      out += fmt::format("\\u{:04x}", static_cast<std::uint32_t>(c));
    } else {
      out.append(json, i, r.size);
    }
    i += r.size;
  }
  return out;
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
        // Readers take a key before its ":" only up to 1024 characters; a
        // long one is marked as a key by "?" first.
        if (key.size() > yaml::kMaxInlineKey) out += "? ";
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
  auto created = fs::TemporaryFile::Create(fs::TempDir(), "zelctl-values-", ".yaml", 0600,
                                           [] { return crypto::RandomHex(8); });
  if (!created) return errors::Unexpected(created.error());
  TempValuesFile file(std::move(created->path));
  if (auto written = fs::WriteAll(created->fd.Get(), content, file.Path()); !written) {
    return errors::Unexpected(written.error());
  }
  if (auto closed = created->fd.Close(file.Path()); !closed) return errors::Unexpected(closed.error());
  return file;
}

TempValuesFile& TempValuesFile::operator=(TempValuesFile&& other) noexcept {
  if (this != &other) {
    // As in the destructor: nobody to tell, and the end removes what is left.
    if (!path_.empty()) (void)fs::TemporaryFile::Remove(path_);
    path_ = std::move(other.path_);
    other.path_.clear();
  }
  return *this;
}

TempValuesFile::~TempValuesFile() {
  // Best effort: a file left behind is removed again at the end (Finish).
  if (!path_.empty()) (void)fs::TemporaryFile::Remove(path_);
}

}  // namespace zelctl::platform::helmfile

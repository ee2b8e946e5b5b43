#include "platform/config/config.hpp"

#include <cctype>
#include <cstdlib>

#include "platform/fs/fs.hpp"
#include "platform/text/text.hpp"

namespace zelctl::platform::config {
namespace {

bool validKey(std::string_view key) {
  if (key.empty() || std::isdigit(static_cast<unsigned char>(key.front()))) return false;
  for (char c : key) {
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_' && c != '.' && c != '-') return false;
  }
  return true;
}

std::optional<std::string> unescapeDouble(std::string_view body) {
  std::string out;
  for (size_t i = 0; i < body.size(); ++i) {
    char c = body[i];
    if (c != '\\') {
      out += c;
      continue;
    }
    if (++i == body.size()) return std::nullopt;
    switch (body[i]) {
      case 'n': out += '\n'; break;
      case 't': out += '\t'; break;
      case 'r': out += '\r'; break;
      case '"': out += '"'; break;
      case '\\': out += '\\'; break;
      case '$': out += '$'; break;
      default: out += '\\'; out += body[i];
    }
  }
  return out;
}

// The value part of a line, or nullopt when it is malformed.
std::optional<std::string> parseValue(std::string_view raw) {
  const std::string_view untrimmed = raw;
  raw = text::TrimSpace(raw);
  if (raw.empty()) return std::string();
  char q = raw.front();
  if (q == '\'' || q == '"') {
    // The closing quote is the first unescaped one; only a comment may follow.
    size_t end = std::string_view::npos;
    for (size_t i = 1; i < raw.size(); ++i) {
      if (q == '"' && raw[i] == '\\') {
        ++i;
        continue;
      }
      if (raw[i] == q) {
        end = i;
        break;
      }
    }
    if (end == std::string_view::npos) return std::nullopt;
    std::string_view rest = text::TrimSpace(raw.substr(end + 1));
    if (!rest.empty() && rest.front() != '#') return std::nullopt;
    std::string_view body = raw.substr(1, end - 1);
    if (q == '\'') return std::string(body);
    return unescapeDouble(body);
  }
  // A "#" starts a comment only after white space ("a#b" is a value), which
  // may be the blank after "=": "KEY= # note" is an empty value.
  for (size_t i = 1; i < untrimmed.size(); ++i) {
    if (untrimmed[i] == '#' && std::isspace(static_cast<unsigned char>(untrimmed[i - 1]))) {
      return std::string(text::TrimSpace(untrimmed.substr(0, i)));
    }
  }
  return std::string(raw);
}

}  // namespace

errors::Result<std::map<std::string, std::string>> ParseDotenv(std::string_view content) {
  std::map<std::string, std::string> values;
  // Editors on some systems start the file with a byte-order mark.
  if (content.starts_with("\xEF\xBB\xBF")) content.remove_prefix(3);
  size_t line_no = 0;
  while (!content.empty()) {
    size_t nl = content.find('\n');
    std::string_view line = content.substr(0, nl);
    content = nl == std::string_view::npos ? std::string_view() : content.substr(nl + 1);
    ++line_no;
    line = text::TrimSpace(line);
    if (line.empty() || line.front() == '#') continue;
    if (line.starts_with("export") && line.size() > 6 && std::isspace(static_cast<unsigned char>(line[6]))) {
      line = text::TrimSpace(line.substr(6));
    }
    size_t eq = line.find('=');
    std::string_view key = eq == std::string_view::npos ? line : text::TrimSpace(line.substr(0, eq));
    std::optional<std::string> value;
    if (eq != std::string_view::npos && validKey(key)) value = parseValue(line.substr(eq + 1));
    if (!value) {
      return errors::Unexpected(fmt::format("line {}: malformed dotenv entry", line_no));
    }
    values[std::string(key)] = std::move(*value);
  }
  return values;
}

Reader::Reader(std::string env_prefix, std::map<std::string, std::string> file_values)
    : env_prefix_(std::move(env_prefix)) {
  for (auto& [k, v] : file_values) file_values_[text::ToLower(k)] = std::move(v);
}

Reader Reader::Load(const std::string& path, std::string env_prefix) {
  // The shared reader refuses what is not a regular file of a sensible size
  // (a FIFO would block every start of the program); like a missing file,
  // that leaves no file values.
  auto content = fs::ReadFile(path);
  if (!content) return Reader(std::move(env_prefix), {});
  auto parsed = ParseDotenv(*content);
  return Reader(std::move(env_prefix), parsed ? std::move(*parsed) : std::map<std::string, std::string>{});
}

std::optional<std::string> Reader::Get(std::string_view key) const {
  std::string env_name = env_prefix_ + "_" + std::string(key);
  for (char& c : env_name) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  if (const char* v = std::getenv(env_name.c_str()); v != nullptr && *v != '\0') return std::string(v);
  auto it = file_values_.find(text::ToLower(key));
  if (it != file_values_.end()) return it->second;
  return std::nullopt;
}

}  // namespace zelctl::platform::config

/*
 * Keeps header fields in a plain vector and finds names by linear scan, with EqualName deciding
 * every match. Get and Values return copies, which stay valid when a later Add, Set or Del changes
 * the vector.
 */
#include "platform/http/headers.hpp"

#include <algorithm>

#include "platform/text/text.hpp"

namespace zelctl::platform::http {

bool EqualName(std::string_view a, std::string_view b) {
  // Checking sizes first avoids lowering both names when their lengths already differ.
  return a.size() == b.size() && text::ToLower(a) == text::ToLower(b);
}

void Headers::Add(std::string name, std::string value) { fields_.emplace_back(std::move(name), std::move(value)); }

void Headers::Set(std::string name, std::string value) {
  auto first = std::find_if(fields_.begin(), fields_.end(), [&](const Field& f) { return EqualName(f.first, name); });
  if (first == fields_.end()) {
    Add(std::move(name), std::move(value));
    return;
  }
  first->second = std::move(value);
  // name is still intact here: it is moved from only on the path that returns early.
  auto rest = std::remove_if(first + 1, fields_.end(), [&](const Field& f) { return EqualName(f.first, name); });
  fields_.erase(rest, fields_.end());
}

void Headers::Del(std::string_view name) {
  std::erase_if(fields_, [&](const Field& f) { return EqualName(f.first, name); });
}

bool Headers::Has(std::string_view name) const {
  return std::any_of(fields_.begin(), fields_.end(), [&](const Field& f) { return EqualName(f.first, name); });
}

std::string Headers::Get(std::string_view name) const {
  for (const auto& [n, v] : fields_) {
    if (EqualName(n, name)) return v;
  }
  // A field with an empty value gives the same result; Has tells the two apart.
  return "";
}

std::vector<std::string> Headers::Values(std::string_view name) const {
  std::vector<std::string> out;
  for (const auto& [n, v] : fields_) {
    if (EqualName(n, name)) out.push_back(v);
  }
  return out;
}

}  // namespace zelctl::platform::http

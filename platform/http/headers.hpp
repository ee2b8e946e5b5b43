#pragma once

#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zelctl::platform::http {

// Header fields in the order they were added; a name may repeat and names
// compare without regard to letter case, as HTTP defines them.
class Headers {
 public:
  using Field = std::pair<std::string, std::string>;

  Headers() = default;
  Headers(std::initializer_list<Field> fields) : fields_(fields) {}

  // One more value of name, after any value already there.
  void Add(std::string name, std::string value);
  // name with this one value: the first field of the name keeps its place,
  // later ones go; a new name is added at the end.
  void Set(std::string name, std::string value);
  void Del(std::string_view name);

  bool Has(std::string_view name) const;
  // The first value of name, or "" when there is none.
  std::string Get(std::string_view name) const;
  std::vector<std::string> Values(std::string_view name) const;

  const std::vector<Field>& Fields() const { return fields_; }
  auto begin() const { return fields_.begin(); }
  auto end() const { return fields_.end(); }
  size_t size() const { return fields_.size(); }
  bool empty() const { return fields_.empty(); }

  friend bool operator==(const Headers&, const Headers&) = default;

 private:
  std::vector<Field> fields_;
};

// Whether two header names are the same name.
bool EqualName(std::string_view a, std::string_view b);

}  // namespace zelctl::platform::http

#pragma once

#include <string_view>

// What the credential formatters share: the forms each one writes.
namespace zelctl::formats {

// A form a formatter writes, by the name --output takes, and whether the
// --output help names it.
struct Form {
  std::string_view Name;
  bool InHelp = true;
};

}  // namespace zelctl::formats

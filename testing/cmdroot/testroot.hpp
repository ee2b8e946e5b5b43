#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/cli/cli.hpp"

// For the tests of the service-account commands.
namespace zelctl::testutil {

// A root with the program's six global flags and their defaults, and none
// of its outside sources, so the machine's ZEL_ variables never leak in.
std::shared_ptr<platform::cli::Command> TestRoot();

struct TreeRun {
  std::optional<std::string> error;  // the command's error, if it failed
  std::string out;
  std::string err;
};

// Runs args under root with an empty standard input.
TreeRun Run(platform::cli::Command& root, const std::vector<std::string>& args);

}  // namespace zelctl::testutil

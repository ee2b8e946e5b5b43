// The demo tree as a program, for tests that drive it from a real shell.
#include <string>
#include <vector>

#include "testing/clitree/testtree.hpp"

int main(int argc, char** argv) {
  auto tree = zelctl::platform::cli::testtree::Build();
  auto outcome = tree->root->Execute(std::vector<std::string>(argv + 1, argv + argc));
  return outcome.Status ? 0 : 1;
}

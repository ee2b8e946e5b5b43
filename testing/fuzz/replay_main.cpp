// Runs one fuzz target over the files given (or the files of the directories
// given) once each, without libFuzzer: the seed corpus as a plain test.
//   fuzz_replay TARGET INPUT...

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <span>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "testing/fuzz/target.hpp"

namespace zelctl::fuzz {

namespace {

std::vector<Target>& rows() {
  static std::vector<Target> all;
  return all;
}

const char* chosen = "";

}  // namespace

bool AddTable(std::span<const Target> table) {
  rows().insert(rows().end(), table.begin(), table.end());
  return true;
}

const char* TargetName() { return chosen; }

}  // namespace zelctl::fuzz

int main(int argc, char** argv) {
  namespace fuzz = zelctl::fuzz;
  constexpr char kUsage[] =
      "usage: fuzz_replay TARGET FILE-OR-DIRECTORY...\n"
      "Runs the fuzz target once over each file.\n";
  if (argc < 2) {
    std::fputs(kUsage, stderr);
    return 2;
  }
  if (const std::string_view first = argv[1]; first == "--help" || first == "-h") {
    std::fputs(kUsage, stdout);
    std::fputs("targets:\n", stdout);
    for (const fuzz::Target& row : fuzz::rows()) std::printf("  %s\n", std::string(row.name).c_str());
    return 0;
  }
  fuzz::chosen = argv[1];
  const fuzz::Target* target = nullptr;
  for (const fuzz::Target& row : fuzz::rows()) {
    if (row.name == fuzz::chosen) target = &row;
  }
  if (target == nullptr) {
    std::fprintf(stderr, "no fuzz target named %s\n", argv[1]);
    return 2;
  }
  std::vector<std::filesystem::path> inputs;
  for (int i = 2; i < argc; ++i) {
    const std::filesystem::path arg = argv[i];
    if (std::filesystem::is_directory(arg)) {
      for (const auto& entry : std::filesystem::directory_iterator(arg)) inputs.push_back(entry.path());
    } else {
      inputs.push_back(arg);
    }
  }
  if (inputs.empty()) {
    std::fprintf(stderr, "no inputs\n");
    return 1;
  }
  for (const auto& path : inputs) {
    std::ifstream in(path, std::ios::binary);
    // A path that names nothing is a mistake, not an empty input.
    if (!in) {
      std::fprintf(stderr, "cannot read %s\n", path.c_str());
      return 1;
    }
    std::ostringstream content;
    content << in.rdbuf();
    target->run(content.str());
  }
  std::printf("%zu inputs\n", inputs.size());
  return 0;
}

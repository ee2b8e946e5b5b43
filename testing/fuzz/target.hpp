#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

// The shape shared by the fuzz programs: each source file holds a table of
// targets, one row per parser, compiled once; each program links it with
// the name of its row (testing/fuzz/CMakeLists.txt writes that file).
namespace zelctl::fuzz {

struct Target {
  std::string_view name;
  void (*run)(std::string_view input);
};

// The name of the row this program runs.
extern const char kTargetName[];

// Stops the program with a message: libFuzzer keeps the input that led here,
// and the replay test fails. For a property the parser broke, not for an
// input it refused.
[[noreturn]] inline void Fail(const char* why) {
  std::fprintf(stderr, "fuzz target %s: %s\n", kTargetName, why);
  std::abort();
}

// The row the program was built for; a name missing from the table is a
// mistake of the build and stops at the first input.
template <std::size_t N>
const Target& Chosen(const Target (&targets)[N]) {
  static const Target* target = [&] {
    for (const Target& t : targets) {
      if (t.name == kTargetName) return &t;
    }
    Fail("no such row in the table");
  }();
  return *target;
}

}  // namespace zelctl::fuzz

// libFuzzer's entry point (and the replay's), running the chosen row of table.
#define ZEL_FUZZ_MAIN(table)                                                                        \
  extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {               \
    ::zelctl::fuzz::Chosen(table).run(std::string_view(reinterpret_cast<const char*>(data), size)); \
    return 0;                                                                                       \
  }

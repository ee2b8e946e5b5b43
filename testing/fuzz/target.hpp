#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>
#include <string_view>

// The shape shared by the fuzz targets: each source file holds a table of
// targets, one row per parser. Built for libFuzzer (ZEL_FUZZ_LIBFUZZER),
// each row is a program of its own, linked with a one-line file naming it
// (testing/fuzz/CMakeLists.txt writes that file); otherwise one replay
// program holds every table and runs the row its first argument names.
namespace zelctl::fuzz {

struct Target {
  std::string_view name;
  void (*run)(std::string_view input);
};

// The name of the row this program runs.
const char* TargetName();

// Stops the program with a message: libFuzzer keeps the input that led here,
// and the replay test fails. For a property the parser broke, not for an
// input it refused.
[[noreturn]] inline void Fail(const char* why) {
  std::fprintf(stderr, "fuzz target %s: %s\n", TargetName(), why);
  std::abort();
}

#ifdef ZEL_FUZZ_LIBFUZZER
// The row the program was built for; a name missing from the table is a
// mistake of the build and stops at the first input.
template <std::size_t N>
const Target& Chosen(const Target (&targets)[N]) {
  static const Target* target = [&] {
    for (const Target& t : targets) {
      if (t.name == TargetName()) return &t;
    }
    Fail("no such row in the table");
  }();
  return *target;
}
#else
// Adds a table's rows to those the replay program can run; called while
// the program starts (ZEL_FUZZ_MAIN).
bool AddTable(std::span<const Target> rows);
#endif

}  // namespace zelctl::fuzz

#ifdef ZEL_FUZZ_LIBFUZZER
// libFuzzer's entry point, running the chosen row of table.
#define ZEL_FUZZ_MAIN(table)                                                                        \
  extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {               \
    ::zelctl::fuzz::Chosen(table).run(std::string_view(reinterpret_cast<const char*>(data), size)); \
    return 0;                                                                                       \
  }
#else
// The table's rows, offered to the replay program.
#define ZEL_FUZZ_MAIN(table) [[maybe_unused]] static const bool zelFuzzTableAdded = ::zelctl::fuzz::AddTable(table);
#endif

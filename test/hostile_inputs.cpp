/*
 * Builds YAML texts in memory that are small to write but costly to expand, parse or order; only
 * WriteText touches the disk, and it throws when the write fails.
 */
#include "test/hostile_inputs.hpp"

#include <stdexcept>

#include <fmt/format.h>

#include "platform/fs/fs.hpp"

namespace zelctl::test {

void WriteText(const std::filesystem::path& path, std::string_view content) {
  if (auto written = platform::fs::WriteFile(path.string(), content, 0644); !written) {
    throw std::runtime_error(written.error().Text());
  }
}

std::string AliasBomb() {
  std::string text = "a: &a [x, x, x, x, x, x, x, x, x, x]\n";
  // Both letters advance together, so each line names the previous anchor ten times: a holds 10
  // scalars, b 100, c 1000.
  for (char c = 'b', prev = 'a'; c <= 'k'; ++c, ++prev) {
    text += fmt::format("{0}: &{0} [*{1}, *{1}, *{1}, *{1}, *{1}, *{1}, *{1}, *{1}, *{1}, *{1}]\n", c, prev);
  }
  return text;
}

std::string AliasFile(std::size_t size) {
  std::string text = "a: &a [x, x, x, x, x, x, x, x, x, x]\nb: [*a";
  while (text.size() + 6 < size) text += ", *a";
  // The loop left six bytes free, four for one more alias and two for this ending, so the result
  // stays below size, except that 45 bytes is the minimum.
  return text + "]\n";
}

std::string ManyReleases(std::size_t n) {
  constexpr char kDigits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
  std::string text = "releases:\n";
  for (std::size_t i = 0; i < n; ++i) {
    // Names are unique up to 46656 releases (36 cubed), then wrap to a000; i = 1297 gives a101.
    text += fmt::format("- {{name: a{}{}{}, chart: c}}\n", kDigits[i / 1296 % 36], kDigits[i / 36 % 36], kDigits[i % 36]);
  }
  return text;
}

std::string ReleaseChain(std::size_t n) {
  std::string text = "releases:\n- {name: r0, chart: c}\n";
  // Starts at 1 because r0 has no predecessor; n = 0 still yields r0.
  for (std::size_t i = 1; i < n; ++i) text += fmt::format("- {{name: r{}, chart: c, needs: [r{}]}}\n", i, i - 1);
  return text;
}

}  // namespace zelctl::test

#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

// Hostile inputs shared by the end-to-end tests and bench/hostile.
namespace zelctl::test {

// Writes content to path (which must not exist as anything but a file).
void WriteText(const std::filesystem::path& path, std::string_view content);

// A few hundred bytes whose aliases would expand to ten billion nodes.
std::string AliasBomb();

// One anchor and as many aliases of it as fit in about size bytes.
std::string AliasFile(std::size_t size);

// An engine document of n releases, each needing nothing; release i is
// named by the letter "a" and i in three base-36 digits ("a000", "a001", ...).
std::string ManyReleases(std::size_t n);

// An engine document of n releases "r0" ... each needing the one before it.
std::string ReleaseChain(std::size_t n);

}  // namespace zelctl::test

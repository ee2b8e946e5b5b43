/*
 * Checks a test's output against a stored file, or overwrites that file on request, and reports
 * the outcome as a gtest assertion result.
 */
#include "testing/golden/golden.hpp"

#include <cstdlib>
#include <fstream>
#include <string_view>

#include "platform/fs/fs.hpp"

namespace zelctl::testutil {

::testing::AssertionResult MatchesGolden(const std::filesystem::path& path, const std::string& got) {
  const char* update = std::getenv("ZEL_UPDATE_GOLDEN");
  // Just the exact value "1" rewrites; with the variable unset or "0" the comparison below still
  // runs.
  if (update != nullptr && std::string_view(update) == "1") {
    std::ofstream(path, std::ios::binary) << got;
    return ::testing::AssertionSuccess() << "rewrote " << path;
  }
  auto want = platform::fs::ReadFile(path.string());
  if (!want) return ::testing::AssertionFailure() << want.error().Text() << "; run with ZEL_UPDATE_GOLDEN=1";
  if (got == *want) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << path << " differs\n--- want\n" << *want << "\n--- got\n" << got;
}

}  // namespace zelctl::testutil

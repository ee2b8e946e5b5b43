#pragma once

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

// Outputs compared byte for byte with files kept beside the tests. Run the
// tests with ZEL_UPDATE_GOLDEN=1 to write the files anew from what the code
// makes now; read the difference before committing it.
namespace zelctl::testutil {

// Success when the file at path holds exactly got (or was just rewritten).
::testing::AssertionResult MatchesGolden(const std::filesystem::path& path, const std::string& got);

}  // namespace zelctl::testutil

// Fuzz targets for what the update reads from the download site: the
// version index, the checksum list and the release archive.

#include <string>
#include <string_view>

#include "pkg/releases/manifest/manifest.hpp"
#include "pkg/releases/releases.hpp"
#include "pkg/releases/verify.hpp"
#include "platform/zip/zip.hpp"
#include "testing/fuzz/target.hpp"

namespace {

namespace fuzz = zelctl::fuzz;

void versionIndex(std::string_view json) { (void)zelctl::releases::manifest::Decode(json); }

// The digest found is a piece of the list, and never spans a line.
void checksumList(std::string_view list) {
  for (std::string_view archive : {"zelctl-linux-amd64.zip", "", " "}) {
    const std::string digest = zelctl::releases::checksumFor(list, archive);
    if (digest.find('\n') != std::string::npos || list.find(digest) == std::string_view::npos) {
      fuzz::Fail("the digest found is not a piece of one line of the list");
    }
  }
}

// The entries the update reads, and one that is not there.
void zipArchive(std::string_view data) {
  auto archive = zelctl::platform::zip::Reader::Open(std::string(data));
  if (!archive) return;
  for (std::string_view name : {"zelctl", "zelctl.sig", "zelctl.exe", "missing"})
    (void)archive->ReadFile(name, zelctl::releases::kMaxArchiveBytes);
}

constexpr fuzz::Target kTargets[] = {
    {"release_version_index", versionIndex},
    {"release_checksum_list", checksumList},
    {"zip", zipArchive},
};

}  // namespace

ZEL_FUZZ_MAIN(kTargets)

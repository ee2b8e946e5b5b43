#pragma once

#include <map>
#include <string>
#include <string_view>

#include "platform/errors/errors.hpp"

// The version index of the download site (versions.json): which release is
// the latest, and the downloads of each release.
namespace zelctl::releases::manifest {

// One download of a release.
struct Platform {
  std::string OS;             // "os"
  std::string Arch;           // "arch"
  std::string Link;           // "link": download address
  std::string SignatureLink;  // "signature_link": address of its signature
};

struct Version {
  std::map<std::string, Platform> Platforms;  // "platforms", by platform key
  std::string Tag;                            // "tag": the semantic version
};

struct Manifest {
  Version Latest;                          // "latest"
  std::map<std::string, Version> Releases;  // "releases", by tag
};

// Decodes a version index. Unknown keys are ignored, and so is a null in
// place of any value; a value of another JSON type than its field's fails,
// e.g. `json: cannot decode number into "tag" of type string`. Text that is
// no JSON fails with the parser's own words.
platform::errors::Result<Manifest> Decode(std::string_view json);

}  // namespace zelctl::releases::manifest

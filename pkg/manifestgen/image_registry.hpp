#pragma once

#include <compare>
#include <map>
#include <string>
#include <string_view>

namespace zelctl::manifestgen {

// The image region: "us", "eu" or "custom" once options are post-processed.
using Region = std::string;

// An image registry: a host, optionally followed by a path (no scheme).
class ImageRegistry {
 public:
  ImageRegistry() = default;
  ImageRegistry(std::string registry) : registry_(std::move(registry)) {}
  ImageRegistry(std::string_view registry) : registry_(registry) {}
  ImageRegistry(const char* registry) : registry_(registry) {}

  const std::string& String() const { return registry_; }
  bool empty() const { return registry_.empty(); }

  // The reference of image in this registry. The project is inserted only on
  // the maker's private registries, where images live in per-project
  // repositories; an empty project adds nothing, so no "//" appears.
  std::string ImageRef(std::string_view image, std::string_view project) const;

  // True when this is one of the maker's private registries of the region
  // table (a custom registry with the same address counts too).
  bool NeedsHarborProject() const;

  friend bool operator==(const ImageRegistry&, const ImageRegistry&) = default;
  friend std::strong_ordering operator<=>(const ImageRegistry& a, const ImageRegistry& b) {
    return a.registry_ <=> b.registry_;
  }

 private:
  std::string registry_;
};

// s without its trailing "/" characters (all of them).
std::string_view trimTrailingSlashes(std::string_view s);

// Region to the maker's private registry: "eu" to the EU one, "us" and
// "custom" to the US one. Built once, read-only.
const std::map<Region, ImageRegistry>& RegionImageRegistries();

// Registries that do not come from the region table.
ImageRegistry QuilletImageRegistry();                      // public OCI host + "/public/zelkor-images"
ImageRegistry AWSPrivateCAIssuerImageRegistry();           // public AWS registry alias
ImageRegistry CertManagerOpenSourceImageRegistry();        // open-source image organisation
ImageRegistry OpenshiftRoutesOpenSourceImageRegistry();    // open-source organisation on GHCR

}  // namespace zelctl::manifestgen

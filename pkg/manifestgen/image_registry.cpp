#include "pkg/manifestgen/image_registry.hpp"

#include <vector>

#include "pkg/settings/settings.hpp"

namespace zelctl::manifestgen {

std::string_view trimTrailingSlashes(std::string_view s) {
  while (!s.empty() && s.back() == '/') s.remove_suffix(1);
  return s;
}

std::string ImageRegistry::ImageRef(std::string_view image, std::string_view project) const {
  std::vector<std::string_view> parts{trimTrailingSlashes(registry_)};
  if (NeedsHarborProject()) {
    std::string_view p = trimTrailingSlashes(project);
    if (!p.empty()) parts.push_back(p);
  }
  parts.push_back(image);

  std::string out;
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) out += '/';
    out += parts[i];
  }
  return out;
}

bool ImageRegistry::NeedsHarborProject() const {
  return registry_ == settings::PrivateImageRegistryUS() || registry_ == settings::PrivateImageRegistryEU();
}

const std::map<Region, ImageRegistry>& RegionImageRegistries() {
  static const std::map<Region, ImageRegistry> table{
      {"us", ImageRegistry(settings::PrivateImageRegistryUS())},
      {"eu", ImageRegistry(settings::PrivateImageRegistryEU())},
      {"custom", ImageRegistry(settings::PrivateImageRegistryUS())},
  };
  return table;
}

ImageRegistry QuilletImageRegistry() {
  return ImageRegistry(std::string(settings::PublicOciRegistry()) + "/public/zelkor-images");
}

ImageRegistry AWSPrivateCAIssuerImageRegistry() { return ImageRegistry(settings::AwsPrivateCAIssuerImage()); }

ImageRegistry CertManagerOpenSourceImageRegistry() {
  return ImageRegistry(settings::CertManagerImageOrganisation());
}

ImageRegistry OpenshiftRoutesOpenSourceImageRegistry() {
  return ImageRegistry(settings::OpenshiftRoutesImageOrganisation());
}

}  // namespace zelctl::manifestgen

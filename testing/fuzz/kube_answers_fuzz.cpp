// Fuzz targets for the Kubernetes API server's answers: the error body of a
// failed request and the discovery documents.

#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/kube/discovery.hpp"
#include "platform/kube/status.hpp"
#include "testing/fuzz/target.hpp"

namespace {

namespace fuzz = zelctl::fuzz;
namespace kube = zelctl::platform::kube;

// The first byte picks the status code and the content type, the rest is
// the body.
void status(std::string_view input) {
  if (input.empty()) return;
  static constexpr int kCodes[] = {400, 401, 403, 404, 409, 422, 429, 500};
  static constexpr std::string_view kTypes[] = {"application/json", "text/plain; charset=utf-8", "", "text/html"};
  const auto choice = static_cast<unsigned char>(input.front());
  input.remove_prefix(1);
  const auto err =
      kube::ResponseError(kCodes[choice % 8], "POST", "deployments.apps", "agent", kTypes[choice / 8 % 4], input);
  (void)kube::ReasonOf(err);
}

// Each document as every kind the client reads, as the client parses it;
// the groups found are looked up as the client looks up a kind.
void discovery(std::string_view body) {
  const nlohmann::json document = nlohmann::json::parse(body, nullptr, /*allow_exceptions=*/false);
  if (document.is_discarded()) return;
  std::vector<std::string> stale;
  if (auto groups = kube::ParseAggregatedDiscovery(document, stale)) {
    (void)kube::RESTMapper(*groups).Mapping({"apps", "Deployment"});
  }
  if (auto groups = kube::ParseAPIGroupList(document)) (void)kube::RESTMapper(*groups).Mapping({"", "Secret"});
  (void)kube::ParseAPIVersions(document);
  (void)kube::ParseAPIResourceList(document);
}

constexpr fuzz::Target kTargets[] = {
    {"kube_status", status},
    {"kube_discovery", discovery},
};

}  // namespace

ZEL_FUZZ_MAIN(kTargets)

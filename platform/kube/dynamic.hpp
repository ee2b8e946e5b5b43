#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/context/context.hpp"
#include "platform/errors/errors.hpp"
#include "platform/kube/discovery.hpp"
#include "platform/kube/object.hpp"
#include "platform/kube/rest_client.hpp"

namespace zelctl::platform::kube {

inline constexpr std::string_view kApplyPatchType = "application/apply-patch+yaml";

// The API path of a resource's collection or of one object in it:
// /api/v1/namespaces/NS/secrets/NAME, /apis/apps/v1/deployments.
std::string ResourcePath(const GroupVersionResource& gvr, std::string_view ns, std::string_view name);

struct PatchOptions {
  std::string field_manager;
  std::optional<bool> force;
};

// Objects of any kind by their resource, as JSON. A write returns the
// server's answer only when it is the object written (its kind, and its
// name and namespace where given); any other answer fails it, as in
//   the server did not answer with the object written: expected kind
//   "Secret", name "s", namespace "ns"; got kind "Status", name "", namespace ""
class DynamicClient {
 public:
  explicit DynamicClient(std::shared_ptr<RestClient> rest) : rest_(std::move(rest)) {}

  // POST to the collection, in namespace ns ("" for cluster-wide resources).
  errors::Result<Object> Create(const context::Context& ctx, const GroupVersionResource& gvr, std::string_view ns,
                                const Object& object);

  // PATCH of the named object with a patch of the given media type; the
  // kind is checked for an apply patch, which holds the whole object.
  errors::Result<Object> Patch(const context::Context& ctx, const GroupVersionResource& gvr, std::string_view ns,
                               std::string_view name, std::string_view patchType, std::string body,
                               const PatchOptions& options);

 private:
  errors::Result<Object> send(const context::Context& ctx, RestRequest request);
  std::shared_ptr<RestClient> rest_;
};

// At most this many resource lists are fetched at once, each over a
// connection of its own.
inline constexpr std::size_t kDiscoveryConcurrency = 8;

// What the server offers, read in one pass: /api and /apis once each (the
// aggregated documents when the server answers with them), else the
// resource list of every group version. Group versions that fail are left
// out and named in failed, as "apps/v1: <cause>". A failure of /api or
// /apis themselves fails the whole (404 and 403 excepted, as old or
// locked-down servers answer).
struct Discovery {
  std::vector<APIGroupResources> groups;
  std::vector<std::string> failed;
};
errors::Result<Discovery> Discover(const context::Context& ctx, RestClient& rest);

}  // namespace zelctl::platform::kube

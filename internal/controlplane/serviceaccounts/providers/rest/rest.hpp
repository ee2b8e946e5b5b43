#pragma once

#include <memory>
#include <string>
#include <vector>

#include "internal/controlplane/serviceaccounts/providers/providers.hpp"
#include "pkg/serviceaccounts/v1/client.hpp"

// The service-accounts provider over the control plane's REST interface.
namespace zelctl::controlplane::serviceaccounts::providers::rest {

// Holds its options (and, for tests, a typed client to use in place of
// building one per call). Arguments are checked before anything is sent;
// errors of the send and of decoding an answer come back unannotated.
// Messages that quote an answer quote its body whole.
class Client : public Provider {
 public:
  explicit Client(Options options, std::shared_ptr<::zelctl::serviceaccounts::v1::ClientInterface> mock = nullptr)
      : options_(std::move(options)), mock_(std::move(mock)) {}

  // A registry account ("authenticationType" "ociToken", no key): status
  // 2xx with "id", "ociAccountName" and "ociRegistryToken" in a decoded
  // body; otherwise "nil response body" or
  //   failed to create zelkor control plane service account: <body>
  platform::errors::Result<CreatedOCIServiceAccount> CreateOCIServiceAccount(
      const platform::context::Context& ctx, const std::string& name, int lifetimeDays, const UUID& owner,
      const std::vector<std::string>& scopes) override;
  // A key-based account with a fresh key pair: the public key goes to the
  // control plane, the private key comes back with the identifier. Failures
  // as for registry accounts; no key is returned with them.
  platform::errors::Result<CreatedServiceAccount> CreateServiceAccount(const platform::context::Context& ctx,
                                                                       const std::string& name, int lifetimeDays,
                                                                       const UUID& owner,
                                                                       const std::vector<std::string>& scopes) override;
  // 2xx, or 404 for an account already gone; otherwise
  //   failed to delete service account: <body>
  platform::errors::Result<> DeleteServiceAccount(const platform::context::Context& ctx, const UUID& id) override;
  // Every field but the public key. A status outside 2xx, 404 included:
  //   failed to get service account: <body>
  platform::errors::Result<ServiceAccount> GetServiceAccount(const platform::context::Context& ctx,
                                                             const UUID& id) override;
  // All accounts, or with filters those named exactly filters->Name (an
  // account without a name is never kept). A status outside 2xx:
  //   failed to get list of service accounts: <body>
  platform::errors::Result<std::vector<ServiceAccount>> ListServiceAccounts(
      const platform::context::Context& ctx, const std::optional<ListFilters>& filters) override;

  const Options& options() const { return options_; }

 private:
  platform::errors::Result<std::shared_ptr<::zelctl::serviceaccounts::v1::ClientInterface>> getClient() const;

  Options options_;
  std::shared_ptr<::zelctl::serviceaccounts::v1::ClientInterface> mock_;
};

// A client for server with the options applied in order, then in order a
// second time; without a key-pair generator among them it makes P-256
// pairs. Never fails: a bad server shows at the first request.
std::shared_ptr<Client> NewWithOptions(std::string server, const std::vector<Option>& options);

}  // namespace zelctl::controlplane::serviceaccounts::providers::rest

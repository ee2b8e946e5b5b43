#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pkg/serviceaccounts/v1/records.hpp"
#include "platform/context/context.hpp"
#include "platform/http/http.hpp"
#include "platform/openapi/openapi.hpp"

// The typed REST client of the control plane's service-accounts interface,
// built and behaving as the accounts client does.
namespace zelctl::serviceaccounts::v1 {

using Context = platform::context::Context;
using HttpRequestDoer = platform::openapi::HttpRequestDoer;
using RequestEditorFn = platform::openapi::RequestEditorFn;
// Editors of one call, applied after the client's own.
using Editors = std::vector<RequestEditorFn>;
using ClientOption = platform::openapi::ClientOption;
using platform::openapi::WithHTTPClient;
using platform::openapi::WithRequestEditorFn;
template <typename T>
using Result = platform::errors::Result<T>;
using Response = platform::http::Response;

class ClientInterface {
 public:
  virtual ~ClientInterface() = default;

  virtual Result<Response> CreateV1Serviceaccounts(const Context& ctx, const CreateServiceAccountRequestBody& body,
                                                   const Editors& reqEditors) = 0;
  virtual Result<Response> CreateV1ServiceaccountsWithBody(const Context& ctx, std::string_view contentType,
                                                           std::string body, const Editors& reqEditors) = 0;
  virtual Result<Response> DeleteV1ServiceaccountsById(const Context& ctx, const UUID& id,
                                                       const Editors& reqEditors) = 0;
  virtual Result<Response> GetInternalV1ServiceaccountsById(const Context& ctx, const UUID& id,
                                                            const Editors& reqEditors) = 0;
  virtual Result<Response> GetV1Serviceaccounts(const Context& ctx, const Editors& reqEditors) = 0;
  virtual Result<Response> GetV1ServiceaccountsById(const Context& ctx, const UUID& id,
                                                    const Editors& reqEditors) = 0;
  virtual Result<Response> GetV1Serviceaccountscopes(const Context& ctx, const Editors& reqEditors) = 0;
  virtual Result<Response> PatchV1ServiceaccountsById(const Context& ctx, const UUID& id,
                                                      const PatchServiceAccountByClientIDRequestBody& body,
                                                      const Editors& reqEditors) = 0;
  virtual Result<Response> PatchV1ServiceaccountsByIdWithBody(const Context& ctx, const UUID& id,
                                                              std::string_view contentType, std::string body,
                                                              const Editors& reqEditors) = 0;
  virtual Result<Response> PutV1ServiceaccountsByIdCredentials(
      const Context& ctx, const UUID& id, const PutServiceAccountByClientIDCredentialsRequestBody& body,
      const Editors& reqEditors) = 0;
  virtual Result<Response> PutV1ServiceaccountsByIdCredentialsWithBody(const Context& ctx, const UUID& id,
                                                                       std::string_view contentType, std::string body,
                                                                       const Editors& reqEditors) = 0;
  virtual Result<Response> PutV1ServiceaccountsByIdOcitoken(const Context& ctx, const UUID& id,
                                                            const Editors& reqEditors) = 0;
};

class Client : public ClientInterface, public platform::openapi::Client {
 public:
  Result<Response> CreateV1Serviceaccounts(const Context& ctx, const CreateServiceAccountRequestBody& body,
                                           const Editors& reqEditors) override;
  Result<Response> CreateV1ServiceaccountsWithBody(const Context& ctx, std::string_view contentType, std::string body,
                                                   const Editors& reqEditors) override;
  Result<Response> DeleteV1ServiceaccountsById(const Context& ctx, const UUID& id, const Editors& reqEditors) override;
  Result<Response> GetInternalV1ServiceaccountsById(const Context& ctx, const UUID& id,
                                                    const Editors& reqEditors) override;
  Result<Response> GetV1Serviceaccounts(const Context& ctx, const Editors& reqEditors) override;
  Result<Response> GetV1ServiceaccountsById(const Context& ctx, const UUID& id, const Editors& reqEditors) override;
  Result<Response> GetV1Serviceaccountscopes(const Context& ctx, const Editors& reqEditors) override;
  Result<Response> PatchV1ServiceaccountsById(const Context& ctx, const UUID& id,
                                              const PatchServiceAccountByClientIDRequestBody& body,
                                              const Editors& reqEditors) override;
  Result<Response> PatchV1ServiceaccountsByIdWithBody(const Context& ctx, const UUID& id, std::string_view contentType,
                                                      std::string body, const Editors& reqEditors) override;
  Result<Response> PutV1ServiceaccountsByIdCredentials(const Context& ctx, const UUID& id,
                                                       const PutServiceAccountByClientIDCredentialsRequestBody& body,
                                                       const Editors& reqEditors) override;
  Result<Response> PutV1ServiceaccountsByIdCredentialsWithBody(const Context& ctx, const UUID& id,
                                                               std::string_view contentType, std::string body,
                                                               const Editors& reqEditors) override;
  Result<Response> PutV1ServiceaccountsByIdOcitoken(const Context& ctx, const UUID& id,
                                                    const Editors& reqEditors) override;
};

// As the accounts client's NewClient.
Result<Client> NewClient(std::string server, const std::vector<ClientOption>& options);

// ---- parsed answers: JSON200 is filled for status 200 with JSON content ----

struct GetV1ServiceaccountsResponse : platform::openapi::ParsedResponse {
  std::optional<std::vector<ServiceAccountDetailsNoKey>> JSON200;
};

struct CreateV1ServiceaccountsResponse : platform::openapi::ParsedResponse {
  std::optional<CreateServiceAccountResponseBody> JSON200;
};

struct GetV1ServiceaccountsByIdResponse : platform::openapi::ParsedResponse {
  std::optional<ServiceAccountDetails> JSON200;
};

struct DeleteV1ServiceaccountsByIdResponse : platform::openapi::ParsedResponse {};

Result<GetV1ServiceaccountsResponse> ParseGetV1ServiceaccountsResponse(Response rsp);
Result<CreateV1ServiceaccountsResponse> ParseCreateV1ServiceaccountsResponse(Response rsp);
Result<GetV1ServiceaccountsByIdResponse> ParseGetV1ServiceaccountsByIdResponse(Response rsp);
// Keeps the body only.
Result<DeleteV1ServiceaccountsByIdResponse> ParseDeleteV1ServiceaccountsByIdResponse(Response rsp);

}  // namespace zelctl::serviceaccounts::v1

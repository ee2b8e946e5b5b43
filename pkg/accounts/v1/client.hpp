#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pkg/accounts/v1/records.hpp"
#include "platform/context/context.hpp"
#include "platform/http/http.hpp"
#include "platform/openapi/openapi.hpp"

// The typed REST client of the control plane's accounts interface: one
// request operation per documented operation, and a parsed answer for each
// that the program calls.
namespace zelctl::accounts::v1 {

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

// ---- query parameters ----

struct UseraccountsActivateParams {
  UUID K;
  bool V = false;
};
struct UseraccountsResendActivationParams {
  std::optional<std::string> UrlPrefix;
};
struct UseraccountsRotateApiKeyParams {
  UUID K;
  bool V = false;
};
struct UseraccountsCheckResetPasswordTokenParams {
  std::optional<std::string> Token;
};
struct UseraccountsResetPasswordParams {
  std::optional<std::string> UrlPrefix;
};

// Each operation sends one request and returns the answer as it came, any
// status; extra editors run after the client's own. A JSON body goes out as
// "application/json"; the WithBody forms send the given bytes as they are.
class ClientInterface {
 public:
  virtual ~ClientInterface() = default;

  virtual Result<Response> TeamsCreate(const Context& ctx, const CreateTeamRequest& body,
                                       const Editors& reqEditors) = 0;
  virtual Result<Response> TeamsCreateWithBody(const Context& ctx, std::string_view contentType, std::string body,
                                               const Editors& reqEditors) = 0;
  virtual Result<Response> TeamsDelete(const Context& ctx, const UUID& id, const Editors& reqEditors) = 0;
  virtual Result<Response> TeamsGetAll(const Context& ctx, const Editors& reqEditors) = 0;
  virtual Result<Response> TeamsGetById(const Context& ctx, const UUID& id, const Editors& reqEditors) = 0;
  virtual Result<Response> TeamsMembersAdd(const Context& ctx, const UUID& id, const TeamMembersRequest& body,
                                           const Editors& reqEditors) = 0;
  virtual Result<Response> TeamsMembersAddWithBody(const Context& ctx, const UUID& id, std::string_view contentType,
                                                   std::string body, const Editors& reqEditors) = 0;
  virtual Result<Response> TeamsMembersDelete(const Context& ctx, const UUID& id, const TeamMembersRequest& body,
                                              const Editors& reqEditors) = 0;
  virtual Result<Response> TeamsMembersDeleteWithBody(const Context& ctx, const UUID& id,
                                                      std::string_view contentType, std::string body,
                                                      const Editors& reqEditors) = 0;
  virtual Result<Response> TeamsMembersOwnersAdd(const Context& ctx, const UUID& id, const TeamOwnersRequest& body,
                                                 const Editors& reqEditors) = 0;
  virtual Result<Response> TeamsMembersOwnersAddWithBody(const Context& ctx, const UUID& id,
                                                         std::string_view contentType, std::string body,
                                                         const Editors& reqEditors) = 0;
  virtual Result<Response> TeamsMembersOwnersRemove(const Context& ctx, const UUID& id,
                                                    const TeamOwnersRequest& body,
                                                    const Editors& reqEditors) = 0;
  virtual Result<Response> TeamsMembersOwnersRemoveWithBody(const Context& ctx, const UUID& id,
                                                            std::string_view contentType, std::string body,
                                                            const Editors& reqEditors) = 0;
  virtual Result<Response> TeamsUpdate(const Context& ctx, const UUID& id, const UpdateTeamRequest& body,
                                       const Editors& reqEditors) = 0;
  virtual Result<Response> TeamsUpdateWithBody(const Context& ctx, const UUID& id, std::string_view contentType,
                                               std::string body, const Editors& reqEditors) = 0;
  virtual Result<Response> UseraccountsActivate(const Context& ctx, const UseraccountsActivateParams& params,
                                                const Editors& reqEditors) = 0;
  virtual Result<Response> UseraccountsChangePassword(const Context& ctx, const ChangePasswordRequest& body,
                                                      const Editors& reqEditors) = 0;
  virtual Result<Response> UseraccountsChangePasswordWithBody(const Context& ctx, std::string_view contentType,
                                                              std::string body,
                                                              const Editors& reqEditors) = 0;
  virtual Result<Response> UseraccountsCheckResetPasswordToken(
      const Context& ctx, const UseraccountsCheckResetPasswordTokenParams& params,
      const Editors& reqEditors) = 0;
  virtual Result<Response> UseraccountsCreate(const Context& ctx, const UserAccountRequest& body,
                                              const Editors& reqEditors) = 0;
  virtual Result<Response> UseraccountsCreateWithBody(const Context& ctx, std::string_view contentType,
                                                      std::string body, const Editors& reqEditors) = 0;
  virtual Result<Response> UseraccountsGetByAuth(const Context& ctx, const Editors& reqEditors) = 0;
  virtual Result<Response> UseraccountsResendActivationWithBody(const Context& ctx,
                                                                const UseraccountsResendActivationParams& params,
                                                                std::string_view contentType, std::string body,
                                                                const Editors& reqEditors) = 0;
  virtual Result<Response> UseraccountsResetPassword(const Context& ctx, const UseraccountsResetPasswordParams& params,
                                                     const ResetPasswordRequest& body,
                                                     const Editors& reqEditors) = 0;
  virtual Result<Response> UseraccountsResetPasswordWithBody(const Context& ctx,
                                                             const UseraccountsResetPasswordParams& params,
                                                             std::string_view contentType, std::string body,
                                                             const Editors& reqEditors) = 0;
  virtual Result<Response> UseraccountsRotateApiKey(const Context& ctx, const UseraccountsRotateApiKeyParams& params,
                                                    const Editors& reqEditors) = 0;
  virtual Result<Response> UseraccountsUpdatePassword(const Context& ctx, const UpdatePasswordRequest& body,
                                                      const Editors& reqEditors) = 0;
  virtual Result<Response> UseraccountsUpdatePasswordWithBody(const Context& ctx, std::string_view contentType,
                                                              std::string body,
                                                              const Editors& reqEditors) = 0;
};

// Server (ending in "/"), Client (the sender) and RequestEditors come from
// the runtime's client.
class Client : public ClientInterface, public platform::openapi::Client {
 public:
  Result<Response> TeamsCreate(const Context& ctx, const CreateTeamRequest& body,
                               const Editors& reqEditors) override;
  Result<Response> TeamsCreateWithBody(const Context& ctx, std::string_view contentType, std::string body,
                                       const Editors& reqEditors) override;
  Result<Response> TeamsDelete(const Context& ctx, const UUID& id, const Editors& reqEditors) override;
  Result<Response> TeamsGetAll(const Context& ctx, const Editors& reqEditors) override;
  Result<Response> TeamsGetById(const Context& ctx, const UUID& id, const Editors& reqEditors) override;
  Result<Response> TeamsMembersAdd(const Context& ctx, const UUID& id, const TeamMembersRequest& body,
                                   const Editors& reqEditors) override;
  Result<Response> TeamsMembersAddWithBody(const Context& ctx, const UUID& id, std::string_view contentType,
                                           std::string body, const Editors& reqEditors) override;
  Result<Response> TeamsMembersDelete(const Context& ctx, const UUID& id, const TeamMembersRequest& body,
                                      const Editors& reqEditors) override;
  Result<Response> TeamsMembersDeleteWithBody(const Context& ctx, const UUID& id, std::string_view contentType,
                                              std::string body, const Editors& reqEditors) override;
  Result<Response> TeamsMembersOwnersAdd(const Context& ctx, const UUID& id, const TeamOwnersRequest& body,
                                         const Editors& reqEditors) override;
  Result<Response> TeamsMembersOwnersAddWithBody(const Context& ctx, const UUID& id, std::string_view contentType,
                                                 std::string body, const Editors& reqEditors) override;
  Result<Response> TeamsMembersOwnersRemove(const Context& ctx, const UUID& id, const TeamOwnersRequest& body,
                                            const Editors& reqEditors) override;
  Result<Response> TeamsMembersOwnersRemoveWithBody(const Context& ctx, const UUID& id, std::string_view contentType,
                                                    std::string body, const Editors& reqEditors) override;
  Result<Response> TeamsUpdate(const Context& ctx, const UUID& id, const UpdateTeamRequest& body,
                               const Editors& reqEditors) override;
  Result<Response> TeamsUpdateWithBody(const Context& ctx, const UUID& id, std::string_view contentType,
                                       std::string body, const Editors& reqEditors) override;
  Result<Response> UseraccountsActivate(const Context& ctx, const UseraccountsActivateParams& params,
                                        const Editors& reqEditors) override;
  Result<Response> UseraccountsChangePassword(const Context& ctx, const ChangePasswordRequest& body,
                                              const Editors& reqEditors) override;
  Result<Response> UseraccountsChangePasswordWithBody(const Context& ctx, std::string_view contentType,
                                                      std::string body, const Editors& reqEditors) override;
  Result<Response> UseraccountsCheckResetPasswordToken(const Context& ctx,
                                                       const UseraccountsCheckResetPasswordTokenParams& params,
                                                       const Editors& reqEditors) override;
  Result<Response> UseraccountsCreate(const Context& ctx, const UserAccountRequest& body,
                                      const Editors& reqEditors) override;
  Result<Response> UseraccountsCreateWithBody(const Context& ctx, std::string_view contentType, std::string body,
                                              const Editors& reqEditors) override;
  Result<Response> UseraccountsGetByAuth(const Context& ctx, const Editors& reqEditors) override;
  Result<Response> UseraccountsResendActivationWithBody(const Context& ctx,
                                                        const UseraccountsResendActivationParams& params,
                                                        std::string_view contentType, std::string body,
                                                        const Editors& reqEditors) override;
  Result<Response> UseraccountsResetPassword(const Context& ctx, const UseraccountsResetPasswordParams& params,
                                             const ResetPasswordRequest& body,
                                             const Editors& reqEditors) override;
  Result<Response> UseraccountsResetPasswordWithBody(const Context& ctx, const UseraccountsResetPasswordParams& params,
                                                     std::string_view contentType, std::string body,
                                                     const Editors& reqEditors) override;
  Result<Response> UseraccountsRotateApiKey(const Context& ctx, const UseraccountsRotateApiKeyParams& params,
                                            const Editors& reqEditors) override;
  Result<Response> UseraccountsUpdatePassword(const Context& ctx, const UpdatePasswordRequest& body,
                                              const Editors& reqEditors) override;
  Result<Response> UseraccountsUpdatePasswordWithBody(const Context& ctx, std::string_view contentType,
                                                      std::string body, const Editors& reqEditors) override;
};

// The server with the options applied in order (the first failure is
// returned), ending in "/", sending with a plain HTTP client unless one was
// given.
Result<Client> NewClient(std::string server, const std::vector<ClientOption>& options);

// ---- parsed answers ----
// Each keeps the raw body and the response; a status field is filled only
// when the status is exactly its code and the content type says JSON.

struct TeamsGetAllResponse : platform::openapi::ParsedResponse {
  std::optional<TeamsResponse> JSON200;
  std::optional<ErrorResponse> JSON400;
  std::optional<ErrorResponse> JSON412;
};

struct TeamsCreateResponse : platform::openapi::ParsedResponse {
  std::optional<TeamInformation> JSON201;
  std::optional<ErrorResponse> JSON400;
  std::optional<ErrorResponse> JSON412;
};

struct TeamsGetByIdResponse : platform::openapi::ParsedResponse {
  std::optional<TeamInformation> JSON200;
  std::optional<ErrorResponse> JSON400;
  std::optional<ErrorResponse> JSON412;
};

struct UseraccountsGetByAuthResponse : platform::openapi::ParsedResponse {
  std::optional<UserAccountResponse> JSON200;
  std::optional<ErrorResponse> JSON400;
  std::optional<ErrorResponse> JSON404;
  std::optional<ErrorResponse> JSON412;
};

// A body that must be decoded and does not decode fails with the decoder's
// error.
Result<TeamsGetAllResponse> ParseTeamsGetAllResponse(Response rsp);
Result<TeamsCreateResponse> ParseTeamsCreateResponse(Response rsp);
Result<TeamsGetByIdResponse> ParseTeamsGetByIdResponse(Response rsp);
Result<UseraccountsGetByAuthResponse> ParseUseraccountsGetByAuthResponse(Response rsp);

}  // namespace zelctl::accounts::v1

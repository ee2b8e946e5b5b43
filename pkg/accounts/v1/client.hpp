#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pkg/accounts/v1/records.hpp"
#include "platform/openapi/operations.hpp"

// The typed REST client of the control plane's accounts interface: one
// request operation per documented operation, and a parsed answer for each
// that the program calls. Everything below comes from the table.
namespace zelctl::accounts::v1 {

using namespace platform::openapi::names;

// ---- query parameters, with the query each one sends ----

struct UseraccountsActivateParams {
  UUID K;
  bool V = false;
  platform::url::Values Values() const { return {{"k", {K.String()}}, {"v", {platform::openapi::FormBool(V)}}}; }
};
struct UseraccountsResendActivationParams {
  std::optional<std::string> UrlPrefix;
  platform::url::Values Values() const { return platform::openapi::OptionalQuery("urlPrefix", UrlPrefix); }
};
struct UseraccountsRotateApiKeyParams {
  UUID K;
  bool V = false;
  platform::url::Values Values() const { return {{"k", {K.String()}}, {"v", {platform::openapi::FormBool(V)}}}; }
};
struct UseraccountsCheckResetPasswordTokenParams {
  std::optional<std::string> Token;
  platform::url::Values Values() const { return platform::openapi::OptionalQuery("token", Token); }
};
struct UseraccountsResetPasswordParams {
  std::optional<std::string> UrlPrefix;
  platform::url::Values Values() const { return platform::openapi::OptionalQuery("urlPrefix", UrlPrefix); }
};

// The documented operations (see platform/openapi/operations.hpp for the
// columns). Only the answers the program reads are parsed.
// clang-format off
#define ZEL_ACCOUNTS_V1_OPERATIONS(X, A)                                                                                                \
  X(TeamsCreate,                          "POST",   "/v1/teams",                         Plain, Json, CreateTeamRequest,      Parsed,   \
    A(201, TeamInformation) A(400, ErrorResponse) A(412, ErrorResponse))                                                                \
  X(TeamsDelete,                          "DELETE", "/v1/teams/{id}",                    Id,    None, ,                       Unparsed) \
  X(TeamsGetAll,                          "GET",    "/v1/teams",                         Plain, None, ,                       Parsed,   \
    A(200, TeamsResponse) A(400, ErrorResponse) A(412, ErrorResponse))                                                                  \
  X(TeamsGetById,                         "GET",    "/v1/teams/{id}",                    Id,    None, ,                       Parsed,   \
    A(200, TeamInformation) A(400, ErrorResponse) A(412, ErrorResponse))                                                                \
  X(TeamsMembersAdd,                      "POST",   "/v1/teams/{id}/members",            Id,    Json, TeamMembersRequest,     Unparsed) \
  X(TeamsMembersDelete,                   "DELETE", "/v1/teams/{id}/members",            Id,    Json, TeamMembersRequest,     Unparsed) \
  X(TeamsMembersOwnersAdd,                "POST",   "/v1/teams/{id}/owners",             Id,    Json, TeamOwnersRequest,      Unparsed) \
  X(TeamsMembersOwnersRemove,             "DELETE", "/v1/teams/{id}/owners",             Id,    Json, TeamOwnersRequest,      Unparsed) \
  X(TeamsUpdate,                          "PATCH",  "/v1/teams/{id}",                    Id,    Json, UpdateTeamRequest,      Unparsed) \
  X(UseraccountsActivate,                 "GET",    "/v1/useraccounts/activation",       Query, None, ,                       Unparsed) \
  X(UseraccountsChangePassword,           "POST",   "/v1/useraccounts/password",         Plain, Json, ChangePasswordRequest,  Unparsed) \
  X(UseraccountsCheckResetPasswordToken,  "GET",    "/v1/useraccounts/passwordreset",    Query, None, ,                       Unparsed) \
  X(UseraccountsCreate,                   "POST",   "/v1/useraccounts",                  Plain, Json, UserAccountRequest,     Unparsed) \
  X(UseraccountsGetByAuth,                "GET",    "/v1/useraccounts",                  Plain, None, ,                       Parsed,   \
    A(200, UserAccountResponse) A(400, ErrorResponse) A(404, ErrorResponse) A(412, ErrorResponse))                                      \
  X(UseraccountsResendActivation,         "POST",   "/v1/useraccounts/activationresend", Query, Raw,  ,                       Unparsed) \
  X(UseraccountsResetPassword,            "POST",   "/v1/useraccounts/passwordreset",    Query, Json, ResetPasswordRequest,   Unparsed) \
  X(UseraccountsRotateApiKey,             "GET",    "/v1/useraccounts/apikeyrotation",   Query, None, ,                       Unparsed) \
  X(UseraccountsUpdatePassword,           "POST",   "/v1/useraccounts/updatepassword",   Plain, Json, UpdatePasswordRequest,  Unparsed)
// clang-format on

// Each operation sends one request and returns the answer as it came, any
// status; extra editors run after the client's own. A JSON body goes out as
// "application/json"; the WithBody forms send the given bytes as they are.
class ClientInterface {
 public:
  virtual ~ClientInterface() = default;
  ZEL_ACCOUNTS_V1_OPERATIONS(ZEL_OPENAPI_INTERFACE_METHODS, ZEL_OPENAPI_ANSWER_FIELD)
};

// Server (ending in "/"), Client (the sender) and RequestEditors come from
// the runtime's client.
class Client : public ClientInterface, public platform::openapi::Client {
 public:
  ZEL_ACCOUNTS_V1_OPERATIONS(ZEL_OPENAPI_CLIENT_METHODS, ZEL_OPENAPI_ANSWER_FIELD)
};

// The server with the options applied in order (the first failure is
// returned), ending in "/", sending with a plain HTTP client unless one was
// given.
Result<Client> NewClient(std::string server, const std::vector<ClientOption>& options);

// ---- parsed answers ----
// Each keeps the raw body and the response; a status field is filled only
// when the status is exactly its code and the content type says JSON. A body
// that must be decoded and does not decode fails with the decoder's error.
ZEL_ACCOUNTS_V1_OPERATIONS(ZEL_OPENAPI_ANSWERS, ZEL_OPENAPI_ANSWER_FIELD)

}  // namespace zelctl::accounts::v1

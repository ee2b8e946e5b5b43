/*
 * Calls the accounts client against a fake control plane and compares the requests that arrive
 * with a table. A row pairs a captureless lambda, which makes one client call, with the method,
 * path, query, content type and body expected for it. One client and one fake serve the whole
 * table, and ExpectSent works through the rows. The expected bodies also pin how the records treat
 * unset fields, so a change to the field lists in records.cpp can show up here.
 */
#include "pkg/accounts/v1/client.hpp"

#include <gtest/gtest.h>

#include "testing/wirecases/wirecases.hpp"

namespace zelctl::accounts::v1 {
namespace {

// Parsed during static initialisation and dereferenced unchecked, so the literal must be a valid
// UUID. The expected paths and queries below spell the same text out again and must change with
// it.
const UUID kID = *UUID::Parse("0b7c6a1e-2f3d-4e5f-8a9b-0c1d2e3f4a5b");
// Used inside member and owner lists, and different from kID so that an id from the path ending up
// in the body, or the reverse, would show.
const UUID kMember = *UUID::Parse("11111111-2222-4333-8444-555555555555");

using Case = testutil::SentCase<Client>;

// Every operation of the interface, the ones the program calls and the ones
// it does not: what goes out on the wire.
TEST(Client, EveryOperationSendsItsMethodPathQueryAndBody) {
  const std::string id = kID.String();
  // The columns are a label, the call, the method, the path with its query, the content type and
  // the body. Two empty strings at the end mark a request that carries no body. The "WithBody"
  // rows send short texts that are not JSON under other content types, which shows that the bytes
  // and the type go out as given.
  const Case cases[] = {
      {"TeamsCreate",
       [](Client& c, const Context& ctx) {
         // Three kinds of emptiness in one body: an empty vector is written as [], the unset but
         // Required owners as null, and the unset Optional userMatchingRules is left out
         // altogether.
         return c.TeamsCreate(ctx, CreateTeamRequest{std::vector<UUID>{}, "Ops", std::nullopt, "RESOURCE_OWNER", {}},
                              {});
       },
       "POST", "/v1/teams", "application/json", R"({"members":[],"name":"Ops","owners":null,"role":"RESOURCE_OWNER"})"},
      {"TeamsCreateWithBody",
       [](Client& c, const Context& ctx) { return c.TeamsCreateWithBody(ctx, "text/plain", "raw", {}); }, "POST",
       "/v1/teams", "text/plain", "raw"},
      {"TeamsDelete", [](Client& c, const Context& ctx) { return c.TeamsDelete(ctx, kID, {}); }, "DELETE",
       "/v1/teams/0b7c6a1e-2f3d-4e5f-8a9b-0c1d2e3f4a5b", "", ""},
      {"TeamsGetAll", [](Client& c, const Context& ctx) { return c.TeamsGetAll(ctx, {}); }, "GET", "/v1/teams", "",
       ""},
      {"TeamsGetById", [](Client& c, const Context& ctx) { return c.TeamsGetById(ctx, kID, {}); }, "GET",
       "/v1/teams/0b7c6a1e-2f3d-4e5f-8a9b-0c1d2e3f4a5b", "", ""},
      {"TeamsMembersAdd",
       [](Client& c, const Context& ctx) {
         // A list with one id here; the TeamsMembersDelete row below passes a default request
         // instead, whose unset list goes out as "members":null.
         return c.TeamsMembersAdd(ctx, kID, TeamMembersRequest{std::vector<UUID>{kMember}}, {});
       },
       "POST", "/v1/teams/0b7c6a1e-2f3d-4e5f-8a9b-0c1d2e3f4a5b/members", "application/json",
       R"({"members":["11111111-2222-4333-8444-555555555555"]})"},
      {"TeamsMembersAddWithBody",
       [](Client& c, const Context& ctx) { return c.TeamsMembersAddWithBody(ctx, kID, "application/x", "b", {}); },
       "POST", "/v1/teams/0b7c6a1e-2f3d-4e5f-8a9b-0c1d2e3f4a5b/members", "application/x", "b"},
      {"TeamsMembersDelete",
       [](Client& c, const Context& ctx) { return c.TeamsMembersDelete(ctx, kID, TeamMembersRequest{}, {}); },
       "DELETE", "/v1/teams/0b7c6a1e-2f3d-4e5f-8a9b-0c1d2e3f4a5b/members", "application/json",
       R"({"members":null})"},
      {"TeamsMembersDeleteWithBody",
       [](Client& c, const Context& ctx) { return c.TeamsMembersDeleteWithBody(ctx, kID, "application/x", "b", {}); },
       "DELETE", "/v1/teams/0b7c6a1e-2f3d-4e5f-8a9b-0c1d2e3f4a5b/members", "application/x", "b"},
      {"TeamsMembersOwnersAdd",
       [](Client& c, const Context& ctx) {
         // Same id in the path as the members rows, but the list travels under the key "owners"
         // and to the owners path.
         return c.TeamsMembersOwnersAdd(ctx, kID, TeamOwnersRequest{std::vector<UUID>{kMember}}, {});
       },
       "POST", "/v1/teams/0b7c6a1e-2f3d-4e5f-8a9b-0c1d2e3f4a5b/owners", "application/json",
       R"({"owners":["11111111-2222-4333-8444-555555555555"]})"},
      {"TeamsMembersOwnersAddWithBody",
       [](Client& c, const Context& ctx) {
         return c.TeamsMembersOwnersAddWithBody(ctx, kID, "application/x", "b", {});
       },
       "POST", "/v1/teams/0b7c6a1e-2f3d-4e5f-8a9b-0c1d2e3f4a5b/owners", "application/x", "b"},
      {"TeamsMembersOwnersRemove",
       [](Client& c, const Context& ctx) {
         // The vector is present but empty, so the body says [] and not the null that an unset
         // list gives.
         return c.TeamsMembersOwnersRemove(ctx, kID, TeamOwnersRequest{std::vector<UUID>{}}, {});
       },
       "DELETE", "/v1/teams/0b7c6a1e-2f3d-4e5f-8a9b-0c1d2e3f4a5b/owners", "application/json", R"({"owners":[]})"},
      {"TeamsMembersOwnersRemoveWithBody",
       [](Client& c, const Context& ctx) {
         return c.TeamsMembersOwnersRemoveWithBody(ctx, kID, "application/x", "b", {});
       },
       "DELETE", "/v1/teams/0b7c6a1e-2f3d-4e5f-8a9b-0c1d2e3f4a5b/owners", "application/x", "b"},
      {"TeamsUpdate",
       [](Client& c, const Context& ctx) { return c.TeamsUpdate(ctx, kID, UpdateTeamRequest{"New", {}, {}}, {}); },
       "PATCH", "/v1/teams/0b7c6a1e-2f3d-4e5f-8a9b-0c1d2e3f4a5b", "application/json", R"({"name":"New"})"},
      {"TeamsUpdateWithBody",
       [](Client& c, const Context& ctx) { return c.TeamsUpdateWithBody(ctx, kID, "application/x", "b", {}); },
       "PATCH", "/v1/teams/0b7c6a1e-2f3d-4e5f-8a9b-0c1d2e3f4a5b", "application/x", "b"},
      {"UseraccountsActivate",
       [](Client& c, const Context& ctx) {
         // Both parameters end up in the query and none in a body: k comes first, then v, with the
         // bool written as the word true.
         return c.UseraccountsActivate(ctx, UseraccountsActivateParams{kID, true}, {});
       },
       "GET", "/v1/useraccounts/activation?k=0b7c6a1e-2f3d-4e5f-8a9b-0c1d2e3f4a5b&v=true", "", ""},
      {"UseraccountsChangePassword",
       [](Client& c, const Context& ctx) {
         return c.UseraccountsChangePassword(ctx, ChangePasswordRequest{std::nullopt, "n&w"}, {});
       },
       "POST", "/v1/useraccounts/password", "application/json", R"({"newPassword":"n\u0026w"})"},
      {"UseraccountsChangePasswordWithBody",
       [](Client& c, const Context& ctx) { return c.UseraccountsChangePasswordWithBody(ctx, "application/x", "b", {}); },
       "POST", "/v1/useraccounts/password", "application/x", "b"},
      {"UseraccountsCheckResetPasswordToken",
       [](Client& c, const Context& ctx) {
         // Query escaping turns the space into "+" and the slash into %2F, so "a b/c" becomes
         // a+b%2Fc. The next row leaves the token unset and expects the bare path, without even a
         // "?".
         return c.UseraccountsCheckResetPasswordToken(ctx, UseraccountsCheckResetPasswordTokenParams{"a b/c"}, {});
       },
       "GET", "/v1/useraccounts/passwordreset?token=a+b%2Fc", "", ""},
      {"UseraccountsCheckResetPasswordToken without token",
       [](Client& c, const Context& ctx) { return c.UseraccountsCheckResetPasswordToken(ctx, {}, {}); }, "GET",
       "/v1/useraccounts/passwordreset", "", ""},
      {"UseraccountsCreate",
       [](Client& c, const Context& ctx) {
         // The fields not set here, companyName, grecaptchaResponse, productEntitlements and
         // referralPartner, are Optional and must be missing from the expected body.
         UserAccountRequest r;
         r.Firstname = "F";
         r.Lastname = "L";
         r.Password = "p";
         r.UserAccountType = "t";
         r.Username = "u";
         // Given as b then a, but std::map keeps its keys sorted, so the body has "a" before "b"
         // whatever the order here.
         r.MarketoAttributes = std::map<std::string, std::string>{{"b", "2"}, {"a", "1"}};
         return c.UseraccountsCreate(ctx, r, {});
       },
       "POST", "/v1/useraccounts", "application/json",
       R"({"firstname":"F","lastname":"L","marketoAttributes":{"a":"1","b":"2"},"password":"p",)"
       R"("userAccountType":"t","username":"u"})"},
      {"UseraccountsCreateWithBody",
       [](Client& c, const Context& ctx) { return c.UseraccountsCreateWithBody(ctx, "application/x", "b", {}); },
       "POST", "/v1/useraccounts", "application/x", "b"},
      {"UseraccountsGetByAuth", [](Client& c, const Context& ctx) { return c.UseraccountsGetByAuth(ctx, {}); }, "GET",
       "/v1/useraccounts", "", ""},
      {"UseraccountsResendActivationWithBody",
       [](Client& c, const Context& ctx) {
         return c.UseraccountsResendActivationWithBody(ctx, UseraccountsResendActivationParams{"https://x/"},
                                                       "text/plain", "b", {});
       },
       "POST", "/v1/useraccounts/activationresend?urlPrefix=https%3A%2F%2Fx%2F", "text/plain", "b"},
      {"UseraccountsResetPassword",
       [](Client& c, const Context& ctx) {
         // The empty braces are the query parameters: with urlPrefix unset the path has no query,
         // while the JSON body is still sent.
         return c.UseraccountsResetPassword(ctx, {}, ResetPasswordRequest{"a@b"}, {});
       },
       "POST", "/v1/useraccounts/passwordreset", "application/json", R"({"email":"a@b"})"},
      {"UseraccountsResetPasswordWithBody",
       [](Client& c, const Context& ctx) {
         // The counterpart with urlPrefix set: the query and the caller's own body go out in the
         // same request.
         return c.UseraccountsResetPasswordWithBody(ctx, UseraccountsResetPasswordParams{"p"}, "application/x", "b",
                                                    {});
       },
       "POST", "/v1/useraccounts/passwordreset?urlPrefix=p", "application/x", "b"},
      {"UseraccountsRotateApiKey",
       [](Client& c, const Context& ctx) {
         // V is a plain bool, so false is still sent as v=false; an unset optional parameter, by
         // contrast, drops out of the query.
         return c.UseraccountsRotateApiKey(ctx, UseraccountsRotateApiKeyParams{kID, false}, {});
       },
       "GET", "/v1/useraccounts/apikeyrotation?k=0b7c6a1e-2f3d-4e5f-8a9b-0c1d2e3f4a5b&v=false", "", ""},
      {"UseraccountsUpdatePassword",
       [](Client& c, const Context& ctx) {
         return c.UseraccountsUpdatePassword(ctx, UpdatePasswordRequest{"n", "t"}, {});
       },
       "POST", "/v1/useraccounts/updatepassword", "application/json", R"({"newPassword":"n","token":"t"})"},
      {"UseraccountsUpdatePasswordWithBody",
       [](Client& c, const Context& ctx) { return c.UseraccountsUpdatePasswordWithBody(ctx, "application/x", "b", {}); },
       "POST", "/v1/useraccounts/updatepassword", "application/x", "b"},
  };

  // The fake has to be running before the client is built, since its URL is the server address the
  // client gets.
  fakecontrolplane::Server fake;
  ASSERT_TRUE(fake.Start());
  // The address has a path of its own and no closing slash, which NewClient adds. The table's
  // paths leave this prefix out, so it is handed to ExpectSent separately: "/v1/teams" stands for
  // "/base/v1/teams".
  auto client = NewClient(fake.URL() + "base", {});
  // The client is dereferenced below, so a failure has to end the test here, with its reason
  // printed.
  ASSERT_TRUE(client) << client.error().Text();
  testutil::ExpectSent<Client>(*client, fake, "/base", cases);
}

}  // namespace
}  // namespace zelctl::accounts::v1

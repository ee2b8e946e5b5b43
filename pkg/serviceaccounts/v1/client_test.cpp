#include "pkg/serviceaccounts/v1/client.hpp"

#include <gtest/gtest.h>

#include "testing/wirecases/wirecases.hpp"

namespace zelctl::serviceaccounts::v1 {
namespace {

const UUID kID = *UUID::Parse("0b7c6a1e-2f3d-4e5f-8a9b-0c1d2e3f4a5b");
const UUID kOwner = *UUID::Parse("11111111-2222-4333-8444-555555555555");

using Case = testutil::SentCase<Client>;

TEST(Client, EveryOperationSendsItsMethodPathAndBody) {
  const Case cases[] = {
      {"CreateV1Serviceaccounts",
       [](Client& c, const Context& ctx) {
         CreateServiceAccountRequestBody b;
         b.CredentialLifetime = 30;
         b.Name = "ci";
         b.Owner = kOwner;
         return c.CreateV1Serviceaccounts(ctx, b, {});
       },
       "POST", "/v1/serviceaccounts", "application/json",
       R"({"credentialLifetime":30,"name":"ci","owner":"11111111-2222-4333-8444-555555555555","scopes":null})"},
      {"CreateV1ServiceaccountsWithBody",
       [](Client& c, const Context& ctx) { return c.CreateV1ServiceaccountsWithBody(ctx, "text/plain", "raw", {}); },
       "POST", "/v1/serviceaccounts", "text/plain", "raw"},
      {"DeleteV1ServiceaccountsById",
       [](Client& c, const Context& ctx) { return c.DeleteV1ServiceaccountsById(ctx, kID, {}); }, "DELETE",
       "/v1/serviceaccounts/0b7c6a1e-2f3d-4e5f-8a9b-0c1d2e3f4a5b", "", ""},
      {"GetInternalV1ServiceaccountsById",
       [](Client& c, const Context& ctx) { return c.GetInternalV1ServiceaccountsById(ctx, kID, {}); }, "GET",
       "/internal/v1/serviceaccounts/0b7c6a1e-2f3d-4e5f-8a9b-0c1d2e3f4a5b", "", ""},
      {"GetV1Serviceaccounts", [](Client& c, const Context& ctx) { return c.GetV1Serviceaccounts(ctx, {}); }, "GET",
       "/v1/serviceaccounts", "", ""},
      {"GetV1ServiceaccountsById",
       [](Client& c, const Context& ctx) { return c.GetV1ServiceaccountsById(ctx, kID, {}); }, "GET",
       "/v1/serviceaccounts/0b7c6a1e-2f3d-4e5f-8a9b-0c1d2e3f4a5b", "", ""},
      {"GetV1Serviceaccountscopes",
       [](Client& c, const Context& ctx) { return c.GetV1Serviceaccountscopes(ctx, {}); }, "GET",
       "/v1/serviceaccounts/scopes", "", ""},
      {"PatchV1ServiceaccountsById",
       [](Client& c, const Context& ctx) {
         PatchServiceAccountByClientIDRequestBody b;
         b.Enabled = false;
         b.Scopes = std::vector<std::string>{"a", "b"};
         return c.PatchV1ServiceaccountsById(ctx, kID, b, {});
       },
       "PATCH", "/v1/serviceaccounts/0b7c6a1e-2f3d-4e5f-8a9b-0c1d2e3f4a5b", "application/json",
       R"({"enabled":false,"scopes":["a","b"]})"},
      {"PatchV1ServiceaccountsByIdWithBody",
       [](Client& c, const Context& ctx) {
         return c.PatchV1ServiceaccountsByIdWithBody(ctx, kID, "application/merge-patch+json", "{}", {});
       },
       "PATCH", "/v1/serviceaccounts/0b7c6a1e-2f3d-4e5f-8a9b-0c1d2e3f4a5b", "application/merge-patch+json", "{}"},
      {"PutV1ServiceaccountsByIdCredentials",
       [](Client& c, const Context& ctx) {
         return c.PutV1ServiceaccountsByIdCredentials(ctx, kID, PutServiceAccountByClientIDCredentialsRequestBody{}, {});
       },
       "PUT", "/v1/serviceaccounts/0b7c6a1e-2f3d-4e5f-8a9b-0c1d2e3f4a5b/credentials", "application/json",
       R"({"extendCredentialLifetime":false})"},
      {"PutV1ServiceaccountsByIdCredentialsWithBody",
       [](Client& c, const Context& ctx) {
         return c.PutV1ServiceaccountsByIdCredentialsWithBody(ctx, kID, "application/x", "b", {});
       },
       "PUT", "/v1/serviceaccounts/0b7c6a1e-2f3d-4e5f-8a9b-0c1d2e3f4a5b/credentials", "application/x", "b"},
      {"PutV1ServiceaccountsByIdOcitoken",
       [](Client& c, const Context& ctx) { return c.PutV1ServiceaccountsByIdOcitoken(ctx, kID, {}); }, "PUT",
       "/v1/serviceaccounts/0b7c6a1e-2f3d-4e5f-8a9b-0c1d2e3f4a5b/ocitoken", "", ""},
  };

  fakecontrolplane::Server fake;
  ASSERT_TRUE(fake.Start());
  auto client = NewClient(fake.URL() + "base", {});
  ASSERT_TRUE(client) << client.error().Text();
  testutil::ExpectSent<Client>(*client, fake, "/base", cases);
}

}  // namespace
}  // namespace zelctl::serviceaccounts::v1

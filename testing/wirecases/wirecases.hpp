#pragma once

#include <functional>
#include <span>
#include <string>

#include <gtest/gtest.h>

#include "platform/context/context.hpp"
#include "platform/errors/errors.hpp"
#include "platform/http/http.hpp"
#include "testing/fakecontrolplane/fakecontrolplane.hpp"

// Shared pieces of the control-plane client tests: answers to play on the
// fake, golden files, and the table check of what each typed operation puts
// on the wire.
namespace zelctl::testutil {

// The whole answer replaced: the route does not run.
fakecontrolplane::Override Answer(int status, std::string contentType, std::string body);
inline fakecontrolplane::Override JSON200(std::string body) { return Answer(200, "application/json", std::move(body)); }
// Only the status replaced: the route runs and its body stays.
fakecontrolplane::Override StatusOnly(int status);
// A 200 JSON answer whose body is cut after keep bytes.
fakecontrolplane::Override Truncated(std::string body, std::size_t keep);

// The bytes of a file, exactly.
std::string ReadFile(const std::string& path);

// One typed operation and the request it must send.
template <typename Client>
struct SentCase {
  const char* name;
  std::function<platform::errors::Result<platform::http::Response>(Client&, const platform::context::Context&)> call;
  const char* method;
  const char* target;       // below the client's base path
  const char* contentType;  // "" for none
  const char* body;
};

// Calls each case's operation on client, whose base address is the fake's
// followed by basePath, and checks the one request the fake recorded.
template <typename Client>
void ExpectSent(Client& client, const fakecontrolplane::Server& fake, const std::string& basePath,
                std::span<const SentCase<Client>> cases) {
  for (const SentCase<Client>& c : cases) {
    const size_t before = fake.Requests().size();
    auto rsp = c.call(client, platform::context::Background());
    ASSERT_TRUE(rsp) << c.name << ": " << rsp.error().Text();
    auto sent = fake.Requests();
    ASSERT_EQ(sent.size(), before + 1) << c.name;
    const auto& r = sent.back();
    EXPECT_EQ(r.method, c.method) << c.name;
    EXPECT_EQ(r.target, basePath + c.target) << c.name;
    EXPECT_EQ(r.body, c.body) << c.name;
    auto types = r.Header("Content-Type");
    if (*c.contentType == '\0') {
      EXPECT_TRUE(types.empty()) << c.name;
    } else {
      EXPECT_EQ(types, std::vector<std::string>{c.contentType}) << c.name;
    }
  }
}

}  // namespace zelctl::testutil

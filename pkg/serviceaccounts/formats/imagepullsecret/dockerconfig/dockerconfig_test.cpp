#include "pkg/serviceaccounts/formats/imagepullsecret/dockerconfig/dockerconfig.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zelctl::imagepullsecret::dockerconfig {
namespace {

TEST(DockerConfigTest, Encode) {
  const struct {
    std::string name;
    DockerConfig config;
    std::string want;
  } cases[] = {
      {"no hosts", {Generate("u", "t", {})}, "{\"auths\":{}}\n"},
      // "dTp0" is "u:t"; hosts in byte order, a repeated host once.
      {"hosts sorted",
       {Generate("u", "t", {"b.example", "Z.example", "\xc3\xa9.example", "a.example", "b.example"})},
       R"({"auths":{"Z.example":{"username":"u","auth":"dTp0"},"a.example":{"username":"u","auth":"dTp0"},)"
       R"("b.example":{"username":"u","auth":"dTp0"},"é.example":{"username":"u","auth":"dTp0"}}})"
       "\n"},
      {"every member in order",
       {{{"h", ConfigEntry{"user", "pass", "a@b", "dXNlcjpwYXNz"}}}},
       R"({"auths":{"h":{"username":"user","password":"pass","email":"a@b","auth":"dXNlcjpwYXNz"}}})"
       "\n"},
      {"empty members left out", {{{"h", ConfigEntry{}}}}, "{\"auths\":{\"h\":{}}}\n"},
      // The colon after the user name is the only separator added.
      {"auth of empty token", {Generate("u:v", "", {"h"})}, "{\"auths\":{\"h\":{\"username\":\"u:v\",\"auth\":\"dTp2Og==\"}}}\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(Encode(c.config).value(), c.want) << c.name;
}

}  // namespace
}  // namespace zelctl::imagepullsecret::dockerconfig

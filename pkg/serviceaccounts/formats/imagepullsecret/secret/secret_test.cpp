#include "pkg/serviceaccounts/formats/imagepullsecret/secret/secret.hpp"

#include <gtest/gtest.h>

#include "platform/crypto/base64.hpp"

namespace zelctl::imagepullsecret::secret {
namespace {

// Every host is in the configuration, which is encoded without the
// encoder's final line feed.
TEST(ImagePullSecretManifestTest, SeveralHosts) {
  const std::string manifest = Generate("u", "t&", {"b.example", "a.example"}).value();
  const std::string head =
      "apiVersion: v1\nkind: Secret\nmetadata:\n  name: zelkor-image-pull-secret\ndata:\n  .dockerconfigjson: ";
  const std::string tail = "\ntype: kubernetes.io/dockerconfigjson";
  ASSERT_TRUE(manifest.starts_with(head)) << manifest;
  ASSERT_TRUE(manifest.ends_with(tail)) << manifest;
  const std::string encoded = manifest.substr(head.size(), manifest.size() - head.size() - tail.size());
  EXPECT_EQ(platform::crypto::Base64Decode(encoded).value(),
            R"({"auths":{"a.example":{"username":"u","auth":"dTp0Jg=="},)"
            R"("b.example":{"username":"u","auth":"dTp0Jg=="}}})");
}

}  // namespace
}  // namespace zelctl::imagepullsecret::secret

#include "pkg/manifestgen/manifest_yaml.hpp"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "pkg/settings/settings.hpp"
#include "pkg/manifestgen/state.hpp"
#include "pkg/manifestgen/versions.hpp"

namespace zelctl::manifestgen {
namespace {

namespace engine = platform::helmfile;
namespace yaml = platform::yaml;

TEST(CallCommentTest, EchoesTheCommandLine) {
  struct Case {
    std::vector<std::string> args;
    std::string want;
  };
  const Case cases[] = {
      {{"/usr/local/bin/zelctl", "components", "kubernetes", "manifest", "generate", "--cert-manager"},
       "zelctl components kubernetes manifest generate --cert-manager"},
      {{"./zelctl", "c", "k", "m", "g", "--namespace", "a b"}, "zelctl c k m g --namespace a b"},
      {{"zelctl"}, "zelctl"},
      {{"bin/"}, "bin"},
      {{}, ""},
      // Credentials stay out of a header meant for source control, in both
      // flag forms; an empty value has nothing to hide.
      {{"zelctl", "g", "--custom-chart-repository-password", "s3cret", "--cert-manager"},
       "zelctl g --custom-chart-repository-password *** --cert-manager"},
      {{"zelctl", "g", "--cert-manager-custom-chart-repository-password=s3cret"},
       "zelctl g --cert-manager-custom-chart-repository-password=***"},
      {{"zelctl", "--api-key", "k", "g", "--api-key=k2", "--custom-chart-repository-password="},
       "zelctl --api-key *** g --api-key=*** --custom-chart-repository-password="},
      {{"zelctl", "g", "--custom-chart-repository-password"}, "zelctl g --custom-chart-repository-password"},
      // A password in a URL's user information too, in every form it may
      // take; the user name stays.
      {{"zelctl", "g", "--custom-chart-repository", "https://me:s3cret@charts.example/x?y=z@w", "--cert-manager"},
       "zelctl g --custom-chart-repository https://me:***@charts.example/x?y=z@w --cert-manager"},
      {{"zelctl", "g", "--custom-chart-repository=oci://me:p:a@ss@h.example", "http://me@h:80/p", "a:b@c", "x://:@h"},
       "zelctl g --custom-chart-repository=oci://me:***@h.example http://me@h:80/p a:b@c x://:@h"},
      // The user name is no secret.
      {{"zelctl", "g", "--custom-chart-repository-username", "me"}, "zelctl g --custom-chart-repository-username me"},
      // Nothing from the command line can end the comment or carry an
      // escape sequence into the file.
      {{"zelctl", "g", "--namespace=a\x1b" "b", "--namespace", "x\ny: z\r", "\xff\"q\"\\"},
       "zelctl g --namespace=a\\x1bb --namespace x\\ny: z\\r \\xff\"q\"\\"},
  };
  for (const Case& c : cases) EXPECT_EQ(CallComment(c.args), c.want);
}

engine::Document smallDocument() {
  engine::Document doc;
  engine::Repository repo;
  repo.name = "zelkor-charts";
  repo.url = "registry.example.com/charts";
  repo.oci = true;
  doc.repositories.push_back(repo);
  doc.commonLabels = {{"example.com/manifest-generator", "true"}};
  engine::Release r;
  r.chart = "zelkor-charts/zelkor-connection";
  r.version = "v0.1.0";
  r.timeout = 600;
  r.installed = true;
  r.atomic = true;
  r.name = "zelkor-connection";
  r.namespace_ = "zelkor";
  doc.releases.push_back(r);
  return doc;
}

constexpr const char* kSmallDocument =
    "repositories:\n"
    "- name: zelkor-charts\n"
    "  url: registry.example.com/charts\n"
    "  oci: true\n"
    "commonLabels:\n"
    "  example.com/manifest-generator: 'true'\n"
    "releases:\n"
    "- chart: zelkor-charts/zelkor-connection\n"
    "  version: v0.1.0\n"
    "  timeout: 600\n"
    "  installed: true\n"
    "  atomic: true\n"
    "  name: zelkor-connection\n"
    "  namespace: zelkor\n"
    "templates: {}\n";

TEST(MarshalTest, WithoutCommentsStartsWithTheFirstKey) {
  std::ostringstream out;
  ASSERT_TRUE(MarshalHelmfileReleaseSpec(out, smallDocument()).has_value());
  EXPECT_EQ(out.str(), kSmallDocument);

  std::ostringstream empty;
  CommentMap none;
  ASSERT_TRUE(MarshalHelmfileReleaseSpecWithComments(empty, &none, smallDocument()).has_value());
  EXPECT_EQ(empty.str(), kSmallDocument);
}

TEST(MarshalTest, HeadCommentAtTheRoot) {
  CommentMap comments;
  comments["$"].push_back(Comment{CommentPosition::Head, {" one", " two"}});
  std::ostringstream out;
  ASSERT_TRUE(MarshalHelmfileReleaseSpecWithComments(out, &comments, smallDocument()).has_value());
  EXPECT_EQ(out.str(), std::string("# one\n# two\n") + kSmallDocument);
}

TEST(MarshalTest, CommentsElsewhereFail) {
  CommentMap badPath;
  badPath["releases"].push_back(Comment{CommentPosition::Head, {" x"}});
  CommentMap badPosition;
  badPosition["$"].push_back(Comment{CommentPosition::Foot, {" x"}});
  for (const CommentMap* comments : {&badPath, &badPosition}) {
    std::ostringstream out;
    EXPECT_FALSE(MarshalHelmfileReleaseSpecWithComments(out, comments, smallDocument()).has_value());
    EXPECT_EQ(out.str(), "");
  }
}

TEST(MarshalTest, WriteFailureIsReported) {
  std::ostringstream out;
  out.setstate(std::ios::badbit);
  EXPECT_FALSE(MarshalHelmfileReleaseSpec(out, smallDocument()).has_value());
}

TEST(YAMLReleaseSpecTest, HeaderAndLayout) {
  Options opts;
  opts.Namespace = "zelkor";
  opts.RegionRaw = opts.Region = "us";
  opts.ImagePullSecretNames = {};
  opts.ComponentGroup(names::CertManagerIstioCSR)->Install = true;
  opts.ComponentGroup(names::CertManagerIstioCSR)->Version = DefaultVersions().at(names::CertManagerIstioCSR);
  opts.ComponentGroup(names::CertManager)->Version = DefaultVersions().at(names::CertManager);
  opts.CertManagerIstioCSRExtraObjectsFile = "/dev/null";
  opts.IgnoreDependencies = true;
  auto state = StateFromOptions(opts);
  ASSERT_TRUE(state.has_value());

  SetProgramArguments({"/opt/zelctl", "c", "k", "m", "g", "--istio-csr"});
  auto text = state->YAMLReleaseSpec();
  SetProgramArguments({});
  ASSERT_TRUE(text.has_value()) << text.error().Text();
  const std::string header = "# Manifest generated with: zelctl c k m g --istio-csr\n"
                             "# Zelkor Manifest Generator documentation: " +
                             std::string(settings::ManifestGeneratorDocsUrl()) + "\n"
                             "repositories:\n";
  EXPECT_EQ(text->substr(0, header.size()), header);
  // An empty pull-secret list, a flag and a text that reads as a keyword.
  EXPECT_NE(text->find("  - imagePullSecrets: []\n"), std::string::npos) << *text;
  EXPECT_NE(text->find("      enabled: false\n"), std::string::npos) << *text;
  EXPECT_NE(text->find("    value: dynamic\n"), std::string::npos) << *text;
  EXPECT_TRUE(text->ends_with("templates: {}\n"));
}

}  // namespace
}  // namespace zelctl::manifestgen

/*
 * Checks the fake download site from the outside, through the program's own HTTP client, and
 * checks what scripts/release writes by reading the files from disk. The first two tests fill a
 * temporary directory by hand and compare answers with files, overrides and holds. The last one
 * publishes two releases into one directory and needs gpg.
 */
#include "testing/fakedownloadsite/fakedownloadsite.hpp"

#include <gtest/gtest.h>

#include <chrono>

#include "platform/http/http.hpp"
#include "testing/fakedownloadsite/release.hpp"
#include "testing/tempdir/tempdir.hpp"

namespace zelctl::testutil {
namespace {

namespace http = platform::http;
using namespace std::chrono_literals;

// Turns a failed request into a response with status -1 and the error's text as its body, so that
// tests compare failures and answers in the same way.
http::Response get(const std::string& url, std::chrono::milliseconds timeout = 0ms) {
  http::ClientOptions options;
  options.Timeout = timeout;
  http::Client client(options);
  auto request = http::NewRequest(platform::context::Background(), "GET", url);
  auto response = client.Do(*request);
  if (response) return *response;
  http::Response failed;
  failed.StatusCode = -1;
  failed.Body = response.error().Text();
  return failed;
}

TEST(FakeDownloadSiteTest, ServesFilesAndWhatItIsTold) {
  TempDir dir;
  dir.Write("site/zelctl/versions.json", R"({"latest": {"tag": "1.15.0"}})");
  dir.Write("site/zelctl/latest/zelctl-SHA256SUMS", "sums");
  // Lies beside the served directory, so a path that climbed out of it would find a real file and
  // answer 200 instead of 404.
  dir.Write("secret", "outside the site");
  FakeDownloadSite site(dir.path() / "site");
  site.Answer("/zelctl/latest/zelctl-SHA256SUMS", 500, "boom");
  // The case for /moved expects 200 and the index itself, so it passes only if the client follows
  // the redirect.
  site.Redirect("/moved", "/zelctl/versions.json");

  struct Case {
    const char* path;
    int status;
    const char* body;
  } cases[] = {
      {"/zelctl/versions.json", 200, R"({"latest": {"tag": "1.15.0"}})"},
      {"/zelctl/latest/zelctl-SHA256SUMS", 500, "boom"},
      {"/moved", 200, R"({"latest": {"tag": "1.15.0"}})"},
      {"/zelctl/latest/missing.zip", 404, nullptr},
      {"/zelctl/", 404, nullptr},
      {"/../secret", 404, nullptr},
      {"/zelctl/../../secret", 404, nullptr},
  };
  for (const Case& c : cases) {
    http::Response r = get(site.URL() + c.path);
    EXPECT_EQ(r.StatusCode, c.status) << c.path << ": " << r.Body;
    // A null body leaves the text unchecked: a file that is not there gets a 404 text, a path with
    // ".." an empty body.
    if (c.body != nullptr) {
      EXPECT_EQ(r.Body, c.body) << c.path;
    }
  }
  EXPECT_EQ(site.Requests().front(), "/zelctl/versions.json");
}

TEST(FakeDownloadSiteTest, AHeldRequestEndsOnlyByTheClientsTimeout) {
  TempDir dir;
  auto site = std::make_unique<FakeDownloadSite>(dir.path());
  site->NeverAnswer("/zelctl/versions.json");
  http::Response r = get(site->URL() + "/zelctl/versions.json", 300ms);
  EXPECT_EQ(r.StatusCode, -1);
  EXPECT_NE(r.Body.find("timeout exceeded"), std::string::npos) << r.Body;
  // The path is recorded before the request is held, so it shows up here although no answer was
  // ever sent.
  EXPECT_EQ(site->Requests(), std::vector<std::string>{"/zelctl/versions.json"});
  site.reset();  // releases the held request instead of hanging
}

TEST(FakeDownloadSiteTest, ScriptsReleaseWritesTheLayout) {
  if (!GpgKey::Available()) GTEST_SKIP() << "gpg is not installed";
  GpgKey key;
  TempDir dir;
  const std::filesystem::path binary = dir.Write("bin/zelctl", "#!/bin/sh\necho release\n");
  std::filesystem::permissions(binary, std::filesystem::perms(0755));
  MakeRelease(key, binary, "v1.15.0", dir.path() / "site", "https://dl.example");
  // Published second, so "latest" has to become this one, while v1.15.0 stays in the index.
  MakeRelease(key, binary, "1.16.0-rc.1", dir.path() / "site", "https://dl.example");

  for (const char* version : {"v1.15.0", "1.16.0-rc.1", "latest"}) {
    for (const char* file : {"zelctl-linux-amd64.zip", "zelctl-linux-amd64.zip.sig", "zelctl-SHA256SUMS"}) {
      EXPECT_TRUE(std::filesystem::is_regular_file(dir.path() / "site/zelctl" / version / file)) << version << file;
    }
  }
  const std::string index = ReadSiteFile(dir.path() / "site", kVersionIndex);
  EXPECT_NE(index.find(R"("tag": "1.16.0-rc.1")"), std::string::npos) << index;
  EXPECT_NE(index.find(R"("v1.15.0": {)"), std::string::npos) << index;
  EXPECT_NE(index.find(R"("link": "https://dl.example/zelctl/1.16.0-rc.1/zelctl-linux-amd64.zip")"),
            std::string::npos)
      << index;
  const std::string sums = ReadSiteFile(dir.path() / "site", kLatestChecksums);
  // 64 hex digits of SHA-256, two spaces, the 22 characters of the archive's name and a newline:
  // 89 bytes, so the list has exactly one line.
  EXPECT_EQ(sums.size(), 64 + 2 + 22 + 1) << sums;
  EXPECT_TRUE(sums.ends_with("  zelctl-linux-amd64.zip\n")) << sums;
  EXPECT_EQ(ReadSiteFile(dir.path() / "site", kLatestArchive),
            ReadSiteFile(dir.path() / "site", "zelctl/1.16.0-rc.1/zelctl-linux-amd64.zip"));
}

}  // namespace
}  // namespace zelctl::testutil

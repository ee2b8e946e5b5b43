#pragma once

#include <condition_variable>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "testing/httptest/httptest.hpp"

// The maker's download site for tests: a directory written by
// scripts/release, served over HTTP on 127.0.0.1 at a port the system
// picks, where single files can be made to fail.
namespace zelctl::testutil {

class FakeDownloadSite {
 public:
  // Serves the files below root at their paths: root/zelctl/versions.json
  // is GET /zelctl/versions.json. A path with ".." or a missing file is 404.
  explicit FakeDownloadSite(std::filesystem::path root);
  // Lets requests that were told never to end go, then stops.
  ~FakeDownloadSite();
  FakeDownloadSite(const FakeDownloadSite&) = delete;
  FakeDownloadSite& operator=(const FakeDownloadSite&) = delete;

  // "http://127.0.0.1:PORT", no trailing "/": the site's base address.
  const std::string& URL() const { return server_.URL(); }
  const std::filesystem::path& Root() const { return root_; }

  // What one path ("/zelctl/latest/zelctl-SHA256SUMS") answers from now on,
  // in place of its file:
  void Answer(const std::string& path, int status, std::string body = "");
  // a redirect to location (a path of this site or another address);
  void Redirect(const std::string& path, const std::string& location, int status = 302);
  // nothing at all: the request is held until the site stops.
  void NeverAnswer(const std::string& path);

  // The paths requested so far, in order.
  std::vector<std::string> Requests() const;

 private:
  struct Override {
    int status = 0;  // 0: hold the request
    std::string body;
    std::string location;
  };

  void serve(const httplib::Request& req, httplib::Response& res);

  std::filesystem::path root_;
  mutable std::mutex mu_;
  std::condition_variable stopping_cv_;
  bool stopping_ = false;
  std::map<std::string, Override> overrides_;
  std::vector<std::string> requests_;
  TestServer server_;  // last: it stops before the state its handler uses goes
};

}  // namespace zelctl::testutil

/*
 * Serves a directory over HTTP and lets a test replace what single paths answer. A request is
 * recorded first, then looked up among the overrides, and reaches the directory only when it has
 * none. Server threads and the test's own calls share the overrides, the request list and the stop
 * flag, so one mutex guards all three.
 */
#include "testing/fakedownloadsite/fakedownloadsite.hpp"

#include <stdexcept>

#include "testing/tempdir/tempdir.hpp"

namespace zelctl::testutil {

FakeDownloadSite::FakeDownloadSite(std::filesystem::path root) : root_(std::move(root)) {
  server_.Routes().Get(".*", [this](const httplib::Request& req, httplib::Response& res) { serve(req, res); });
  if (!server_.Start()) throw std::runtime_error("fake download site: cannot start");
}

// The lock goes when this body ends, before the members are destroyed, so woken handlers can take
// it again and finish while the server stops.
FakeDownloadSite::~FakeDownloadSite() {
  std::lock_guard lock(mu_);
  stopping_ = true;
  stopping_cv_.notify_all();
}

void FakeDownloadSite::Answer(const std::string& path, int status, std::string body) {
  std::lock_guard lock(mu_);
  overrides_[path] = Override{status, std::move(body), ""};
}

void FakeDownloadSite::Redirect(const std::string& path, const std::string& location, int status) {
  std::lock_guard lock(mu_);
  overrides_[path] = Override{status, "", location};
}

void FakeDownloadSite::NeverAnswer(const std::string& path) {
  std::lock_guard lock(mu_);
  // The default status 0 is what serve takes as a hold.
  overrides_[path] = Override{};
}

std::vector<std::string> FakeDownloadSite::Requests() const {
  std::lock_guard lock(mu_);
  return requests_;
}

void FakeDownloadSite::serve(const httplib::Request& req, httplib::Response& res) {
  {
    std::unique_lock lock(mu_);
    requests_.push_back(req.path);
    if (auto it = overrides_.find(req.path); it != overrides_.end()) {
      const Override o = it->second;
      if (o.status == 0) {
        // Waiting gives up the mutex, so other requests and the test's calls go on meanwhile.
        stopping_cv_.wait(lock, [this] { return stopping_; });
        res.status = 503;
        return;
      }
      res.status = o.status;
      if (!o.location.empty()) res.set_header("Location", o.location);
      res.set_content(o.body, "text/plain");
      return;
    }
  }
  // An absolute right-hand side would replace root_ in the join below, so the leading "/" has to
  // go.
  const std::filesystem::path relative = std::filesystem::path(req.path).relative_path();
  for (const auto& part : relative) {
    if (part == "..") {
      res.status = 404;
      return;
    }
  }
  if (req.path.ends_with("/") || !std::filesystem::is_regular_file(root_ / relative)) {
    res.status = 404;
    res.set_content("404 page not found\n", "text/plain");
    return;
  }
  res.status = 200;
  res.set_content(ReadAll(root_ / relative), "application/octet-stream");
}

}  // namespace zelctl::testutil

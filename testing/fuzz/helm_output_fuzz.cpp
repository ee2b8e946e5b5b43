// Fuzz targets for what the program reads from the tools it runs: helm's
// release listing and the engine's log lines. Whatever the bytes, reading
// returns releases or an error, and every log line becomes a record the
// program's loggers can write.

#include <algorithm>
#include <memory>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "pkg/helmfile/applier.hpp"
#include "pkg/helmfile/internal/log_bridge.hpp"
#include "platform/log/log.hpp"
#include "testing/fuzz/target.hpp"

namespace {

namespace fuzz = zelctl::fuzz;
namespace log = zelctl::platform::log;

void helmListing(std::string_view json) { (void)zelctl::helmfile::decodeHelmReleases(json); }

// Sends the record on to both handlers at every level; each line the JSON
// handler writes must be one JSON object.
class BothHandlers : public log::Handler {
 public:
  BothHandlers() {
    const log::HandlerOptions all{.level = -1000, .replace_attr = {}, .no_color = false};
    auto checkJSON = [](std::string_view line) {
      if (!line.ends_with('\n') || line.find('\n') != line.size() - 1) fuzz::Fail("a JSON record is not one line");
      if (!nlohmann::json::accept(line)) fuzz::Fail("a JSON record is not JSON");
    };
    json_ = log::NewJSONHandler(log::FuncWriter(checkJSON), all);
    text_ = log::NewTextHandler(log::FuncWriter([](std::string_view) {}), all);
  }
  bool Enabled(log::Level) const override { return true; }
  void Handle(const log::Record& record) override {
    json_->Handle(record);
    text_->Handle(record);
  }
  std::shared_ptr<log::Handler> WithAttrs(std::vector<log::Attr>) const override {
    return std::make_shared<BothHandlers>();
  }
  std::shared_ptr<log::Handler> WithGroup(std::string) const override { return std::make_shared<BothHandlers>(); }

 private:
  std::shared_ptr<log::Handler> json_;
  std::shared_ptr<log::Handler> text_;
};

// The first byte sets the size of the writes the rest arrives in, as the
// engine's output may be cut anywhere.
void engineLog(std::string_view input) {
  if (input.empty()) return;
  const std::size_t piece = 1 + static_cast<unsigned char>(input.front()) % 64;
  input.remove_prefix(1);
  zelctl::helmfile::internal::logWriter writer(log::New(std::make_shared<BothHandlers>()),
                                               zelctl::helmfile::internal::transformEngineLevel);
  while (!input.empty()) {
    const std::size_t n = std::min(piece, input.size());
    if (writer.Write(input.substr(0, n)) != n) fuzz::Fail("the writer did not take every byte");
    input.remove_prefix(n);
  }
}

constexpr fuzz::Target kTargets[] = {
    {"helm_listing", helmListing},
    {"engine_log", engineLog},
};

}  // namespace

ZEL_FUZZ_MAIN(kTargets)

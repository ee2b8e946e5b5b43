#pragma once

#include <string>
#include <string_view>

#include "platform/errors/errors.hpp"
#include "platform/yaml/value.hpp"

namespace zelctl::platform::helmfile {

// An inline values document as text Helm reads: YAML in flow style (JSON,
// with .inf and .nan where JSON has no number).
std::string ValuesText(const yaml::Value& values);

// A values file of our own in TMPDIR (or /tmp): a temporary file of mode
// 0600 under a random name (fs::TemporaryFile). The destructor removes it; a
// file whose removal fails stays behind, nothing reports it.
class TempValuesFile {
 public:
  static errors::Result<TempValuesFile> Create(std::string_view content);

  TempValuesFile(TempValuesFile&& other) noexcept : path_(std::move(other.path_)) { other.path_.clear(); }
  TempValuesFile& operator=(TempValuesFile&& other) noexcept;
  TempValuesFile(const TempValuesFile&) = delete;
  TempValuesFile& operator=(const TempValuesFile&) = delete;
  ~TempValuesFile();

  const std::string& Path() const { return path_; }

 private:
  explicit TempValuesFile(std::string path) : path_(std::move(path)) {}
  std::string path_;
};

}  // namespace zelctl::platform::helmfile

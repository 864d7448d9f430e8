#pragma once
// A new, empty directory under the system's temporary directory, for files a test
// writes: removed by the test (MakeTempDir) or with the object (ScopedTempDir).

#include <filesystem>
#include <random>
#include <stdexcept>
#include <string>
#include <system_error>

namespace fakes {

// prefix-XXXXXXXX with eight random letters and digits.
inline std::filesystem::path MakeTempDir(const std::string& prefix) {
  static constexpr char kAlphabet[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  std::random_device seed;
  std::mt19937 random(seed());
  std::uniform_int_distribution<std::size_t> pick(0, sizeof kAlphabet - 2);
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string name = prefix + "-";
    for (int i = 0; i < 8; ++i) name += kAlphabet[pick(random)];
    const std::filesystem::path dir = std::filesystem::temp_directory_path() / name;
    std::error_code ec;
    if (std::filesystem::create_directory(dir, ec)) return dir;
  }
  throw std::runtime_error("cannot create a temporary directory for " + prefix);
}

// A MakeTempDir directory, removed with its contents when this object ends.
class ScopedTempDir {
 public:
  explicit ScopedTempDir(const std::string& prefix) : path_(MakeTempDir(prefix)) {}
  ~ScopedTempDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  ScopedTempDir(const ScopedTempDir&) = delete;
  ScopedTempDir& operator=(const ScopedTempDir&) = delete;

  const std::filesystem::path& Path() const { return path_; }

 private:
  std::filesystem::path path_;
};

}  // namespace fakes

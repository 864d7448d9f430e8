#pragma once
// SHA-256 by a library the system keeps: OpenSSL's libcrypto on Linux (line/posix),
// BCrypt on Windows (line/win32).

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>

namespace line {

using Sha256Digest = std::array<std::uint8_t, 32>;

class Sha256 {
 public:
  Sha256();
  ~Sha256();
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;

  void Add(const std::uint8_t* data, std::size_t size);
  // The digest of everything added; nothing when the library failed at any step.
  std::optional<Sha256Digest> Finish();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace line

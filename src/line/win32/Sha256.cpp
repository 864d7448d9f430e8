/*
 * Hashes through BCrypt, with an algorithm provider and a hash object made from it. A failed step
 * clears ok, after which Add does nothing and Finish returns nothing.
 */
#include "line/Sha256.h"

#include "platform/win32/WinApi.h"
// bcrypt.h builds on the Win32 API's types.
#include <bcrypt.h>

namespace line {
namespace {

// NTSTATUS is signed: warnings and errors are negative, success and informational codes are not.
bool Succeeded(NTSTATUS status) {
  return status >= 0;
}

}  // namespace

struct Sha256::State {
  BCRYPT_ALG_HANDLE algorithm = nullptr;
  BCRYPT_HASH_HANDLE hash = nullptr;
  bool ok = false;
};

Sha256::Sha256() : state_(std::make_unique<State>()) {
  // The hash is created only once the provider is open; a handle not obtained stays null, which
  // the destructor checks.
  state_->ok = Succeeded(::BCryptOpenAlgorithmProvider(&state_->algorithm, BCRYPT_SHA256_ALGORITHM, nullptr, 0)) &&
               Succeeded(::BCryptCreateHash(state_->algorithm, &state_->hash, nullptr, 0, nullptr, 0, 0));
}

Sha256::~Sha256() {
  // The hash goes before the provider it was created from.
  if (state_->hash != nullptr) ::BCryptDestroyHash(state_->hash);
  if (state_->algorithm != nullptr) ::BCryptCloseAlgorithmProvider(state_->algorithm, 0);
}

void Sha256::Add(const std::uint8_t* data, std::size_t size) {
  // BCryptHashData takes at most 4 GiB at a time.
  constexpr std::size_t kMaxPiece = 0x40000000;
  // 2.5 GiB goes in as pieces of 1, 1 and 0.5 GiB; a failed piece ends the loop.
  while (state_->ok && size != 0) {
    const std::size_t piece = size < kMaxPiece ? size : kMaxPiece;
    state_->ok = Succeeded(
        ::BCryptHashData(state_->hash, const_cast<PUCHAR>(data), static_cast<ULONG>(piece), 0));  // not written to
    data += piece;
    size -= piece;
  }
}

std::optional<Sha256Digest> Sha256::Finish() {
  Sha256Digest digest{};
  if (!state_->ok ||
      !Succeeded(::BCryptFinishHash(state_->hash, digest.data(), static_cast<ULONG>(digest.size()), 0))) {
    state_->ok = false;
    return std::nullopt;
  }
  state_->ok = false;  // a hash is finished once
  return digest;
}

}  // namespace line

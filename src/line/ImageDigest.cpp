/*
 * Computes a file's SHA-256 one piece at a time, so memory use does not grow with the file, and
 * spells the digest as two hexadecimal digits per byte.
 */
#include "line/ImageDigest.h"

#include <fstream>
#include <vector>

#include "firmware/FileSelect.h"
#include "line/Sha256.h"

namespace line {

std::optional<std::string> Sha256OfFile(const std::string& path, std::string& error) {
  std::ifstream in(FirmwareFilePath(path), std::ios::binary);
  if (!in) {
    error = "cannot open " + path;
    return std::nullopt;
  }
  Sha256 hash;
  std::vector<char> piece(kFirmwareReadPieceBytes);
  while (in) {
    in.read(piece.data(), static_cast<std::streamsize>(piece.size()));
    // The last read usually comes up short; gcount() keeps stale bytes of the previous piece out
    // of the hash.
    hash.Add(reinterpret_cast<const std::uint8_t*>(piece.data()), static_cast<std::size_t>(in.gcount()));
  }
  // Reaching the end sets failbit too, so only badbit tells a read error.
  if (in.bad()) {
    error = "cannot read " + path + " to its end";
    return std::nullopt;
  }
  const std::optional<Sha256Digest> digest = hash.Finish();
  if (!digest) {
    error = "the SHA-256 library failed";
    return std::nullopt;
  }
  constexpr char kHex[] = "0123456789abcdef";
  std::string text;
  for (const std::uint8_t byte : *digest) {
    text += kHex[byte >> 4];
    text += kHex[byte & 0x0F];
  }
  return text;
}

}  // namespace line

#pragma once
// The image's fingerprint for the journal.

#include <optional>
#include <string>

namespace line {

// The SHA-256 of the file at path (UTF-8), in lower-case hexadecimal; nothing, with the
// reason in error, when it cannot be read to its end.
std::optional<std::string> Sha256OfFile(const std::string& path, std::string& error);

}  // namespace line

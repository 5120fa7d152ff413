// What identifies a driver file whatever signatures it carries: the SHA-256 digest of the image
// as Authenticode signs it, that is the whole file without the header checksum, without the
// certificate-table entry and without the certificate table itself (unsigned files are padded
// to 8 bytes first). A driver that comes back signed by Microsoft keeps the digest of the build
// it was made from; one changed byte of code or headers changes it. Portable: no Windows API.
//
// Example: if (auto digest = AuthenticodeDigest(fileBytes); digest && *digest == expected) ...
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

using Sha256Digest = std::array<uint8_t, 32>;

// SHA-256, fed in pieces.
class Sha256 {
 public:
  Sha256();
  void Update(std::span<const uint8_t> data);
  Sha256Digest Finish();

 private:
  void Block(const uint8_t* block);
  std::array<uint32_t, 8> m_state;
  std::array<uint8_t, 64> m_pending{};
  size_t m_pendingSize = 0;
  uint64_t m_length = 0;
};

// The digest of a PE image; nothing when the bytes are no PE image or its certificate table lies
// outside the file.
std::optional<Sha256Digest> AuthenticodeDigest(std::span<const uint8_t> image);

/*
 * Computes a SHA-256 over the parts of a PE image that signing leaves unchanged. Layout finds and
 * bounds-checks the offsets to leave out, AuthenticodeDigest feeds the pieces between them to
 * Sha256 in file order, and Finish pads and returns the result. Sha256 gathers input into 64-byte
 * blocks, so how the input is split into pieces does not affect the digest.
 */
#include "DriverDigest.h"

#include <vector>

namespace {

constexpr std::array<uint32_t, 64> kRounds = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2};

// bits must stay within 1 to 31: with 0 the left shift would be by 32, which is undefined.
constexpr uint32_t Rotate(uint32_t value, int bits) { return (value >> bits) | (value << (32 - bits)); }

// Checks no bounds; Layout proves the four bytes exist before each call.
uint32_t Little32(std::span<const uint8_t> bytes, size_t at) {
  return uint32_t{bytes[at]} | uint32_t{bytes[at + 1]} << 8 | uint32_t{bytes[at + 2]} << 16 |
         uint32_t{bytes[at + 3]} << 24;
}

uint16_t Little16(std::span<const uint8_t> bytes, size_t at) {
  return static_cast<uint16_t>(bytes[at] | bytes[at + 1] << 8);
}

// Offsets of the header checksum and of the certificate-table entry, and where the table starts
// (0: unsigned).
struct ImageLayout {
  size_t checksumAt = 0;
  size_t entryAt = 0;
  size_t tableAt = 0;
};

constexpr uint16_t kPe32Magic = 0x10b;
constexpr uint16_t kPe32PlusMagic = 0x20b;
constexpr size_t kSecurityDirectory = 4;

std::optional<ImageLayout> Layout(std::span<const uint8_t> image) {
  if (image.size() < 0x40 || image[0] != 'M' || image[1] != 'Z') return std::nullopt;
  const size_t pe = Little32(image, 0x3c);
  // The order matters: once pe is known to be within the image, the subtraction cannot wrap. The
  // 24 bytes are the signature and file header, the 2 more the magic read next.
  if (pe > image.size() || image.size() - pe < 24 + 2 || Little32(image, pe) != 0x00004550) return std::nullopt;
  const size_t optional = pe + 24;
  size_t directories = 0;
  switch (Little16(image, optional)) {
    case kPe32Magic: directories = optional + 96; break;
    case kPe32PlusMagic: directories = optional + 112; break;
    default: return std::nullopt;
  }
  ImageLayout layout;
  // The checksum sits at the same place in both formats, while the directories start later in
  // PE32+. With pe at 128, optional is 152, the checksum 216, and the entry 280 for PE32 or 296
  // for PE32+.
  layout.checksumAt = optional + 64;
  layout.entryAt = directories + kSecurityDirectory * 8;
  if (layout.entryAt + 8 > image.size()) return std::nullopt;
  const uint64_t tableAt = Little32(image, layout.entryAt);
  const uint64_t tableSize = Little32(image, layout.entryAt + 4);
  // The sum is taken in 64 bits because two 32-bit values could wrap. A table starting before the
  // end of its own entry is refused, as the slices in AuthenticodeDigest would then run past
  // signedPart.
  if (tableAt != 0 && (tableAt + tableSize > image.size() || tableAt < layout.entryAt + 8)) return std::nullopt;
  layout.tableAt = static_cast<size_t>(tableAt);
  return layout;
}

}  // namespace

Sha256::Sha256()
    : m_state{0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a, 0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19} {}

// Between calls m_pendingSize stays below 64, because a full block is hashed at once.
void Sha256::Update(std::span<const uint8_t> data) {
  m_length += data.size();
  for (const uint8_t byte : data) {
    m_pending[m_pendingSize++] = byte;
    if (m_pendingSize == m_pending.size()) {
      Block(m_pending.data());
      m_pendingSize = 0;
    }
  }
}

Sha256Digest Sha256::Finish() {
  // Taken before padding, because Update also counts the padding bytes in m_length.
  const uint64_t bits = m_length * 8;
  const uint8_t one = 0x80;
  Update({&one, 1});
  const uint8_t zero = 0;
  while (m_pendingSize != 56) Update({&zero, 1});
  std::array<uint8_t, 8> length{};
  for (int i = 0; i < 8; ++i) length[i] = static_cast<uint8_t>(bits >> (56 - 8 * i));
  // Completes the block and so triggers the last Block call. The state is not reset afterwards, so
  // an object serves for one digest.
  Update(length);
  Sha256Digest digest{};
  for (size_t i = 0; i < m_state.size(); ++i) {
    for (int b = 0; b < 4; ++b) digest[i * 4 + b] = static_cast<uint8_t>(m_state[i] >> (24 - 8 * b));
  }
  return digest;
}

void Sha256::Block(const uint8_t* block) {
  std::array<uint32_t, 64> w{};
  for (int i = 0; i < 16; ++i) {
    w[i] = uint32_t{block[i * 4]} << 24 | uint32_t{block[i * 4 + 1]} << 16 | uint32_t{block[i * 4 + 2]} << 8 |
           uint32_t{block[i * 4 + 3]};
  }
  for (int i = 16; i < 64; ++i) {
    const uint32_t s0 = Rotate(w[i - 15], 7) ^ Rotate(w[i - 15], 18) ^ (w[i - 15] >> 3);
    const uint32_t s1 = Rotate(w[i - 2], 17) ^ Rotate(w[i - 2], 19) ^ (w[i - 2] >> 10);
    w[i] = w[i - 16] + s0 + w[i - 7] + s1;
  }
  // These are copies, not references: m_state must keep its old values for the addition at the
  // end.
  auto [a, b, c, d, e, f, g, h] = m_state;
  for (int i = 0; i < 64; ++i) {
    const uint32_t t1 = h + (Rotate(e, 6) ^ Rotate(e, 11) ^ Rotate(e, 25)) + ((e & f) ^ (~e & g)) + kRounds[i] + w[i];
    const uint32_t t2 = (Rotate(a, 2) ^ Rotate(a, 13) ^ Rotate(a, 22)) + ((a & b) ^ (a & c) ^ (b & c));
    h = g;
    g = f;
    f = e;
    e = d + t1;
    d = c;
    c = b;
    b = a;
    a = t1 + t2;
  }
  const std::array<uint32_t, 8> add = {a, b, c, d, e, f, g, h};
  for (size_t i = 0; i < m_state.size(); ++i) m_state[i] += add[i];
}

std::optional<Sha256Digest> AuthenticodeDigest(std::span<const uint8_t> image) {
  const std::optional<ImageLayout> layout = Layout(image);
  if (!layout) return std::nullopt;
  // Cutting at tableAt leaves out the certificate table, which changes with the signature; the
  // three updates below skip the 4-byte checksum and the 8-byte entry for the same reason.
  const std::span<const uint8_t> signedPart = layout->tableAt ? image.first(layout->tableAt) : image;
  Sha256 sha;
  sha.Update(signedPart.first(layout->checksumAt));
  sha.Update(signedPart.subspan(layout->checksumAt + 4, layout->entryAt - (layout->checksumAt + 4)));
  sha.Update(signedPart.subspan(layout->entryAt + 8));
  if (!layout->tableAt) {
    // An unsigned image is hashed as if padded to a multiple of 8 bytes, as signing pads it.
    const std::array<uint8_t, 8> padding{};
    // The outer remainder turns 8 into 0 for sizes that are already multiples: 1001 bytes get 7
    // zeros, 1000 get none.
    sha.Update(std::span(padding).first((8 - image.size() % 8) % 8));
  }
  return sha.Finish();
}

// The digest that identifies a driver file whatever signature it carries (DriverDigest.h), on
// synthetic images: SHA-256 itself, then what the digest covers and what it leaves out.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "AcceptedDrivers.h"
#include "DriverDigest.h"

namespace {

std::string Hex(const Sha256Digest& digest) {
  std::string text;
  char pair[3];
  for (const uint8_t byte : digest) {
    std::snprintf(pair, sizeof(pair), "%02x", byte);
    text += pair;
  }
  return text;
}

Sha256Digest HashOf(const std::string& text) {
  Sha256 sha;
  sha.Update({reinterpret_cast<const uint8_t*>(text.data()), text.size()});
  return sha.Finish();
}

TEST(Sha256Test, KnownAnswers) {
  EXPECT_EQ(Hex(HashOf("")), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(Hex(HashOf("abc")), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  // Two blocks, the padding in the second.
  EXPECT_EQ(Hex(HashOf("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq")),
            "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");
  // Fed in pieces that straddle block boundaries: the same as in one.
  const std::string million(1000000, 'a');
  Sha256 pieces;
  for (size_t at = 0; at < million.size(); at += 999) {
    const size_t size = std::min<size_t>(999, million.size() - at);
    pieces.Update({reinterpret_cast<const uint8_t*>(million.data()) + at, size});
  }
  EXPECT_EQ(Hex(pieces.Finish()), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");
}

// A minimal PE32 (or PE32+) image: DOS header, signature, file header, optional header with its
// 16 data directories, then `body` bytes of "code".
struct SyntheticImage {
  static constexpr size_t kPe = 0x40;
  static constexpr size_t kOptional = kPe + 24;
  std::vector<uint8_t> bytes;
  size_t checksumAt = kOptional + 64;
  size_t certificateEntryAt = 0;

  explicit SyntheticImage(bool plus, size_t body = 100) {
    const size_t directories = kOptional + (plus ? 112 : 96);
    certificateEntryAt = directories + 4 * 8;
    bytes.assign(directories + 16 * 8 + body, 0);
    bytes[0] = 'M';
    bytes[1] = 'Z';
    bytes[0x3c] = kPe;
    bytes[kPe] = 'P';
    bytes[kPe + 1] = 'E';
    const uint16_t magic = plus ? 0x20b : 0x10b;
    bytes[kOptional] = magic & 0xff;
    bytes[kOptional + 1] = magic >> 8;
    for (size_t i = directories + 16 * 8; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i * 7);
  }
  void Put32(size_t at, uint32_t value) {
    for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<uint8_t>(value >> (8 * i));
  }
  // Appends a certificate table of `size` bytes and points the directory entry at it.
  void Sign(size_t size, uint8_t fill) {
    bytes.resize((bytes.size() + 7) / 8 * 8, 0);
    Put32(certificateEntryAt, static_cast<uint32_t>(bytes.size()));
    Put32(certificateEntryAt + 4, static_cast<uint32_t>(size));
    bytes.insert(bytes.end(), size, fill);
  }
  std::optional<Sha256Digest> Digest() const { return AuthenticodeDigest(bytes); }
};

TEST(AuthenticodeDigestTest, SignatureAndChecksumLeaveItAsItWasAndCodeChangesIt) {
  for (const bool plus : {false, true}) {
    SCOPED_TRACE(plus ? "PE32+" : "PE32");
    const SyntheticImage built(plus);
    const std::optional<Sha256Digest> digest = built.Digest();
    ASSERT_TRUE(digest);

    SyntheticImage checksummed = built;
    checksummed.Put32(checksummed.checksumAt, 0x12345678);
    EXPECT_EQ(checksummed.Digest(), digest) << "the checksum is not covered";

    SyntheticImage signedOnce = built, signedAgain = built;
    signedOnce.Sign(64, 0xAA);
    signedAgain.Sign(200, 0x55);
    EXPECT_EQ(signedOnce.Digest(), digest) << "a signature does not change it";
    EXPECT_EQ(signedAgain.Digest(), digest) << "nor does another signature";

    for (const size_t at : {size_t{2}, built.bytes.size() / 2, built.bytes.size() - 1}) {
      SyntheticImage changed = built;
      changed.bytes[at] ^= 0x01;
      EXPECT_NE(changed.Digest(), digest) << "byte " << at << " changed";
    }
    SyntheticImage longer = built;
    longer.bytes.push_back(0x01);
    EXPECT_NE(longer.Digest(), digest) << "data appended after the image";
  }
}

TEST(AuthenticodeDigestTest, NoDigestOfWhatIsNoImage) {
  const SyntheticImage good(false);
  std::vector<std::vector<uint8_t>> bad;
  bad.push_back({});
  bad.push_back({'M', 'Z'});
  auto noSignature = good.bytes;
  noSignature[SyntheticImage::kPe] = 'X';
  bad.push_back(noSignature);
  auto unknownMagic = good.bytes;
  unknownMagic[SyntheticImage::kOptional] = 0x07;
  bad.push_back(unknownMagic);
  auto farPe = good.bytes;
  farPe[0x3c] = 0xff;
  farPe[0x3d] = 0xff;
  bad.push_back(farPe);
  SyntheticImage tableOutside = good;
  tableOutside.Put32(tableOutside.certificateEntryAt, static_cast<uint32_t>(tableOutside.bytes.size() - 4));
  tableOutside.Put32(tableOutside.certificateEntryAt + 4, 64);
  bad.push_back(tableOutside.bytes);
  auto truncated = good.bytes;
  truncated.resize(good.certificateEntryAt + 4);
  bad.push_back(truncated);
  for (size_t i = 0; i < bad.size(); ++i) EXPECT_FALSE(AuthenticodeDigest(bad[i])) << "case " << i;
}

TEST(AcceptedDriversTest, AnUnwrittenTableAcceptsNothing) {
  // The table as compiled, before the build writes digests into the program: all slots empty.
  EXPECT_FALSE(IsAcceptedDriver(Sha256Digest{}));
  EXPECT_FALSE(IsAcceptedDriver(HashOf("abc")));
}

}  // namespace

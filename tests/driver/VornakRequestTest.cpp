// The driver's request check, run on exactly sized heap buffers so that any read past the
// input shows up under AddressSanitizer.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "VornakRequest.h"

namespace {

constexpr uint32_t kReadPciConfig = 0xC3506144u;

// Builds the 8-byte input, address first and then offset, each lowest byte first: Request(0xFA,
// 0x90) is FA 00 00 00 90 00 00 00. Shifting the bytes out keeps the layout independent of the
// host's byte order.
std::vector<unsigned char> Request(uint32_t address, uint32_t offset) {
  std::vector<unsigned char> bytes(8);
  for (int i = 0; i < 4; ++i) {
    bytes[i] = static_cast<unsigned char>(address >> (8 * i));
    bytes[4 + i] = static_cast<unsigned char>(offset >> (8 * i));
  }
  return bytes;
}

struct Case {
  const char* name;
  uint32_t code;
  std::vector<unsigned char> input;
  // Only a number: the check is told how much room the output has and never gets the output buffer
  // itself.
  uint32_t outputLength;
  VORNAK_REQUEST_CHECK expected;
};

TEST(VornakRequest, ChecksCodeLengthsAddressAndOffset) {
  // Each refused row breaks one rule and keeps the rest valid, so the expected result does not
  // depend on the order of the checks. The wrong codes change one field of the control code at a
  // time; 0xC3506148, for example, raises the function number by one. Among the offsets,
  // 0xFFFFFFFC is dword aligned, but adding 4 wraps to 0 in 32 bits, so a check of offset + 4
  // against 256 would let it pass.
  const Case cases[] = {
      {"SMBus identification", kReadPciConfig, Request(0xFB, 0), 4, VornakRequestValid},
      {"LPC revision", kReadPciConfig, Request(0xF8, 8), 4, VornakRequestValid},
      {"port word, roomy output", kReadPciConfig, Request(0xFA, 0x90), 16, VornakRequestValid},
      {"last dword of the space", kReadPciConfig, Request(0x00, 0xFC), 4, VornakRequestValid},
      {"device 0 function 0", kReadPciConfig, Request(0, 0), 4, VornakRequestValid},
      {"method bits differ", 0xC3506145u, Request(0xFB, 0), 4, VornakRequestUnknownCode},
      {"function differs", 0xC3506148u, Request(0xFB, 0), 4, VornakRequestUnknownCode},
      {"device type differs", 0xC3516144u, Request(0xFB, 0), 4, VornakRequestUnknownCode},
      {"access bits differ", 0xC350A144u, Request(0xFB, 0), 4, VornakRequestUnknownCode},
      {"zero code", 0, Request(0xFB, 0), 4, VornakRequestUnknownCode},
      {"input empty", kReadPciConfig, {}, 4, VornakRequestBadInput},
      {"input 7 bytes", kReadPciConfig, std::vector<unsigned char>(7), 4, VornakRequestBadInput},
      {"input 9 bytes", kReadPciConfig, std::vector<unsigned char>(9), 4, VornakRequestBadInput},
      {"input 16 bytes", kReadPciConfig, std::vector<unsigned char>(16), 4, VornakRequestBadInput},
      {"output empty", kReadPciConfig, Request(0xFB, 0), 0, VornakRequestBadOutput},
      {"output 3 bytes", kReadPciConfig, Request(0xFB, 0), 3, VornakRequestBadOutput},
      {"bus 1", kReadPciConfig, Request(0x1FB, 0), 4, VornakRequestBadAddress},
      {"address 0x100", kReadPciConfig, Request(0x100, 0), 4, VornakRequestBadAddress},
      {"top bit set", kReadPciConfig, Request(0x800000FB, 0), 4, VornakRequestBadAddress},
      {"all ones address", kReadPciConfig, Request(0xFFFFFFFF, 0), 4, VornakRequestBadAddress},
      {"offset 1", kReadPciConfig, Request(0xFB, 1), 4, VornakRequestBadOffset},
      {"offset 2", kReadPciConfig, Request(0xFB, 2), 4, VornakRequestBadOffset},
      {"offset 0x93", kReadPciConfig, Request(0xFA, 0x93), 4, VornakRequestBadOffset},
      {"offset 0xFD (crosses the end)", kReadPciConfig, Request(0xFA, 0xFD), 4, VornakRequestBadOffset},
      {"offset 0x100", kReadPciConfig, Request(0xFA, 0x100), 4, VornakRequestBadOffset},
      {"offset wraps", kReadPciConfig, Request(0xFA, 0xFFFFFFFC), 4, VornakRequestBadOffset},
  };
  for (const Case& c : cases) {
    // Adds the row's name to any failure below, as the loop shares its lines between all rows.
    SCOPED_TRACE(c.name);
    // A fresh allocation of exactly the input's size (or no buffer at all when empty).
    std::vector<unsigned char> input(c.input);
    // Two different markers that no row uses as input, so a write to either output on refusal is
    // noticed.
    uint32_t address = 0x5A5A5A5A, offset = 0xA5A5A5A5;
    const VORNAK_REQUEST_CHECK check = VornakCheckRequest(c.code, static_cast<uint32_t>(input.size()), c.outputLength,
                                                          input.empty() ? nullptr : input.data(), &address, &offset);
    EXPECT_EQ(check, c.expected);
    // Accepted rows are checked for the result alone; the decoded values are left to the next
    // test.
    if (c.expected != VornakRequestValid) {
      EXPECT_EQ(address, 0x5A5A5A5Au) << "outputs are left alone on refusal";
      EXPECT_EQ(offset, 0xA5A5A5A5u);
    }
  }
}

TEST(VornakRequest, DecodesLittleEndianAddressAndOffset) {
  // Address and offset differ from each other and from the zeros preset below, so swapped or
  // unwritten outputs fail the test.
  const std::vector<unsigned char> input = {0xFD, 0, 0, 0, 0x90, 0, 0, 0};
  uint32_t address = 0, offset = 0;
  ASSERT_EQ(VornakCheckRequest(kReadPciConfig, 8, 4, input.data(), &address, &offset), VornakRequestValid);
  EXPECT_EQ(address, 0xFDu);
  EXPECT_EQ(offset, 0x90u);
}

// The length is right and only the pointer is null, so a check that trusted the length would read
// through it. This differs from the empty row above, where the length is 0 too.
TEST(VornakRequest, EightBytesClaimedWithoutABufferAreRefused) {
  uint32_t address = 0, offset = 0;
  EXPECT_EQ(VornakCheckRequest(kReadPciConfig, 8, 4, nullptr, &address, &offset), VornakRequestBadInput);
}

}  // namespace

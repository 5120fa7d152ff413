/*
 * Tests the code and both lengths before decoding, so the eight input bytes are known to be there
 * when they are read.
 */
#include "VornakRequest.h"

#include "VornakIoctl.h"

/* Built byte by byte, so the buffer needs no alignment: FB 00 00 00 gives 0xFB. */
static uint32_t ReadLittleEndian32(const unsigned char* bytes) {
  return (uint32_t)bytes[0] | ((uint32_t)bytes[1] << 8) | ((uint32_t)bytes[2] << 16) | ((uint32_t)bytes[3] << 24);
}

VORNAK_REQUEST_CHECK VornakCheckRequest(uint32_t controlCode, uint32_t inputLength, uint32_t outputLength,
                                        const unsigned char* input, uint32_t* address, uint32_t* offset) {
  if (controlCode != IOCTL_VORNAK_READ_PCI_CONFIG) return VornakRequestUnknownCode;
  if (inputLength != sizeof(VORNAK_PCI_READ_REQUEST) || input == 0) return VornakRequestBadInput;
  if (outputLength < sizeof(uint32_t)) return VornakRequestBadOutput;

  const uint32_t requestedAddress = ReadLittleEndian32(input);
  const uint32_t requestedOffset = ReadLittleEndian32(input + 4);
  if (requestedAddress > VORNAK_PCI_ADDRESS_LIMIT) return VornakRequestBadAddress;
  /* The mask rejects 0xFE and the limit rejects 0x100; 0xFC, the last dword, passes both. */
  if ((requestedOffset & 3u) != 0 || requestedOffset > VORNAK_PCI_LAST_DWORD_OFFSET) return VornakRequestBadOffset;

  *address = requestedAddress;
  *offset = requestedOffset;
  return VornakRequestValid;
}

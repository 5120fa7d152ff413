/* Validation of a control request, kept free of kernel headers so that the host tests can
 * run it under the sanitizers with exactly sized buffers. */
#ifndef VORNAK_REQUEST_H
#define VORNAK_REQUEST_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef enum VORNAK_REQUEST_CHECK {
  VornakRequestValid = 0,
  VornakRequestUnknownCode, /* any control code but ReadPciConfig */
  VornakRequestBadInput,    /* input not exactly 8 bytes, or no buffer */
  VornakRequestBadOutput,   /* output shorter than 4 bytes */
  VornakRequestBadAddress,  /* not a bus-0 device and function */
  VornakRequestBadOffset    /* unaligned, or outside the 256-byte space */
} VORNAK_REQUEST_CHECK;

/* Checks code, lengths and contents of a request; `input` holds `inputLength` bytes (it may be
 * null when the length is 0). On VornakRequestValid, *address and *offset hold the decoded
 * request; otherwise they are left untouched. */
VORNAK_REQUEST_CHECK VornakCheckRequest(uint32_t controlCode, uint32_t inputLength, uint32_t outputLength,
                                        const unsigned char* input, uint32_t* address, uint32_t* offset);

#ifdef __cplusplus
}
#endif

#endif /* VORNAK_REQUEST_H */

/* Registry layout through which a test hands a machine to the simulated driver.
 * Key HKLM\SOFTWARE\VornakSim\Machine holds one REG_BINARY value per bus-0 function that
 * exists, named by its address as two upper-case hex digits ("FB" for device 31, function 3),
 * holding a VORNAK_SIM_FUNCTION. The simulated driver reads it on every request, so a test can
 * change the machine while the driver runs. Test fixture only; never part of a release. */
#ifndef VORNAK_SIM_DATA_H
#define VORNAK_SIM_DATA_H

#define VORNAK_SIM_KEY_PATH L"SOFTWARE\\VornakSim\\Machine"
#define VORNAK_SIM_PARENT_KEY_PATH L"SOFTWARE\\VornakSim"
#define VORNAK_SIM_MACHINE_SUBKEY L"Machine"
#define VORNAK_SIM_KERNEL_KEY_PATH L"\\Registry\\Machine\\SOFTWARE\\VornakSim\\Machine"

typedef struct VORNAK_SIM_FUNCTION {
  /* Bit i (of the 64 across both words) set: dword i, at offset 4 * i, is known. */
  unsigned int PresentDwords[2];
  /* The 256-byte configuration space; bytes of unknown dwords are zero. */
  unsigned char Config[256];
} VORNAK_SIM_FUNCTION;

#ifdef __cplusplus
static_assert(sizeof(VORNAK_SIM_FUNCTION) == 264, "fixed registry record size");
#else
_Static_assert(sizeof(VORNAK_SIM_FUNCTION) == 264, "fixed registry record size");
#endif

#endif /* VORNAK_SIM_DATA_H */

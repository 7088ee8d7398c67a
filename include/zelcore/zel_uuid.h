/* The engine's 16-byte UUID value as hosts pass it to and receive it from the exports. */
#ifndef ZELCORE_ZEL_UUID_H
#define ZELCORE_ZEL_UUID_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Laid out like the Windows GUID record, because documents and hosts written there share it: a
 * 32-bit and two 16-bit fields in little-endian order, then eight single bytes. The text form
 * writes the three numbers most significant digit first, so the bytes in memory of data1 =
 * 0x12345678 are 78 56 34 12. All zero means "no UUID". */
typedef struct ZelUUID {
    uint32_t data1;
    uint16_t data2;
    uint16_t data3;
    uint8_t data4[8];
} ZelUUID;

#ifdef __cplusplus
}
static_assert(sizeof(ZelUUID) == 16, "ZelUUID is a 16-byte record");
#else
_Static_assert(sizeof(ZelUUID) == 16, "ZelUUID is a 16-byte record");
#endif

#endif /* ZELCORE_ZEL_UUID_H */

/* The master public-key record, the root of every certificate chain. It is
 * supplied with the build and never read from a file: configure with
 * -DVEXA_MASTER_KEY=<file of the 591-byte record>, which defines
 * VEXA_MASTER_KEY_FILE for this source. Without it the program carries no
 * master record and every certificate chain check fails; no key is ever
 * kept in the tree. */
#include <stdint.h>

#ifdef VEXA_MASTER_KEY_FILE

__asm__(".pushsection .rodata\n"
        ".balign 4\n"
        ".global ComMasterRecord_Start\n"
        ".hidden ComMasterRecord_Start\n"
        ".global ComMasterRecord_Length\n"
        ".hidden ComMasterRecord_Length\n"
        "ComMasterRecord_Start:\n"
        ".incbin \"" VEXA_MASTER_KEY_FILE "\"\n"
        "ComMasterRecord_End:\n"
        ".balign 4\n"
        "ComMasterRecord_Length:\n"
        ".long ComMasterRecord_End - ComMasterRecord_Start\n"
        ".popsection\n");

extern "C" const uint8_t ComMasterRecord_Start[];
extern "C" const uint32_t ComMasterRecord_Length;

extern const uint8_t *const g_ComPublicKey_BuiltInMaster;
extern const uint32_t g_ComPublicKey_BuiltInMasterLength;
const uint8_t *const g_ComPublicKey_BuiltInMaster = ComMasterRecord_Start;
const uint32_t g_ComPublicKey_BuiltInMasterLength = ComMasterRecord_Length;

#else

extern const uint8_t *const g_ComPublicKey_BuiltInMaster;
extern const uint32_t g_ComPublicKey_BuiltInMasterLength;
const uint8_t *const g_ComPublicKey_BuiltInMaster = nullptr;
const uint32_t g_ComPublicKey_BuiltInMasterLength = 0;

#endif

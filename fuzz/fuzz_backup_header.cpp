// Arbitrary bytes as a backup file: the header checks must refuse or accept without crashing, and what they
// accept must really be a well-formed header.
#include "core/backup/uBackup.h"

#include <cstdlib>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* AData, size_t ASize)
{
    TBytes file(AData, AData + ASize);
    uint32_t iterations = 0;
    try {
        iterations = BackupCheckHeader(file);
    } catch (const TBackupError& e) {
        if (e.Kind != beNotBackup && e.Kind != beUnsupported && e.Kind != beCorrupt)
            std::abort();
        return 0;
    }
    if (ASize < HEADER_LEN + TAG_LEN || std::memcmp(AData, MAGIC, sizeof MAGIC) != 0 || AData[8] != 1 ||
        AData[9] != 1 || iterations < MIN_ITERATIONS || iterations > MAX_ITERATIONS)
        std::abort();
    // Deriving at larger counts takes too long per input; at the minimum the whole open is affordable (the
    // seeds are sealed under this passphrase, so mutations reach the payload too).
    if (iterations == MIN_ITERATIONS) {
        TBackupCounts counts;
        try {
            if (!BackupOpenWith(file, counts, "FUZZ-TEST-PASS-PHRA-SE00-0000-0").is_object())
                std::abort();
        } catch (const TBackupError& e) {
            if (e.Kind != beCorrupt)
                std::abort();
        }
    }
    return 0;
}

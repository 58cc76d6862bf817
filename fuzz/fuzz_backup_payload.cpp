// Arbitrary bytes as the decrypted payload of a backup. Every input goes through the payload checks; one in
// sixteen (chosen by a hash of the input, so runs repeat) is also sealed under a fixed test passphrase at the
// minimum iteration count and opened in full, which must give exactly the same result.
#include "core/backup/uBackup.h"

#include <cstdlib>
#include <optional>
#include <string>

namespace {

const std::string FuzzPassphrase = "FUZZ-TEST-PASS-PHRA-SE00-0000-0";

struct TOutcome
{
    std::string Error;
    TBackupCounts Counts;
    TJson Payload;
};

template <typename F> TOutcome Run(F AOpen)
{
    TOutcome r;
    try {
        r.Payload = AOpen(r.Counts);
        if (!r.Payload.is_object())
            std::abort();
    } catch (const TBackupError& e) {
        if (e.Kind != beCorrupt)
            std::abort();
        r.Error = e.what();
        if (r.Counts.Connections != 0 || r.Counts.Commands != 0 || r.Counts.KeyFiles != 0)
            std::abort();
    }
    return r;
}

// A backup file around APlain with a fixed salt and IV; the key is derived once.
TBytes Seal(const std::string& APlain)
{
    static const TBytes salt(SALT_LEN, 0x11), iv(IV_LEN, 0x22);
    static const TBytes key = PBKDF2_HMAC_SHA256(TBytes(FuzzPassphrase.begin(), FuzzPassphrase.end()), salt,
                                                 static_cast<int32_t>(MIN_ITERATIONS), 32);
    TBytes file(std::begin(MAGIC), std::end(MAGIC));
    file.push_back(FORMAT_VERSION);
    file.push_back(CIPHER_AES_GCM);
    for (int shift = 24; shift >= 0; shift -= 8)
        file.push_back(static_cast<uint8_t>(MIN_ITERATIONS >> shift));
    file.insert(file.end(), salt.begin(), salt.end());
    file.insert(file.end(), iv.begin(), iv.end());
    TBytes sealed = GCMEncrypt(key, iv, file, TBytes(APlain.begin(), APlain.end()));
    file.insert(file.end(), sealed.begin(), sealed.end());
    return file;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* AData, size_t ASize)
{
    std::string plain(reinterpret_cast<const char*>(AData), ASize);
    TOutcome direct = Run([&](TBackupCounts& ACounts) { return BackupReadPayload(plain, ACounts); });

    uint32_t hash = 2166136261u;
    for (size_t i = 0; i < ASize; ++i)
        hash = (hash ^ AData[i]) * 16777619u;
    if (hash % 16 != 0)
        return 0;
    TBytes file = Seal(plain);
    TOutcome full = Run([&](TBackupCounts& ACounts) { return BackupOpenWith(file, ACounts, FuzzPassphrase); });
    if (full.Error != direct.Error || full.Payload != direct.Payload ||
        full.Counts.Connections != direct.Counts.Connections || full.Counts.Commands != direct.Counts.Commands ||
        full.Counts.KeyFiles != direct.Counts.KeyFiles)
        std::abort();
    return 0;
}

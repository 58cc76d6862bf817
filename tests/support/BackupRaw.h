// A file in the backup layout around any plaintext, built from the crypto primitives alone, so tests can make
// files the program itself would never write.
#pragma once

#include "core/backup/uBackup.h"
#include "core/crypto/uCrypto.h"

#include <string>

inline TBytes BackupRawBytes(const std::string& AText)
{
    return TBytes(AText.begin(), AText.end());
}

inline TBytes SealBackupRaw(const std::string& APlain, const std::string& APassphrase,
                            uint32_t AIterations = MIN_ITERATIONS)
{
    TBytes salt(SALT_LEN, 0x5A), iv(IV_LEN, 0xA5);
    TBytes header = BackupRawBytes("OVLBKUP1");
    header.push_back(1);
    header.push_back(1);
    for (int shift = 24; shift >= 0; shift -= 8)
        header.push_back(static_cast<uint8_t>(AIterations >> shift));
    header.insert(header.end(), salt.begin(), salt.end());
    header.insert(header.end(), iv.begin(), iv.end());
    TBytes key = PBKDF2_HMAC_SHA256(BackupRawBytes(APassphrase), salt, static_cast<int32_t>(AIterations), 32);
    TBytes sealed = GCMEncrypt(key, iv, header, BackupRawBytes(APlain));
    header.insert(header.end(), sealed.begin(), sealed.end());
    return header;
}

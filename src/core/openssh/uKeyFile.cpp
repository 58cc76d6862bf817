#include "core/openssh/uKeyFile.h"

#include "core/base/uBase64.h"
#include "core/base/uFileUtil.h"

#include <cstdint>

namespace {

constexpr const char* OpenSshBegin = "-----BEGIN OPENSSH PRIVATE KEY-----";
constexpr const char* OpenSshEnd = "-----END OPENSSH PRIVATE KEY-----";
constexpr char OpenSshMagic[] = "openssh-key-v1"; // followed by a zero byte

// The cipher name of an OpenSSH key: the first length-prefixed string after the magic.
std::string OpenSshCipher(const std::string& ABody)
{
    const std::string blob = Base64DecodeLenient(ABody);
    const size_t at = sizeof OpenSshMagic;
    if (blob.size() < at + 4 || blob.compare(0, sizeof OpenSshMagic, std::string(OpenSshMagic, sizeof OpenSshMagic)))
        return {};
    const auto byte = [&](size_t AIndex) { return static_cast<uint32_t>(static_cast<unsigned char>(blob[AIndex])); };
    const uint32_t length = byte(at) << 24 | byte(at + 1) << 16 | byte(at + 2) << 8 | byte(at + 3);
    if (length > blob.size() - at - 4)
        return {};
    return blob.substr(at + 4, length);
}

} // namespace

bool KeyFileNeedsPassphrase(const std::string& APath)
{
    std::string text;
    std::string error;
    if (!ReadFileBytes(APath, text, error))
        return false;
    const size_t begin = text.find(OpenSshBegin);
    if (begin != std::string::npos) {
        const size_t bodyAt = begin + std::string(OpenSshBegin).size();
        const size_t end = text.find(OpenSshEnd, bodyAt);
        const std::string cipher = OpenSshCipher(text.substr(bodyAt, end == std::string::npos ? end : end - bodyAt));
        return !cipher.empty() && cipher != "none";
    }
    // PEM: "Proc-Type: 4,ENCRYPTED" in a traditional key, or a PKCS#8 "ENCRYPTED PRIVATE KEY" block.
    return text.find("-----BEGIN ") != std::string::npos && text.find("ENCRYPTED") != std::string::npos;
}

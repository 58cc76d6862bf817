/*
 * Wraps an OpenSSL digest context in a private struct, so the header needs no OpenSSL include. FOk
 * records the first failure; after that Update does nothing and HexDigest returns empty.
 */
#include "core/crypto/uSha256Stream.h"

#include <openssl/evp.h>

struct TSha256Stream::TCtx
{
    EVP_MD_CTX* Md = EVP_MD_CTX_new();
    ~TCtx() { EVP_MD_CTX_free(Md); }
};

TSha256Stream::TSha256Stream() : FCtx(std::make_unique<TCtx>())
{
    FOk = FCtx->Md && EVP_DigestInit_ex(FCtx->Md, EVP_sha256(), nullptr) == 1;
}

TSha256Stream::~TSha256Stream() = default;

void TSha256Stream::Update(std::string_view APiece)
{
    if (FOk)
        FOk = EVP_DigestUpdate(FCtx->Md, APiece.data(), APiece.size()) == 1;
}

std::string TSha256Stream::HexDigest()
{
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned len = 0;
    if (!FOk || EVP_DigestFinal_ex(FCtx->Md, md, &len) != 1)
        return {};
    // Finalising ends the context, so FOk is cleared and a second HexDigest returns empty instead
    // of finalising twice.
    FOk = false;
    static constexpr char Digits[] = "0123456789abcdef";
    std::string hex;
    hex.reserve(size_t(len) * 2);
    for (unsigned i = 0; i < len; ++i) {
        hex += Digits[md[i] >> 4];
        hex += Digits[md[i] & 15];
    }
    return hex;
}

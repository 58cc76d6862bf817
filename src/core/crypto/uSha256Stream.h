// SHA-256 over a stream of pieces, given as lower-case hex: the update's installer check and the many-servers
// run's output comparison.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

class TSha256Stream
{
public:
    TSha256Stream();
    ~TSha256Stream();
    TSha256Stream(const TSha256Stream&) = delete;
    TSha256Stream& operator=(const TSha256Stream&) = delete;

    // False once hashing failed; HexDigest is then empty.
    bool Ok() const { return FOk; }
    void Update(std::string_view APiece);
    // Lower-case hex of the digest; empty when hashing failed. Ends the stream.
    std::string HexDigest();

private:
    struct TCtx;
    std::unique_ptr<TCtx> FCtx;
    bool FOk = false;
};

// Whether a key file needs its passphrase, with OpenSSH's own ssh-keygen as the judge: it reads the public key
// out of a private key file with an empty passphrase only when the file is not encrypted.
#include "core/ssh/uSSHSession.h"

#include "SshdFixture.h"
#include "TempFolder.h"

#include <gtest/gtest.h>

namespace {

bool SshKeygenNeedsPassphrase(const std::string& AFile)
{
    int status = 0;
    RunCapture("ssh-keygen -y -P '' -f '" + AFile + "' >/dev/null 2>&1", &status);
    return status != 0;
}

TEST(KeyFile, NeedsThePassphraseExactlyWhenSshKeygenDoes)
{
    std::string error;
    TSshdServer* server = SharedSshd(error);
    if (!server)
        GTEST_SKIP() << error;
    TTempFolder dir;
    const TSshdKeys& keys = server->Keys();
    // A traditional PEM key with a passphrase (Proc-Type: 4,ENCRYPTED) and an encrypted PKCS#8 one.
    int status = 0;
    RunCapture("ssh-keygen -q -t rsa -b 2048 -m PEM -N secret -f '" + dir.File("rsa_pem_pass") + "'", &status);
    ASSERT_EQ(status, 0);
    RunCapture("ssh-keygen -q -t ecdsa -m PKCS8 -N secret -f '" + dir.File("ecdsa_pkcs8_pass") + "'", &status);
    ASSERT_EQ(status, 0);
    dir.Write("not_a_key", "hello\n");

    const std::vector<std::string> files = {keys.Ed25519, keys.Ed25519Pass,         keys.EcdsaPem,
                                            keys.Rsa,     dir.File("rsa_pem_pass"), dir.File("ecdsa_pkcs8_pass")};
    int encrypted = 0;
    for (const std::string& file : files) {
        const bool expected = SshKeygenNeedsPassphrase(file);
        encrypted += expected;
        EXPECT_EQ(KeyFileIsEncrypted(file), expected) << file;
    }
    EXPECT_EQ(encrypted, 3) << "the table holds plain and encrypted keys alike";
    // What no key is: the login reports it, no passphrase is asked for.
    EXPECT_FALSE(KeyFileIsEncrypted(dir.File("not_a_key")));
    EXPECT_FALSE(KeyFileIsEncrypted(dir.File("missing")));
    EXPECT_FALSE(KeyFileIsEncrypted(dir.Path()));
}

} // namespace

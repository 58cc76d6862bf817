// What a private key file says about itself before it is used.
#pragma once

#include <string>

// True when the key file at APath is encrypted (a PEM block marked ENCRYPTED, or an OpenSSH key whose cipher is
// not "none"), so a login needs its passphrase. False for a plain key and for a file that cannot be read: the
// login then reports what is wrong with it.
bool KeyFileNeedsPassphrase(const std::string& APath);

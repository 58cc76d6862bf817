/* A stand-in for libssh2 that exports only some of its entry points, or whose libssh2_init fails, to check how the
   loader reports a library it cannot use. Nothing here is ever called except libssh2_init. */
#ifdef FAKE_INIT_FAILS
int libssh2_init(int flags) { (void)flags; return -1; }
#else
int libssh2_init(int flags) { (void)flags; return 0; }
#endif
void libssh2_exit(void) {}

#define ENTRY(name) int name(void) { return 0; }
ENTRY(libssh2_session_init_ex)
ENTRY(libssh2_session_set_blocking)
ENTRY(libssh2_session_handshake)
ENTRY(libssh2_session_disconnect_ex)
ENTRY(libssh2_session_free)
ENTRY(libssh2_free)
ENTRY(libssh2_hostkey_hash)
ENTRY(libssh2_session_last_error)
ENTRY(libssh2_session_last_errno)
#ifndef FAKE_WITHOUT_BANNER_AND_FREE
ENTRY(libssh2_session_banner_get)
ENTRY(libssh2_channel_free)
#endif
ENTRY(libssh2_userauth_password_ex)
ENTRY(libssh2_userauth_publickey_fromfile_ex)
ENTRY(libssh2_channel_open_ex)
ENTRY(libssh2_channel_process_startup)
ENTRY(libssh2_channel_read_ex)
ENTRY(libssh2_channel_handle_extended_data2)
ENTRY(libssh2_channel_send_eof)
ENTRY(libssh2_channel_wait_eof)
ENTRY(libssh2_channel_close)
ENTRY(libssh2_channel_wait_closed)
ENTRY(libssh2_channel_get_exit_status)

#ifdef FAKE_NEEDS_DEP
int fake_dep_value(void);
int fake_uses_dep(void) { return fake_dep_value(); }
#endif

#include <stddef.h>
#include <string.h>
#ifdef FAKE_LIBSSH2_111
/* The entries libssh2 1.11 added, recording what they were asked. */
static char fake_signal[32];
const char* libssh2_version(int required) { return required <= 0x010b00 ? "1.11.0" : NULL; }
int libssh2_channel_signal_ex(void* channel, const char* name, size_t len)
{
    (void)channel;
    if (len >= sizeof fake_signal)
        len = sizeof fake_signal - 1;
    memcpy(fake_signal, name, len);
    fake_signal[len] = 0;
    return 0;
}
const char* fake_last_signal(void) { return fake_signal; }
#else
const char* libssh2_version(int required) { return required <= 0x010a00 ? "1.10.0" : NULL; }
#endif

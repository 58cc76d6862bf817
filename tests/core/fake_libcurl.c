/* A stand-in for a libcurl older than 7.66: every entry point the update check binds except curl_multi_poll.
   The loader must refuse it before calling anything in it. */
#define ENTRY(name) int name(void) { return 0; }
ENTRY(curl_global_init)
ENTRY(curl_easy_init)
ENTRY(curl_easy_setopt)
ENTRY(curl_easy_getinfo)
ENTRY(curl_easy_cleanup)
ENTRY(curl_easy_strerror)
ENTRY(curl_slist_append)
ENTRY(curl_slist_free_all)
ENTRY(curl_multi_init)
ENTRY(curl_multi_add_handle)
ENTRY(curl_multi_perform)
ENTRY(curl_multi_info_read)
ENTRY(curl_multi_remove_handle)
ENTRY(curl_multi_cleanup)

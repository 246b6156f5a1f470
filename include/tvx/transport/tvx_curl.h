#ifndef TVX_TVX_CURL_H
#define TVX_TVX_CURL_H

#include <curl/curl.h>

// libcurl's process-wide set-up, run once before the first easy handle of any
// caller; later calls return the first call's result.
CURLcode tvx_curl_global_init();

#endif

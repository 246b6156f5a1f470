/*
 * Runs libcurl's global set-up once per process, thread-safely, caching its result.
 */
#include "tvx/transport/tvx_curl.h"

#include <mutex>

CURLcode tvx_curl_global_init()
{
    static std::once_flag once;
    static CURLcode result = CURLE_OK;
    std::call_once(once, [] { result = curl_global_init(CURL_GLOBAL_DEFAULT); });
    return result;
}

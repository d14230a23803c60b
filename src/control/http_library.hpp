#pragma once
// libcurl, loaded on the first HTTP request (dlopen) instead of linked: commands that never
// send an HTTP request, TCP sessions included, do not load it and its tree of libraries at
// start-up. Only the entry points below are used.

#include <memory>
#include <string>

#include <curl/curl.h>

namespace brindlemoor::control {

struct CurlLibrary {
    decltype(&::curl_global_init) global_init = nullptr;
    decltype(&::curl_easy_init) easy_init = nullptr;
    decltype(&::curl_easy_cleanup) easy_cleanup = nullptr;
    decltype(&::curl_easy_setopt) easy_setopt = nullptr;
    decltype(&::curl_easy_getinfo) easy_getinfo = nullptr;
    decltype(&::curl_easy_strerror) easy_strerror = nullptr;
    decltype(&::curl_slist_append) slist_append = nullptr;
    decltype(&::curl_slist_free_all) slist_free_all = nullptr;
    decltype(&::curl_multi_init) multi_init = nullptr;
    decltype(&::curl_multi_cleanup) multi_cleanup = nullptr;
    decltype(&::curl_multi_add_handle) multi_add_handle = nullptr;
    decltype(&::curl_multi_remove_handle) multi_remove_handle = nullptr;
    decltype(&::curl_multi_perform) multi_perform = nullptr;
    decltype(&::curl_multi_poll) multi_poll = nullptr;
    decltype(&::curl_multi_info_read) multi_info_read = nullptr;
    decltype(&::curl_multi_strerror) multi_strerror = nullptr;
    decltype(&::curl_url) url = nullptr;
    decltype(&::curl_url_cleanup) url_cleanup = nullptr;
    decltype(&::curl_url_set) url_set = nullptr;
    decltype(&::curl_url_get) url_get = nullptr;
    decltype(&::curl_free) free = nullptr;
    std::string failure;  // why loading failed; empty once loaded
};

// Loaded once, whether or not that worked.
const CurlLibrary& loaded_curl();

// The loaded library, or ControlTransportError (HttpLibraryUnavailable) "failed to load the HTTP
// library: ...".
const CurlLibrary& curl_library();

// Owners of an easy handle, a multi handle, a string list and a parsed URL. Each exists only once
// the library has loaded, so releasing one never loads it.
struct CurlHandleCleanup {
    void operator()(CURL* handle) const;
};
struct CurlMultiCleanup {
    void operator()(CURLM* handle) const;
};
struct CurlListCleanup {
    void operator()(curl_slist* list) const;
};
struct CurlUrlCleanup {
    void operator()(CURLU* url) const;
};
using CurlHandle = std::unique_ptr<CURL, CurlHandleCleanup>;
using CurlMulti = std::unique_ptr<CURLM, CurlMultiCleanup>;
using CurlList = std::unique_ptr<curl_slist, CurlListCleanup>;
using CurlUrl = std::unique_ptr<CURLU, CurlUrlCleanup>;

}  // namespace brindlemoor::control

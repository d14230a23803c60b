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
    decltype(&::curl_easy_perform) easy_perform = nullptr;
    decltype(&::curl_easy_getinfo) easy_getinfo = nullptr;
    decltype(&::curl_easy_strerror) easy_strerror = nullptr;
    decltype(&::curl_slist_append) slist_append = nullptr;
    decltype(&::curl_slist_free_all) slist_free_all = nullptr;
    std::string failure;  // why loading failed; empty once loaded
};

// Loaded once, whether or not that worked.
const CurlLibrary& loaded_curl();

// The loaded library, or ControlTransportError (Http) "failed to load the HTTP library: ...".
const CurlLibrary& curl_library();

// Owners of an easy handle and of a string list. Either exists only once the library has
// loaded, so releasing one never loads it.
struct CurlHandleCleanup {
    void operator()(CURL* handle) const;
};
struct CurlListCleanup {
    void operator()(curl_slist* list) const;
};
using CurlHandle = std::unique_ptr<CURL, CurlHandleCleanup>;
using CurlList = std::unique_ptr<curl_slist, CurlListCleanup>;

}  // namespace brindlemoor::control

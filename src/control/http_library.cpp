/*
 * Loads libcurl at run time and resolves each function the control code uses into one CurlLibrary
 * table, built once per process on first use. A load, symbol or initialisation failure is kept as
 * text in the table rather than thrown, so loaded_curl never fails and checks can skip a missing
 * library, while curl_library turns that text into an http_library_unavailable error for callers
 * that need a working library. The cleanup functors free handles through the same table.
 */
#include "control/http_library.hpp"

#include <dlfcn.h>

#include "control/transport_error.hpp"

namespace brindlemoor::control {

namespace {

template <typename Function>
bool load_symbol(void* handle, const char* name, Function& out, std::string& failure) {
    // Clears any earlier error, so the dlerror call after a failed lookup reports this lookup
    // alone.
    dlerror();
    void* symbol = ::dlsym(handle, name);
    if (symbol == nullptr) {
        const char* text = dlerror();
        // When dlerror gives no text, the symbol's name makes the message.
        failure = text != nullptr ? text : std::string(name) + ": symbol not found";
        return false;
    }
    out = reinterpret_cast<Function>(symbol);
    return true;
}

CurlLibrary load_curl() {
    CurlLibrary lib;
    // The handle stays open for the life of the process: libcurl keeps global state.
    void* handle = ::dlopen("libcurl.so.4", RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        const char* text = dlerror();
        lib.failure = text != nullptr ? text : "libcurl.so.4: cannot be loaded";
        return lib;
    }
    // The && chain stops at the first missing symbol, so failure names that symbol and every later
    // pointer stays unset.
    bool ok = load_symbol(handle, "curl_global_init", lib.global_init, lib.failure) &&
              load_symbol(handle, "curl_easy_init", lib.easy_init, lib.failure) &&
              load_symbol(handle, "curl_easy_cleanup", lib.easy_cleanup, lib.failure) &&
              load_symbol(handle, "curl_easy_setopt", lib.easy_setopt, lib.failure) &&
              load_symbol(handle, "curl_easy_getinfo", lib.easy_getinfo, lib.failure) &&
              load_symbol(handle, "curl_easy_strerror", lib.easy_strerror, lib.failure) &&
              load_symbol(handle, "curl_slist_append", lib.slist_append, lib.failure) &&
              load_symbol(handle, "curl_slist_free_all", lib.slist_free_all, lib.failure) &&
              load_symbol(handle, "curl_multi_init", lib.multi_init, lib.failure) &&
              load_symbol(handle, "curl_multi_cleanup", lib.multi_cleanup, lib.failure) &&
              load_symbol(handle, "curl_multi_add_handle", lib.multi_add_handle, lib.failure) &&
              load_symbol(handle, "curl_multi_remove_handle", lib.multi_remove_handle, lib.failure) &&
              load_symbol(handle, "curl_multi_perform", lib.multi_perform, lib.failure) &&
              load_symbol(handle, "curl_multi_poll", lib.multi_poll, lib.failure) &&
              load_symbol(handle, "curl_multi_info_read", lib.multi_info_read, lib.failure) &&
              load_symbol(handle, "curl_multi_strerror", lib.multi_strerror, lib.failure) &&
              load_symbol(handle, "curl_url", lib.url, lib.failure) &&
              load_symbol(handle, "curl_url_cleanup", lib.url_cleanup, lib.failure) &&
              load_symbol(handle, "curl_url_set", lib.url_set, lib.failure) &&
              load_symbol(handle, "curl_url_get", lib.url_get, lib.failure) &&
              load_symbol(handle, "curl_free", lib.free, lib.failure);
    if (!ok) return lib;
    // Global initialisation runs only once every symbol has resolved, since its failure message
    // needs easy_strerror.
    if (CURLcode code = lib.global_init(CURL_GLOBAL_DEFAULT); code != CURLE_OK) {
        lib.failure = std::string("libcurl.so.4: initialisation failed: ") + lib.easy_strerror(code);
    }
    return lib;
}

}  // namespace

const CurlLibrary& loaded_curl() {
    // A function-local static is initialised once, on the first call, even with concurrent
    // callers, so a failed load is kept and never retried.
    static const CurlLibrary lib = load_curl();
    return lib;
}

// Returns the table only when it loaded fully; the recorded failure text becomes the thrown
// error's message.
const CurlLibrary& curl_library() {
    const CurlLibrary& lib = loaded_curl();
    if (!lib.failure.empty()) throw ControlTransportError::http_library_unavailable(lib.failure);
    return lib;
}

// Deleters go through loaded_curl, which reports a load failure as text and never by throwing.
void CurlHandleCleanup::operator()(CURL* handle) const { loaded_curl().easy_cleanup(handle); }
void CurlMultiCleanup::operator()(CURLM* handle) const { loaded_curl().multi_cleanup(handle); }
void CurlListCleanup::operator()(curl_slist* list) const { loaded_curl().slist_free_all(list); }
void CurlUrlCleanup::operator()(CURLU* url) const { loaded_curl().url_cleanup(url); }

}  // namespace brindlemoor::control

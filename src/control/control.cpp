/*
 * Carries JSON requests to a coordinator over one of two transports: an HTTP(S) POST through a
 * libcurl loaded on first use, or newline-delimited JSON over a TCP socket. connect_with_timeouts
 * picks the form from the endpoint text; plain HTTP and TCP endpoints must resolve only to
 * loopback, and any addresses resolved for that check are pinned so the socket callback and
 * CURLOPT_RESOLVE allow no others. ControlSession::request serialises a request, may simulate a
 * lost reply chosen by an environment variable, dispatches to tcp_request or http_request, and
 * counts completions. endpoint_identity and endpoint_api_url give the canonical text used to
 * compare and address endpoints.
 */
#include "control/control.hpp"
#include "core/files.hpp"
#include "core/signals.hpp"
#include "core/text.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <utility>

#include <arpa/inet.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/time.h>
#include <unistd.h>

#include <curl/curl.h>

namespace brindlemoor::control {

namespace {

using Kind = ControlTransportError::Kind;

// ---- Addresses ------------------------------------------------------------------------------

bool is_loopback_address(const sockaddr_storage& address) {
    if (address.ss_family == AF_INET) {
        const auto& v4 = reinterpret_cast<const sockaddr_in&>(address);
        return (ntohl(v4.sin_addr.s_addr) >> 24) == 127;
    }
    if (address.ss_family == AF_INET6) {
        const auto& v6 = reinterpret_cast<const sockaddr_in6&>(address);
        return std::memcmp(&v6.sin6_addr, &in6addr_loopback, sizeof(in6_addr)) == 0;
    }
    return false;
}

bool same_address(const sockaddr_storage& a, const sockaddr_storage& b) {
    // Family, port and address must all match; ports stay in network order on both sides.
    if (a.ss_family != b.ss_family) return false;
    if (a.ss_family == AF_INET) {
        const auto& x = reinterpret_cast<const sockaddr_in&>(a);
        const auto& y = reinterpret_cast<const sockaddr_in&>(b);
        return x.sin_port == y.sin_port && x.sin_addr.s_addr == y.sin_addr.s_addr;
    }
    if (a.ss_family == AF_INET6) {
        const auto& x = reinterpret_cast<const sockaddr_in6&>(a);
        const auto& y = reinterpret_cast<const sockaddr_in6&>(b);
        return x.sin6_port == y.sin6_port && std::memcmp(&x.sin6_addr, &y.sin6_addr, sizeof(in6_addr)) == 0;
    }
    return false;
}

std::optional<ResolvedAddress> literal_address(const std::string& host, std::uint16_t port) {
    ResolvedAddress result;
    sockaddr_in v4{};
    // IPv4 is tried before IPv6; with port 0 this doubles as a test of whether the host text is an
    // address literal.
    if (inet_pton(AF_INET, host.c_str(), &v4.sin_addr) == 1) {
        v4.sin_family = AF_INET;
        v4.sin_port = htons(port);
        std::memcpy(&result.address, &v4, sizeof v4);
        result.length = sizeof v4;
        return result;
    }
    sockaddr_in6 v6{};
    if (inet_pton(AF_INET6, host.c_str(), &v6.sin6_addr) == 1) {
        v6.sin6_family = AF_INET6;
        v6.sin6_port = htons(port);
        std::memcpy(&result.address, &v6, sizeof v6);
        result.length = sizeof v6;
        return result;
    }
    return std::nullopt;
}

std::string address_text(const sockaddr_storage& address) {
    char buffer[INET6_ADDRSTRLEN] = {0};
    if (address.ss_family == AF_INET) {
        inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in&>(address).sin_addr, buffer, sizeof buffer);
        return buffer;
    }
    // Any family but AF_INET is printed as IPv6, in brackets.
    inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6&>(address).sin6_addr, buffer, sizeof buffer);
    return std::string("[") + buffer + "]";
}

// The client is single-threaded: the test seams below are plain values.
Resolver g_resolver;  // empty: the system resolver

ResolveResult resolve_name(const std::string& host, const std::string& port) {
    return g_resolver ? g_resolver(host, port) : system_resolve(host, port);
}

// An authority read as a socket address: a literal address with a port, or a host name and a
// numeric port looked up by name. The error text says what failed.
ResolveResult resolve_socket_address(std::string_view authority) {
    ResolveResult failure;
    std::string host, port;
    // [::1]:9000 gives host ::1 and port 9000; [box]:80 keeps its brackets as [box], so the
    // literal test fails and the lookup receives the bracketed text.
    if (authority.starts_with("[")) {
        auto close = authority.find("]:");
        if (close != std::string_view::npos) {
            host = std::string(authority.substr(1, close - 1));
            port = std::string(authority.substr(close + 2));
            if (host.find(':') == std::string::npos) host = "[" + host + "]";  // not an IPv6 literal
        }
    }
    // Without brackets, or with no ']:', the last colon splits host from port, so a bare IPv6
    // literal splits at its final colon.
    if (host.empty() && port.empty()) {
        auto colon = authority.rfind(':');
        if (colon == std::string_view::npos) {
            failure.error = "invalid socket address " + std::string(authority) + ": missing port";
            return failure;
        }
        host = std::string(authority.substr(0, colon));
        port = std::string(authority.substr(colon + 1));
    }
    // Five digits at most keeps stoul from throwing out_of_range; 99999 passes the digit test and
    // then fails the 65535 bound.
    bool numeric = !port.empty() && port.size() <= 5 && port.find_first_not_of("0123456789") == std::string::npos;
    if (!numeric || std::stoul(port) > 65535) {
        failure.error = "invalid socket address " + std::string(authority) + ": invalid port value";
        return failure;
    }
    auto port_number = static_cast<std::uint16_t>(std::stoul(port));
    if (auto literal = literal_address(host, port_number)) {
        ResolveResult result;
        result.addresses.push_back(*literal);
        return result;
    }
    ResolveResult result = resolve_name(host, port);
    if (!result.error.empty()) {
        // Only failures get the authority prefix; an empty list with no error is returned as
        // success, and the callers check for emptiness.
        result.error = "failed to look up " + std::string(authority) + ": dns name resolution failed: " + result.error;
    }
    return result;
}

// The host part of an endpoint's authority, by the loopback rule.
struct Authority {
    std::string_view authority;
    std::string_view host;
};

Authority split_authority(std::string_view endpoint) {
    std::string_view rest = core::trim_unicode_space(endpoint);
    for (std::string_view prefix : {std::string_view("https://"), std::string_view("http://"), kTcpPrefix}) {
        if (rest.starts_with(prefix)) {
            rest.remove_prefix(prefix.size());
            break;
        }
    }
    Authority result;
    result.authority = rest.substr(0, rest.find('/'));
    if (result.authority.starts_with("[")) {
        auto close = result.authority.find(']');
        // An unclosed bracket leaves the whole authority as the host, which then fails both the
        // localhost and literal tests.
        result.host = close == std::string_view::npos ? result.authority : result.authority.substr(1, close - 1);
    } else {
        auto colon = result.authority.rfind(':');
        // No colon means the whole authority is the host, as with plain localhost.
        result.host = colon == std::string_view::npos ? result.authority : result.authority.substr(0, colon);
    }
    return result;
}

// ASCII-only case folding: LocalHost matches localhost and no locale affects the result.
bool ascii_iequals(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        unsigned char x = static_cast<unsigned char>(a[i]), y = static_cast<unsigned char>(b[i]);
        if (x >= 'A' && x <= 'Z') x = static_cast<unsigned char>(x + 32);
        if (y >= 'A' && y <= 'Z') y = static_cast<unsigned char>(y + 32);
        if (x != y) return false;
    }
    return true;
}

// The loopback decision, with the addresses that passed it when a name had to be resolved:
// those are the only addresses a connection may then go to.
struct LoopbackCheck {
    bool loopback = false;
    std::vector<ResolvedAddress> pinned;
};

// Loopback by the host text alone: "localhost" or a loopback address literal.
bool loopback_without_lookup(const Authority& parts) {
    std::string host(parts.host);
    // The port plays no part here; only whether the host text is localhost or a loopback literal.
    if (ascii_iequals(host, "localhost")) return true;
    auto literal = literal_address(host, 0);
    return literal && is_loopback_address(literal->address);
}

bool has_user_information(const Authority& parts) { return parts.authority.find('@') != std::string_view::npos; }

LoopbackCheck check_loopback(std::string_view endpoint) {
    LoopbackCheck check;
    Authority parts = split_authority(endpoint);
    // User information hides the real host from this rule; such an endpoint is never loopback.
    if (has_user_information(parts)) return check;
    if (loopback_without_lookup(parts)) {
        check.loopback = true;
        return check;
    }
    // A name counts as loopback only when every resolved address is loopback; one remote address,
    // a lookup error or an empty list means not loopback.
    ResolveResult resolved = resolve_socket_address(parts.authority);
    if (!resolved.error.empty() || resolved.addresses.empty()) return check;
    for (const auto& address : resolved.addresses) {
        if (!is_loopback_address(address.address)) return check;
    }
    check.loopback = true;
    // A localhost or literal match returns earlier with pinned empty; only a resolved name leaves
    // addresses pinned.
    check.pinned = std::move(resolved.addresses);
    return check;
}

// ---- The lost-reply switch ------------------------------------------------------------------

bool g_response_lost = false;

// The operation is looked for at payload.request.type, then payload.type, then the top-level type,
// and must equal the variable's value exactly.
bool should_inject_response_loss(const core::Json& request) {
    const char* wanted = std::getenv(kDropResponseVariable);
    // An unset variable or one that is not valid UTF-8 leaves every reply alone.
    if (wanted == nullptr || !core::valid_utf8(wanted)) return false;
    const core::Json* operation = nullptr;
    if (request.is_object()) {
        auto payload = request.find("payload");
        if (payload != request.end() && payload->is_object()) {
            auto inner = payload->find("request");
            if (inner != payload->end() && inner->is_object() && inner->contains("type")) {
                operation = &(*inner)["type"];
            } else if (payload->contains("type")) {
                operation = &(*payload)["type"];
            }
        }
        if (operation == nullptr && request.contains("type")) operation = &request["type"];
    }
    if (operation == nullptr || !operation->is_string() || operation->get_ref<const std::string&>() != wanted) {
        return false;
    }
    // exchange returns the earlier flag, so only the first matching request drops its reply until
    // reset_response_loss_switch_for_testing clears the flag.
    return !std::exchange(g_response_lost, true);
}

// ---- libcurl ---------------------------------------------------------------------------------

// libcurl and its tree of libraries are loaded on first use, so that commands that never
// send an HTTP request do not pay for them at start-up. Only these entry points are used.
struct CurlLibrary {
    // Each pointer has the exact type of the libcurl function of the same name, so calls through
    // it are checked as direct calls would be.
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

template <typename Function>
bool resolve(void* handle, const char* name, Function& out, std::string& failure) {
    // dlerror is cleared first so that the text read after a failed dlsym belongs to this lookup;
    // when none is set, the message names the symbol.
    dlerror();
    void* symbol = ::dlsym(handle, name);
    if (symbol == nullptr) {
        const char* text = dlerror();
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
    // The && chain stops at the first missing symbol, leaving its error in failure and the later
    // pointers null.
    bool ok = resolve(handle, "curl_global_init", lib.global_init, lib.failure) &&
              resolve(handle, "curl_easy_init", lib.easy_init, lib.failure) &&
              resolve(handle, "curl_easy_cleanup", lib.easy_cleanup, lib.failure) &&
              resolve(handle, "curl_easy_setopt", lib.easy_setopt, lib.failure) &&
              resolve(handle, "curl_easy_perform", lib.easy_perform, lib.failure) &&
              resolve(handle, "curl_easy_getinfo", lib.easy_getinfo, lib.failure) &&
              resolve(handle, "curl_easy_strerror", lib.easy_strerror, lib.failure) &&
              resolve(handle, "curl_slist_append", lib.slist_append, lib.failure) &&
              resolve(handle, "curl_slist_free_all", lib.slist_free_all, lib.failure);
    if (!ok) return lib;
    // The global initialisation runs once, since load_curl is reached only through the static in
    // loaded_curl.
    if (CURLcode code = lib.global_init(CURL_GLOBAL_DEFAULT); code != CURLE_OK) {
        lib.failure = std::string("libcurl.so.4: initialisation failed: ") + lib.easy_strerror(code);
    }
    return lib;
}

// Loaded once, whether or not that worked.
const CurlLibrary& loaded_curl() {
    // Initialised on the first call, so libcurl is opened only when an HTTP session or a failure
    // description first needs it.
    static const CurlLibrary lib = load_curl();
    return lib;
}

// The loaded library, or ControlTransportError (Http) "failed to load the HTTP library: ...".
const CurlLibrary& curl_library() {
    const CurlLibrary& lib = loaded_curl();
    if (!lib.failure.empty()) throw ControlTransportError::http("failed to load the HTTP library: " + lib.failure);
    return lib;
}

// Rounds down but never to zero for a positive duration: 500 microseconds gives 1, not 0.
long to_millis(Duration d) {
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
    if (ms <= 0 && d.count() > 0) ms = 1;
    return static_cast<long>(ms);
}

// Same rule in microseconds: 400 ns gives 1 µs, and 2.5 s gives tv_sec 2 and tv_usec 500000.
timeval to_timeval(Duration d) {
    timeval tv{};
    auto us = std::chrono::duration_cast<std::chrono::microseconds>(d).count();
    if (us == 0 && d.count() > 0) us = 1;
    tv.tv_sec = static_cast<time_t>(us / 1000000);
    tv.tv_usec = static_cast<suseconds_t>(us % 1000000);
    return tv;
}

}  // namespace

// ---- ControlTransportError ----------------------------------------------------------------------

ControlTransportError::ControlTransportError(Kind kind, std::string message, std::string detail, std::exception_ptr cause)
    : core::Error(std::move(message), std::move(cause)), kind_(kind), detail_(std::move(detail)) {}

// Each factory fixes the kind, the message and the detail text; io and json also attach a cause so
// the underlying error stays reachable.
ControlTransportError ControlTransportError::invalid_endpoint(std::string text) {
    return {Kind::InvalidEndpoint, "invalid coordinator endpoint: " + text, text, nullptr};
}
ControlTransportError ControlTransportError::insecure_remote(std::string endpoint) {
    return {Kind::InsecureRemote, "insecure remote coordinator endpoint is forbidden: " + endpoint, endpoint, nullptr};
}
ControlTransportError ControlTransportError::io(std::string io_text) {
    return {Kind::Io, "coordinator transport I/O failed: " + io_text, io_text, std::make_exception_ptr(core::Error(io_text))};
}
ControlTransportError ControlTransportError::json(const core::JsonError& error) {
    return {Kind::Json, std::string("coordinator transport JSON failed: ") + error.what(), error.what(),
            std::make_exception_ptr(error)};
}
ControlTransportError ControlTransportError::http(std::string description) {
    return {Kind::Http, "coordinator HTTP request failed: " + description, description, nullptr};
}
ControlTransportError ControlTransportError::frame_too_large() {
    return {Kind::FrameTooLarge, "coordinator control frame exceeds " + std::to_string(kMaxFrameBytes) + " bytes", "",
            nullptr};
}
ControlTransportError ControlTransportError::closed() {
    return {Kind::Closed, "coordinator closed the local control session without a response", "", nullptr};
}
ControlTransportError ControlTransportError::unavailable_in_wasm() {
    return {Kind::UnavailableInWasm, "coordinator network transport is unavailable inside a Wasm guest", "", nullptr};
}

// ---- Endpoint rules -----------------------------------------------------------------------------

std::string endpoint_api_url(std::string_view endpoint, std::string_view api_path) {
    std::string_view text = core::trim_unicode_space(endpoint);
    while (!text.empty() && text.back() == '/') text.remove_suffix(1);
    if (text.empty()) throw ControlTransportError::invalid_endpoint("");
    if (!text.starts_with("http://") && !text.starts_with("https://")) {
        throw ControlTransportError::invalid_endpoint(std::string(text));
    }
    // A path without a leading slash is reported as the invalid text itself.
    if (api_path.empty() || api_path.front() != '/') throw ControlTransportError::invalid_endpoint(std::string(api_path));
    if (text.ends_with(api_path)) return std::string(text);
    // At most one known suffix, the control or the login path, is replaced, so an endpoint naming
    // either can be redirected to api_path.
    if (text.ends_with(kControlPath)) {
        text.remove_suffix(kControlPath.size());
    } else if (text.ends_with(kLoginPath)) {
        text.remove_suffix(kLoginPath.size());
    }
    return std::string(text) + std::string(api_path);
}

// A host name is resolved here, so this can wait on a lookup.
bool endpoint_is_loopback(std::string_view endpoint) { return check_loopback(endpoint).loopback; }

namespace {
bool is_http_form(std::string_view trimmed) {
    return trimmed.starts_with("https://") || trimmed.starts_with("http://");
}
std::string_view tcp_address(std::string_view trimmed) {
    if (trimmed.starts_with(kTcpPrefix)) trimmed.remove_prefix(kTcpPrefix.size());
    return trimmed;
}
}  // namespace

std::string endpoint_identity(std::string_view endpoint) {
    std::string_view trimmed = core::trim_unicode_space(endpoint);
    if (is_http_form(trimmed)) {
        if (trimmed.starts_with("http://") && !endpoint_is_loopback(trimmed)) {
            throw ControlTransportError::insecure_remote(std::string(trimmed));
        }
        return endpoint_api_url(trimmed, kControlPath);
    }
    // Any other text is read as a TCP address with or without the prefix; the identity always
    // carries the prefix, so both spellings compare equal.
    std::string_view address = tcp_address(trimmed);
    if (!endpoint_is_loopback(address)) throw ControlTransportError::insecure_remote(std::string(trimmed));
    return std::string(kTcpPrefix) + std::string(address);
}

std::string describe_http_client_failure(int curl_code, long os_errno, std::string_view error_buffer) {
    // libcurl's generic text comes first, the error buffer is added only when it says something
    // different, then the OS error; lookup failures get a DNS prefix and time-outs a timed-out
    // prefix unless the text already says so.
    std::string text = curl_library().easy_strerror(static_cast<CURLcode>(curl_code));
    if (!error_buffer.empty() && error_buffer != text) text += ": " + std::string(error_buffer);
    if (os_errno != 0) text += " (" + core::os_error_text(static_cast<int>(os_errno)) + ")";
    if (curl_code == CURLE_COULDNT_RESOLVE_HOST || curl_code == CURLE_COULDNT_RESOLVE_PROXY) {
        text = "dns name resolution failed: " + text;
    } else if (curl_code == CURLE_OPERATION_TIMEDOUT && text.find("timed out") == std::string::npos) {
        text = "timed out: " + text;
    }
    return text;
}

ResolveResult system_resolve(const std::string& host, const std::string& port) {
    ResolveResult result;
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    // The port must already be numeric text, so no service database is consulted.
    hints.ai_flags = AI_NUMERICSERV;
    addrinfo* list = nullptr;
    int rc = getaddrinfo(host.c_str(), port.c_str(), &hints, &list);
    if (rc != 0) {
        // EAI_SYSTEM carries its cause in errno; the other codes have their own gai_strerror text.
        result.error = rc == EAI_SYSTEM ? core::os_error_text(errno) : gai_strerror(rc);
        return result;
    }
    for (addrinfo* entry = list; entry != nullptr; entry = entry->ai_next) {
        // An entry too long for sockaddr_storage is skipped rather than copied past it.
        if (entry->ai_addrlen > sizeof(sockaddr_storage)) continue;
        ResolvedAddress address;
        std::memcpy(&address.address, entry->ai_addr, entry->ai_addrlen);
        address.length = static_cast<socklen_t>(entry->ai_addrlen);
        result.addresses.push_back(address);
    }
    // The addresses are copied out first, so the results outlive the freed list.
    freeaddrinfo(list);
    return result;
}

ScopedResolver::ScopedResolver(Resolver resolver) {
    // The destructor hands the previous resolver back, so nested scopes restore in reverse order.
    previous_ = std::exchange(g_resolver, std::move(resolver));
}
ScopedResolver::~ScopedResolver() {
    g_resolver = std::move(previous_);
}

void reset_response_loss_switch_for_testing() { g_response_lost = false; }

// ---- Sessions -----------------------------------------------------------------------------------

struct ControlSession::Impl {
    // Counts requests that returned a reply; a request that throws leaves it unchanged.
    std::uint64_t completed = 0;
    // Selects which of the two groups of fields below is in use.
    bool tcp = false;

    // TCP form
    int write_fd = -1;
    // A duplicate of write_fd made by open_tcp, so both descriptors refer to one socket.
    int read_fd = -1;
    // Received bytes not yet consumed lie between buffer_pos and buffer_len and carry over to the
    // next read_line call.
    std::vector<char> buffer = std::vector<char>(kTcpReadBufferBytes);
    std::size_t buffer_pos = 0;
    std::size_t buffer_len = 0;
    std::string line;  // the reply being read; kept so that its room serves every reply
    // Set only by open_tcp, which refuses a duration that is not positive.
    Duration read_write_timeout{0};

    // HTTP form
    CURL* curl = nullptr;
    curl_slist* headers = nullptr;
    curl_slist* pins = nullptr;
    // The control URL from open_http, which connect_to_api_path_with_timeouts may replace.
    std::string url;
    bool loopback_only = false;             // plain HTTP: only loopback sockets may be opened
    std::vector<ResolvedAddress> pinned;    // ... and only these when a name was resolved
    // Set by open_checked_socket when it rejects an address, so the HTTP error can name the cause;
    // cleared before each request.
    bool refused_socket = false;
    long connect_ms = 0;
    long total_ms = 0;

    // Per-request state of the HTTP form.
    std::string body;
    // Set by write_body when the reply would pass kMaxFrameBytes; the transfer stops at that
    // point.
    bool body_too_large = false;
    // While set, write_body refuses all body bytes, ending the transfer as soon as a reply body
    // arrives.
    bool discard_reply = false;
    // Text after the status code of the last status line seen, used in the non-200 error.
    std::string reason_phrase;

    // Frees only what was opened, so an Impl left half built by a throw in open_http or open_tcp
    // is also released.
    ~Impl() {
        if (write_fd >= 0) ::close(write_fd);
        if (read_fd >= 0) ::close(read_fd);
        // A handle or list exists only once the library has loaded.
        if (curl != nullptr) loaded_curl().easy_cleanup(curl);
        if (headers != nullptr) loaded_curl().slist_free_all(headers);
        if (pins != nullptr) loaded_curl().slist_free_all(pins);
    }

    core::Json tcp_request(const std::string& frame, bool drop);
    core::Json http_request(const std::string& frame, bool drop);
    // Reads one reply line into `line`, all of it before `deadline`.
    void read_line(std::size_t limit, std::chrono::steady_clock::time_point deadline);
};

namespace {

size_t write_body(char* data, size_t size, size_t count, void* user) {
    auto* impl = static_cast<ControlSession::Impl*>(user);
    size_t bytes = size * count;
    // Returning fewer bytes than offered makes libcurl fail with CURLE_WRITE_ERROR, which
    // http_request recognises as its own stop.
    if (impl->discard_reply) return 0;
    if (impl->body.size() + bytes > kMaxFrameBytes) {
        impl->body_too_large = true;
        return 0;  // stops the transfer: nothing beyond the limit is kept
    }
    impl->body.append(data, bytes);
    return bytes;
}

size_t read_header(char* data, size_t size, size_t count, void* user) {
    auto* impl = static_cast<ControlSession::Impl*>(user);
    std::string_view line(data, size * count);
    // Only status lines are parsed: HTTP/1.1 404 Not Found gives Not Found, a line with one space
    // gives an empty phrase, and a later status line overwrites an earlier one.
    if (line.starts_with("HTTP/")) {
        while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
        auto first = line.find(' ');
        auto second = first == std::string_view::npos ? first : line.find(' ', first + 1);
        impl->reason_phrase = second == std::string_view::npos ? "" : std::string(line.substr(second + 1));
    }
    // Returning the full size keeps the transfer going.
    return size * count;
}

// A signal the caller holds back stops the transfer (libcurl retries its own interrupted waits).
int stop_when_signalled(void*, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    // A non-zero return makes libcurl abort with CURLE_ABORTED_BY_CALLBACK, which http_request
    // turns into TerminationPending.
    return core::termination_pending() != 0 ? 1 : 0;
}

curl_socket_t open_checked_socket(void* user, curlsocktype, curl_sockaddr* address) {
    auto* impl = static_cast<ControlSession::Impl*>(user);
    sockaddr_storage target{};
    // libcurl passes every socket it wants to open through here; an address too large to copy is
    // refused.
    if (address->addrlen > sizeof target) return CURL_SOCKET_BAD;
    std::memcpy(&target, &address->addr, address->addrlen);
    bool allowed = is_loopback_address(target);
    // Loopback alone suffices when no name was resolved; with pinned addresses the target must
    // equal one of them in family, address and port.
    if (allowed && !impl->pinned.empty()) {
        allowed = false;
        for (const auto& pinned : impl->pinned) allowed = allowed || same_address(pinned.address, target);
    }
    if (!allowed) {
        impl->refused_socket = true;
        return CURL_SOCKET_BAD;
    }
    // SOCK_CLOEXEC keeps the socket out of spawned processes.
    return ::socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
}

}  // namespace

namespace {

using Clock = std::chrono::steady_clock;

// One deadline per step: a peer that trickles a byte at a time must not restart the wait.
Clock::time_point deadline_after(Duration timeout) {
    const Clock::time_point now = Clock::now();
    // Saturates at the clock's maximum instead of overflowing when the time-out is very long.
    if (timeout >= Clock::time_point::max() - now) return Clock::time_point::max();
    return now + std::chrono::duration_cast<Clock::duration>(timeout);
}

// Waits until the descriptor is ready for `events`; false once the deadline has passed.
bool wait_until(int fd, short events, Clock::time_point deadline) {
    for (;;) {
        const auto left = deadline - Clock::now();
        if (left <= Clock::duration::zero()) return false;
        // Rounded up, so that the wait never ends just before the deadline and spins.
        const auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
        // Each poll waits at most 1,000,000 ms so the count fits the int argument; the loop then
        // polls again until the deadline.
        pollfd entry{fd, events, 0};
        // A signal the caller holds back stops the wait, so that it can act on it.
        const int ready =
            core::poll_unless_terminating(&entry, 1, static_cast<int>(std::min<decltype(ms)>(ms, 1'000'000)));
        if (ready > 0) return true;
        // EINTR and a zero return both loop, recomputing the time left, so the deadline alone
        // decides when to give up.
        if (ready < 0 && errno != EINTR) throw ControlTransportError::io(core::os_error_text(errno));
    }
}

}  // namespace

void ControlSession::Impl::read_line(std::size_t limit, Clock::time_point deadline) {
    line.clear();
    // line never exceeds limit bytes, and the newline, when one is found, stays at its end.
    while (line.size() < limit) {
        if (buffer_pos == buffer_len) {
            // MSG_DONTWAIT makes recv return EAGAIN instead of blocking, so all waiting goes
            // through wait_until and its single deadline.
            ssize_t n = ::recv(read_fd, buffer.data(), buffer.size(), MSG_DONTWAIT);
            if (n < 0) {
                int error = errno;
                if (error == EINTR) continue;
                if (error == EAGAIN || error == EWOULDBLOCK) {
                    if (wait_until(read_fd, POLLIN, deadline)) continue;
                    throw ControlTransportError::io("timed out waiting for the coordinator's reply (" +
                                                    core::os_error_text(error) + ")");
                }
                throw ControlTransportError::io(core::os_error_text(error));
            }
            // End of stream stops the read with whatever arrived, possibly nothing, which
            // tcp_request treats as a closed session.
            if (n == 0) break;
            buffer_pos = 0;
            buffer_len = static_cast<std::size_t>(n);
        }
        // take is bounded by the buffered bytes and the room left: with limit 10, 7 bytes in line
        // and 100 buffered, take is 3.
        std::size_t take = std::min(buffer_len - buffer_pos, limit - line.size());
        const char* start = buffer.data() + buffer_pos;
        const void* newline = std::memchr(start, '\n', take);
        if (newline != nullptr) {
            std::size_t length = static_cast<const char*>(newline) - start + 1;
            line.append(start, length);
            // Bytes after the newline stay buffered for the next reply.
            buffer_pos += length;
            break;
        }
        line.append(start, take);
        buffer_pos += take;
    }
}

core::Json ControlSession::Impl::tcp_request(const std::string& frame, bool drop) {
    // Each frame ends with a newline, the delimiter read_line looks for.
    std::string wire = frame;
    wire.push_back('\n');
    std::size_t sent = 0;
    // The write deadline is fixed before the loop; the read gets its own deadline only after the
    // whole frame is sent.
    const Clock::time_point write_deadline = deadline_after(read_write_timeout);
    while (sent < wire.size()) {
        // MSG_NOSIGNAL turns a closed peer into EPIPE instead of SIGPIPE.
        ssize_t n = ::send(write_fd, wire.data() + sent, wire.size() - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n < 0) {
            int error = errno;
            if (error == EINTR) continue;
            if (error == EAGAIN || error == EWOULDBLOCK) {
                if (wait_until(write_fd, POLLOUT, write_deadline)) continue;
                throw ControlTransportError::io("timed out writing the request (" + core::os_error_text(error) + ")");
            }
            throw ControlTransportError::io(core::os_error_text(error));
        }
        sent += static_cast<std::size_t>(n);
    }
    // The lost reply is simulated only after the request is fully sent, so the coordinator still
    // receives it.
    if (drop) throw ControlTransportError::closed();
    // Reading up to one byte past the limit is how a reply that is too long is told from one that
    // fits exactly.
    read_line(kMaxFrameBytes + 1, deadline_after(read_write_timeout));
    // No bytes at all means the peer closed before replying.
    if (line.empty()) throw ControlTransportError::closed();
    if (line.size() > kMaxFrameBytes) throw ControlTransportError::frame_too_large();
    try {
        return core::parse_json(line);
    } catch (const core::JsonError& e) {
        throw ControlTransportError::json(e);
    }
}

core::Json ControlSession::Impl::http_request(const std::string& frame, bool drop) {
    // Per-request state is reset first because the same handle and Impl serve every request.
    body.clear();
    body_too_large = false;
    discard_reply = drop;
    reason_phrase.clear();
    refused_socket = false;
    // libcurl writes its detailed message here; the option is cleared after perform so the handle
    // never keeps a pointer into this stack frame.
    char error_buffer[CURL_ERROR_SIZE] = {0};

    const CurlLibrary& lib = curl_library();
    lib.easy_setopt(curl, CURLOPT_URL, url.c_str());
    lib.easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    lib.easy_setopt(curl, CURLOPT_POST, 1L);
    lib.easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(frame.size()));
    // libcurl does not copy POSTFIELDS; frame stays alive until perform returns.
    lib.easy_setopt(curl, CURLOPT_POSTFIELDS, frame.data());
    lib.easy_setopt(curl, CURLOPT_ERRORBUFFER, error_buffer);
    CURLcode code = lib.easy_perform(curl);
    lib.easy_setopt(curl, CURLOPT_ERRORBUFFER, nullptr);
    // An abort by stop_when_signalled becomes TerminationPending so the caller can act on the
    // held-back signal.
    if (code == CURLE_ABORTED_BY_CALLBACK) throw core::TerminationPending();

    long status = 0;
    lib.easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    // A write error caused by write_body refusing bytes is expected and not treated as a transport
    // failure.
    bool stopped_by_us = code == CURLE_WRITE_ERROR && (body_too_large || discard_reply);
    if (code != CURLE_OK && !stopped_by_us) {
        // With FAILONERROR, statuses of 400 and above end up here and are reported with the URL
        // and status.
        if (code == CURLE_HTTP_RETURNED_ERROR) {
            throw ControlTransportError::http(url + ": status code " + std::to_string(status));
        }
        long os_errno = 0;
        lib.easy_getinfo(curl, CURLINFO_OS_ERRNO, &os_errno);
        std::string description = describe_http_client_failure(code, os_errno, error_buffer);
        if (refused_socket) description += " (refused to connect to an address that is not loopback)";
        throw ControlTransportError::http(description);
    }
    // drop is checked after perform so the request reaches the coordinator before its reply is
    // discarded.
    if (drop) throw ControlTransportError::closed();
    // Any other status, including other 2xx and 3xx since redirects are not followed, is an error.
    if (status != 200) {
        throw ControlTransportError::http("coordinator returned HTTP " + std::to_string(status) + " " + reason_phrase);
    }
    // A body over the limit is reported only once the status is known to be 200.
    if (body_too_large) throw ControlTransportError::frame_too_large();
    try {
        return core::parse_json(body);
    } catch (const core::JsonError& e) {
        throw ControlTransportError::json(e);
    }
}

ControlSession::ControlSession(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
ControlSession::ControlSession(ControlSession&&) noexcept = default;
ControlSession& ControlSession::operator=(ControlSession&&) noexcept = default;
ControlSession::~ControlSession() = default;

ControlSession ControlSession::connect(std::string_view endpoint) {
    return connect_with_timeouts(endpoint, kDefaultConnectTimeout, kDefaultReadWriteTimeout);
}

ControlSession ControlSession::connect_to_api_path(std::string_view endpoint, std::string_view api_path) {
    return connect_to_api_path_with_timeouts(endpoint, api_path, kDefaultConnectTimeout, kDefaultReadWriteTimeout);
}

ControlSession ControlSession::connect_to_api_path_with_timeouts(std::string_view endpoint, std::string_view api_path,
                                                                 Duration connect_timeout,
                                                                 Duration read_write_timeout) {
    ControlSession session = connect_with_timeouts(endpoint, connect_timeout, read_write_timeout);
    // Only the HTTP form has a URL; a TCP session ignores api_path.
    if (!session.impl_->tcp) session.impl_->url = endpoint_api_url(endpoint, api_path);
    return session;
}

namespace {

// The HTTP form: a libcurl handle set up for the control URL; nothing is contacted yet.
void open_http(ControlSession::Impl& impl, std::string_view trimmed, Duration connect_timeout,
               Duration read_write_timeout) {
    // The URL and the loopback check come before libcurl is loaded, so a rejected endpoint fails
    // without loading it.
    impl.url = endpoint_api_url(trimmed, kControlPath);
    // HTTPS skips the loopback check; plain HTTP must pass it.
    if (trimmed.starts_with("http://")) {
        LoopbackCheck check = check_loopback(trimmed);
        if (!check.loopback) throw ControlTransportError::insecure_remote(std::string(trimmed));
        impl.loopback_only = true;
        impl.pinned = std::move(check.pinned);
    }
    const CurlLibrary& lib = curl_library();
    impl.curl = lib.easy_init();
    if (impl.curl == nullptr) throw ControlTransportError::http("failed to initialise the HTTP client");
    impl.connect_ms = to_millis(connect_timeout);
    // libcurl has no per-read time-out: bound the whole exchange by the connect time-out
    // plus one read/write time-out for sending and one for receiving.
    impl.total_ms = impl.connect_ms + 2 * to_millis(read_write_timeout);
    // An empty Expect header keeps libcurl from sending Expect: 100-continue and waiting for it on
    // larger bodies.
    impl.headers = lib.slist_append(impl.headers, "Content-Type: application/json");
    impl.headers = lib.slist_append(impl.headers, "Accept: application/json");
    impl.headers = lib.slist_append(impl.headers, "Expect:");
    CURL* c = impl.curl;
    // Keeps libcurl from raising or catching signals for its time-outs.
    lib.easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    lib.easy_setopt(c, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
    // Only http and https are allowed and redirects are never followed, so a reply cannot move the
    // request elsewhere.
    lib.easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
    lib.easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
    lib.easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
    lib.easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
    lib.easy_setopt(c, CURLOPT_FAILONERROR, 1L);
    // libcurl reads 0 as no limit, so 1 ms is the floor.
    lib.easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, impl.connect_ms > 0 ? impl.connect_ms : 1L);
    lib.easy_setopt(c, CURLOPT_TIMEOUT_MS, impl.total_ms > 0 ? impl.total_ms : 1L);
    lib.easy_setopt(c, CURLOPT_WRITEFUNCTION, write_body);
    lib.easy_setopt(c, CURLOPT_WRITEDATA, &impl);
    lib.easy_setopt(c, CURLOPT_HEADERFUNCTION, read_header);
    lib.easy_setopt(c, CURLOPT_HEADERDATA, &impl);
    lib.easy_setopt(c, CURLOPT_XFERINFOFUNCTION, stop_when_signalled);
    // Progress callbacks are off by default; turning them on lets stop_when_signalled run during
    // the transfer.
    lib.easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
    Authority parts = split_authority(trimmed);
    if (!has_user_information(parts) && loopback_without_lookup(parts)) {
        // A proxy cannot reach this machine's loopback coordinator.
        lib.easy_setopt(c, CURLOPT_NOPROXY, "*");
    }
    if (impl.loopback_only) {
        // Plain HTTP carries the session secret in the clear: no proxy, and no socket to
        // any address but the ones the loopback check accepted.
        lib.easy_setopt(c, CURLOPT_NOPROXY, "*");
        lib.easy_setopt(c, CURLOPT_OPENSOCKETFUNCTION, open_checked_socket);
        lib.easy_setopt(c, CURLOPT_OPENSOCKETDATA, &impl);
        if (!impl.pinned.empty()) {
            std::string entry(parts.authority);
            for (std::size_t i = 0; i < impl.pinned.size(); ++i) {
                entry += (i == 0 ? ":" : ",") + address_text(impl.pinned[i].address);
            }
            // The list must outlive its use by the handle, so pins lives in Impl and is freed by
            // the destructor.
            impl.pins = lib.slist_append(impl.pins, entry.c_str());
            lib.easy_setopt(c, CURLOPT_RESOLVE, impl.pins);
        }
    }
}

// The TCP form: a connected loopback socket with its time-outs and a duplicate to read from.
void open_tcp(ControlSession::Impl& impl, std::string_view trimmed, Duration read_write_timeout) {
    std::string_view address = tcp_address(trimmed);
    // The loopback rule is applied to the address with the TCP prefix removed.
    LoopbackCheck check = check_loopback(address);
    if (!check.loopback) throw ControlTransportError::insecure_remote(std::string(trimmed));
    std::vector<ResolvedAddress> targets = std::move(check.pinned);
    // localhost and literals pass the check without resolving, so they are resolved here;
    // localhost may give several addresses.
    if (targets.empty()) {
        ResolveResult resolved = resolve_socket_address(address);
        if (!resolved.error.empty()) throw ControlTransportError::io(resolved.error);
        targets = std::move(resolved.addresses);
    }
    if (targets.empty()) throw ControlTransportError::io("could not resolve to any addresses");
    impl.tcp = true;
    std::string last_error;
    // Targets are tried in order; the first successful connect wins and only the last error is
    // kept for the failure message.
    for (const auto& target : targets) {
        int fd = ::socket(target.address.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0) {
            last_error = core::os_error_text(errno);
            continue;
        }
        if (::connect(fd, reinterpret_cast<const sockaddr*>(&target.address), target.length) == 0) {
            impl.write_fd = fd;
            break;
        }
        last_error = core::os_error_text(errno);
        ::close(fd);
    }
    if (impl.write_fd < 0) throw ControlTransportError::io(last_error);
    // A zero timeval would turn the socket time-outs off, so a duration that is not positive is
    // refused.
    if (read_write_timeout.count() <= 0) throw ControlTransportError::io("cannot set a 0 duration timeout");
    impl.read_write_timeout = read_write_timeout;
    timeval tv = to_timeval(read_write_timeout);
    // The options belong to the socket, so read_fd, a duplicate, has the same time-outs.
    if (setsockopt(impl.write_fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv) != 0 ||
        setsockopt(impl.write_fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv) != 0) {
        throw ControlTransportError::io(core::os_error_text(errno));
    }
    // The duplicate also gets close-on-exec, giving reads their own descriptor.
    impl.read_fd = ::fcntl(impl.write_fd, F_DUPFD_CLOEXEC, 0);
    if (impl.read_fd < 0) throw ControlTransportError::io(core::os_error_text(errno));
}

}  // namespace

ControlSession ControlSession::connect_with_timeouts(std::string_view endpoint, Duration connect_timeout,
                                                     Duration read_write_timeout) {
    std::string_view trimmed = core::trim_unicode_space(endpoint);
    auto impl = std::make_unique<Impl>();
    if (is_http_form(trimmed))
        open_http(*impl, trimmed, connect_timeout, read_write_timeout);
    else
        open_tcp(*impl, trimmed, read_write_timeout);
    return ControlSession(std::move(impl));
}

core::Json ControlSession::request(const core::Json& request) {
    // A pending termination stops the request before anything is sent.
    if (core::termination_pending() != 0) throw core::TerminationPending();
    std::string frame = core::to_compact_json(request);
    // The limit is checked on the serialised frame, so a request that is too long never reaches
    // either transport.
    if (frame.size() > kMaxFrameBytes) throw ControlTransportError::frame_too_large();
    bool drop = should_inject_response_loss(request);
    core::Json reply = impl_->tcp ? impl_->tcp_request(frame, drop) : impl_->http_request(frame, drop);
    // Reached only when a reply came back; any throw above leaves the count unchanged.
    ++impl_->completed;
    return reply;
}

std::uint64_t ControlSession::completed_requests() const { return impl_->completed; }
bool ControlSession::is_tcp() const { return impl_->tcp; }
const std::string& ControlSession::url() const { return impl_->url; }

}  // namespace brindlemoor::control

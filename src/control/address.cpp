/*
 * Reads an authority such as host:port or [v6]:port into host and port text, builds the socket
 * address directly when the host is an IP literal, and otherwise looks the name up through
 * g_resolver or getaddrinfo. ScopedResolver swaps g_resolver for the life of a value and puts the
 * previous one back on destruction. The remaining helpers compare, classify and print
 * sockaddr_storage values by family.
 */
#include "control/address.hpp"

#include <cerrno>
#include <cstring>
#include <utility>

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>

#include "core/files.hpp"

namespace brindlemoor::control {

namespace {

// The client is single-threaded: the test seam is a plain value.
Resolver g_resolver;  // empty: the system resolver

ResolveResult resolve_name(const std::string& host, const std::string& port) {
    // An empty std::function means no resolver is installed, so the system resolver is used
    // instead of calling it.
    return g_resolver ? g_resolver(host, port) : system_resolve(host, port);
}

}  // namespace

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
    // Ports are compared in network order on both sides, so no conversion is needed; families
    // other than IPv4 and IPv6 never match.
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
    // IPv4 is tried first; a bracketed host such as [::1] parses as neither, so the bare literal
    // must be passed.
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
    // Any family other than AF_INET is printed as IPv6, in brackets.
    inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6&>(address).sin6_addr, buffer, sizeof buffer);
    return std::string("[") + buffer + "]";
}

SocketAddressText parse_socket_address(std::string_view authority) {
    SocketAddressText text;
    // [::1]:8080 gives host ::1 and port 8080; [box]:80 keeps its brackets as [box], so
    // literal_address rejects it and the name lookup receives the bracketed text.
    if (authority.starts_with("[")) {
        auto close = authority.find("]:");
        if (close != std::string_view::npos) {
            text.host = std::string(authority.substr(1, close - 1));
            text.port = std::string(authority.substr(close + 2));
            if (text.host.find(':') == std::string::npos) text.host = "[" + text.host + "]";  // not an IPv6 literal
        }
    }
    // Without brackets, or with no ']:', the last colon splits: host:80 gives host and 80, while
    // an unbracketed ::1 splits into : and 1.
    if (text.host.empty() && text.port.empty()) {
        auto colon = authority.rfind(':');
        if (colon == std::string_view::npos) {
            text.error = "invalid socket address " + std::string(authority) + ": missing port";
            return text;
        }
        text.host = std::string(authority.substr(0, colon));
        text.port = std::string(authority.substr(colon + 1));
    }
    // Five digits at most keeps stoul from overflowing; 70000 passes that test but fails the 65535
    // bound.
    const bool numeric =
        !text.port.empty() && text.port.size() <= 5 && text.port.find_first_not_of("0123456789") == std::string::npos;
    if (!numeric || std::stoul(text.port) > 65535) {
        text.error = "invalid socket address " + std::string(authority) + ": invalid port value";
        return text;
    }
    // literal stays empty for a name, which leaves the lookup to resolve_socket_address.
    text.literal = literal_address(text.host, static_cast<std::uint16_t>(std::stoul(text.port)));
    return text;
}

ResolveResult resolve_socket_address(std::string_view authority) {
    SocketAddressText text = parse_socket_address(authority);
    ResolveResult result;
    if (!text.error.empty()) {
        result.error = std::move(text.error);
        return result;
    }
    if (text.literal) {
        result.addresses.push_back(*text.literal);
        return result;
    }
    result = resolve_name(text.host, text.port);
    if (!result.error.empty()) {
        // Only a failed lookup gets this prefix; an empty list with no error is returned as
        // success.
        result.error = "failed to look up " + std::string(authority) + ": dns name resolution failed: " + result.error;
    }
    return result;
}

ResolveResult system_resolve(const std::string& host, const std::string& port) {
    ResolveResult result;
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    // AI_NUMERICSERV requires the port to be numeric text, so no service database is consulted.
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
    freeaddrinfo(list);
    return result;
}

// previous_ is taken by exchange and restored by the destructor, so nested scopes give back each
// earlier resolver as long as they end in reverse order.
ScopedResolver::ScopedResolver(Resolver resolver) { previous_ = std::exchange(g_resolver, std::move(resolver)); }
ScopedResolver::~ScopedResolver() { g_resolver = std::move(previous_); }

}  // namespace brindlemoor::control

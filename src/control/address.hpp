#pragma once
// Socket addresses and name resolution: the resolver every lookup goes through (replaceable,
// so that tests never send a lookup off the machine), an authority read as socket addresses,
// and the few address tests the loopback rule and the sessions share.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <sys/socket.h>

namespace brindlemoor::control {

// Name resolution, replaceable so that tests never send a lookup off the machine.
struct ResolvedAddress {
    sockaddr_storage address{};
    socklen_t length = 0;
};
struct ResolveResult {
    std::vector<ResolvedAddress> addresses;
    std::string error;  // empty on success
};
using Resolver = std::function<ResolveResult(const std::string& host, const std::string& port)>;

// The system resolver (getaddrinfo, numeric port).
ResolveResult system_resolve(const std::string& host, const std::string& port);

// Installs a resolver for the lifetime of the value (tests only); the previous one comes back after.
class ScopedResolver {
public:
    explicit ScopedResolver(Resolver resolver);
    ~ScopedResolver();
    ScopedResolver(const ScopedResolver&) = delete;
    ScopedResolver& operator=(const ScopedResolver&) = delete;

private:
    Resolver previous_;
};

// An authority read as the text of a socket address, without a lookup: its host and numeric
// port, and the address itself when the host is a literal one. The error says why it is none.
struct SocketAddressText {
    std::string host;
    std::string port;
    std::optional<ResolvedAddress> literal;
    std::string error;  // empty when it reads as a socket address
};
SocketAddressText parse_socket_address(std::string_view authority);

// An authority read as a socket address: a literal address with a port, or a host name and a
// numeric port looked up by name (through the installed resolver). The error text says what
// failed.
ResolveResult resolve_socket_address(std::string_view authority);

// A literal IPv4 or IPv6 address (no brackets) with the port; nothing for any other text.
std::optional<ResolvedAddress> literal_address(const std::string& host, std::uint16_t port);

// IPv4 127.0.0.0/8 or IPv6 ::1.
bool is_loopback_address(const sockaddr_storage& address);

// The same family, address and port.
bool same_address(const sockaddr_storage& a, const sockaddr_storage& b);

// The address alone as an HTTP client's resolve entry writes it: "127.0.0.1", "[::1]".
std::string address_text(const sockaddr_storage& address);

}  // namespace brindlemoor::control

/*
 * Decides whether an endpoint names this machine, by its authority text first and by a name lookup
 * only when the text cannot decide. split_authority feeds both paths. check_loopback tries
 * check_loopback_on_its_face and otherwise resolves the authority, accepting the name only when
 * every address is loopback and pinning those addresses. endpoint_is_loopback keeps only the yes
 * or no.
 */
#include "control/loopback.hpp"

#include <string>
#include <utility>

#include "control/endpoint.hpp"
#include "core/text.hpp"

namespace brindlemoor::control {

Authority split_authority(std::string_view endpoint) {
    std::string_view rest = core::trim_unicode_space(endpoint);
    // At most one prefix is removed; an endpoint with none keeps its whole text up to the first
    // "/".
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
        // "[::1]:8080" gives host "::1"; with no closing bracket the whole authority, bracket
        // included, is the host.
        result.host = close == std::string_view::npos ? result.authority : result.authority.substr(1, close - 1);
    } else {
        // The last colon splits off the port, so "localhost:8080" gives "localhost"; with no colon
        // the whole authority is the host.
        auto colon = result.authority.rfind(':');
        result.host = colon == std::string_view::npos ? result.authority : result.authority.substr(0, colon);
    }
    return result;
}

bool has_user_information(const Authority& parts) { return parts.authority.find('@') != std::string_view::npos; }

bool loopback_without_lookup(const Authority& parts) {
    std::string host(parts.host);
    if (core::ascii_lowercase(host) == "localhost") return true;
    auto literal = literal_address(host, 0);
    return literal && is_loopback_address(literal->address);
}

std::optional<LoopbackCheck> check_loopback_on_its_face(std::string_view endpoint) {
    LoopbackCheck check;
    Authority parts = split_authority(endpoint);
    // User information hides the real host from this rule; such an endpoint is never loopback.
    if (has_user_information(parts)) return check;
    if (loopback_without_lookup(parts)) {
        check.loopback = true;
        return check;
    }
    SocketAddressText address = parse_socket_address(parts.authority);
    // Without a usable port no lookup can succeed, and an empty host names nothing to look up.
    if (!address.error.empty() || address.host.empty()) return check;
    // A host name with a usable port: only a lookup can decide.
    if (!address.literal) return std::nullopt;
    if (is_loopback_address(address.literal->address)) {
        check.loopback = true;
        // The literal itself is pinned, so connections go only to that address.
        check.pinned.push_back(*address.literal);
    }
    return check;
}

LoopbackCheck check_loopback(std::string_view endpoint) {
    if (std::optional<LoopbackCheck> plain = check_loopback_on_its_face(endpoint)) return std::move(*plain);
    LoopbackCheck check;
    ResolveResult resolved = resolve_socket_address(split_authority(endpoint).authority);
    // A failed lookup, or one with no addresses, leaves the endpoint not loopback.
    if (!resolved.error.empty() || resolved.addresses.empty()) return check;
    for (const auto& address : resolved.addresses) {
        // A single non-loopback address rejects the whole name and pins nothing.
        if (!is_loopback_address(address.address)) return check;
    }
    check.loopback = true;
    check.pinned = std::move(resolved.addresses);
    return check;
}

bool endpoint_is_loopback(std::string_view endpoint) { return check_loopback(endpoint).loopback; }

}  // namespace brindlemoor::control

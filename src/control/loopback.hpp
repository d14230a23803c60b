#pragma once
// The loopback rule: which endpoints name this machine, and so may be reached over plain HTTP
// or raw TCP. The host is read from the endpoint's text; a name other than "localhost" counts
// only when every address it resolves to is a loopback address.

#include <optional>
#include <string_view>
#include <vector>

#include "control/address.hpp"

namespace brindlemoor::control {

// Whether the endpoint's host is loopback. May block on a name lookup. Never fails.
bool endpoint_is_loopback(std::string_view endpoint);

// The host part of an endpoint's authority, by the loopback rule.
struct Authority {
    std::string_view authority;
    std::string_view host;
};

// The authority (up to the first "/", after one scheme or the TCP prefix) and its host.
Authority split_authority(std::string_view endpoint);

// User information hides the real host from the rule.
bool has_user_information(const Authority& parts);

// Loopback by the host text alone: "localhost" or a loopback address literal.
bool loopback_without_lookup(const Authority& parts);

// The loopback decision, with the addresses that passed it when a name had to be resolved:
// those are the only addresses a connection may then go to.
struct LoopbackCheck {
    bool loopback = false;
    std::vector<ResolvedAddress> pinned;
};

// The decision as far as the endpoint's text alone makes it, without a lookup: nothing when only
// a lookup of the host name can decide.
std::optional<LoopbackCheck> check_loopback_on_its_face(std::string_view endpoint);

// The decision, looking the host name up when the text alone does not decide. May block.
LoopbackCheck check_loopback(std::string_view endpoint);

}  // namespace brindlemoor::control

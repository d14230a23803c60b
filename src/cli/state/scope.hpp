#pragma once
// The scope a command acts in: the options most commands share, their defaults, the hosted
// coordinator, and how two coordinator endpoints are told to be the same one.

#include <optional>
#include <string>
#include <string_view>

namespace brindlemoor::cli::state {

// The scope options most commands share. A tenant, project or user equal to its default
// counts as not given wherever a command resolves its scope from the link or the session.
struct CliScopeArgs {
    std::optional<std::string> coordinator;
    std::string tenant;
    std::string project;
    std::string user;
    bool json = false;
};

inline constexpr std::string_view kDefaultTenant = "tenant";
inline constexpr std::string_view kDefaultProject = "project";
inline constexpr std::string_view kDefaultUser = "user";

// The coordinator service that hosts accounts: the default of `login --coordinator`.
inline constexpr std::string_view kHostedCoordinatorEndpoint = "https://coordinator.brindlemoor.dev";

// The endpoint's identity, or none when it has none.
std::optional<std::string> endpoint_identity_or_none(std::string_view endpoint);

}  // namespace brindlemoor::cli::state

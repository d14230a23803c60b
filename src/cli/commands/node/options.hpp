#pragma once
// The options records of `node attach|enroll|list|status|revoke`.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "cli/state/scope.hpp"

namespace brindlemoor::cli::commands::node {

// `node attach` takes no stored session or link, hence its own scope options.
struct AttachArgs {
    std::optional<std::string> coordinator;
    std::string tenant;
    std::string project;
    std::optional<std::string> node;
    std::vector<std::string> caps;
    std::optional<std::string> enrollment_grant;
    std::optional<std::string> public_key;
    bool json = false;
};

struct NodeEnrollArgs {
    state::CliScopeArgs scope;
    std::uint64_t ttl_seconds = 0;
};

struct NodeListArgs {
    state::CliScopeArgs scope;
};

struct NodeStatusArgs {
    state::CliScopeArgs scope;
    std::optional<std::string> node;
};

// Also the record of `admin revoke-node`.
struct NodeRevokeArgs {
    state::CliScopeArgs scope;
    std::string node;
    bool yes = false;
};

}  // namespace brindlemoor::cli::commands::node

#pragma once
// The options record of `agent enroll`.

#include <string>

namespace brindlemoor::cli::commands::agent {

struct AgentEnrollArgs {
    bool json = false;
    std::string public_key;
};

}  // namespace brindlemoor::cli::commands::agent

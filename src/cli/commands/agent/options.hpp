#pragma once
// The options record of `agent enroll`.

#include <string>
#include <variant>

namespace brindlemoor::cli::commands::agent {

struct AgentEnrollArgs {
    bool json = false;
    std::string public_key;
};

using AgentCommands = std::variant<AgentEnrollArgs>;

}  // namespace brindlemoor::cli::commands::agent

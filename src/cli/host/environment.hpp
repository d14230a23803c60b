#pragma once
// What the client reads of its environment: the names of every variable it reads, each named
// here once, and the three ways of reading one (present at all, the bytes as set, valid UTF-8
// text); beside them, paths shown to a person. The transport's test switch is its own.

#include <filesystem>
#include <optional>
#include <string>

namespace brindlemoor::cli::host {

// The human credential: its presence makes a human session, its value is the session secret.
inline constexpr const char* kTokenVariable = "BRINDLEMOOR_TOKEN";
inline constexpr const char* kTokenExpiresAtVariable = "BRINDLEMOOR_TOKEN_EXPIRES_AT";
// The agent credential.
inline constexpr const char* kAgentPrivateKeyVariable = "BRINDLEMOOR_AGENT_PRIVATE_KEY";
inline constexpr const char* kAgentPublicKeyVariable = "BRINDLEMOOR_AGENT_PUBLIC_KEY";
inline constexpr const char* kAgentIdVariable = "BRINDLEMOOR_AGENT_ID";
// The admin token, when --admin-token is not given.
inline constexpr const char* kAdminTokenVariable = "BRINDLEMOOR_ADMIN_TOKEN";
// The node id, in this order of preference.
inline constexpr const char* kNodeIdVariable = "BRINDLEMOOR_NODE_ID";
inline constexpr const char* kHostNameVariable = "HOSTNAME";
inline constexpr const char* kComputerNameVariable = "COMPUTERNAME";
inline constexpr const char* kNodePrivateKeyVariable = "BRINDLEMOOR_NODE_PRIVATE_KEY";
// Sign-in.
inline constexpr const char* kBrowserOpenCommandVariable = "BRINDLEMOOR_BROWSER_OPEN_COMMAND";
inline constexpr const char* kBrowserLoginTimeoutVariable = "BRINDLEMOOR_BROWSER_LOGIN_TIMEOUT_SECONDS";
// The local run and the programs started beside the client.
inline constexpr const char* kTaskJoinTimeoutVariable = "BRINDLEMOOR_TASK_JOIN_TIMEOUT_SECONDS";
inline constexpr const char* kCoordinatorBinVariable = "BRINDLEMOOR_COORDINATOR_BIN";
inline constexpr const char* kNodeBinVariable = "BRINDLEMOOR_NODE_BIN";
inline constexpr const char* kDapBinVariable = "BRINDLEMOOR_DAP_BIN";

// True when the variable is set, to anything (the empty text included).
bool environment_variable_set(const char* name);

// The value of a set variable, byte for byte, whatever the bytes.
std::optional<std::string> raw_environment_variable(const char* name);

// The value of an environment variable that is set and valid UTF-8; a value of other bytes
// counts as unset. The empty text is a value.
std::optional<std::string> unicode_environment_variable(const char* name);

// A path as text; bytes that are not valid UTF-8 become U+FFFD.
std::string path_display_text(const std::filesystem::path& path);

}  // namespace brindlemoor::cli::host

#pragma once
// The options records of `login`, `logout` and `auth status|connect-self-hosted|logout`.

#include <string>

#include "cli/state/scope.hpp"

namespace brindlemoor::cli::commands::auth {

// `--browser` is accepted and changes nothing: the browser flow is the only one.
struct LoginArgs {
    bool non_interactive = false;
    bool plan = false;
    bool json = false;
    std::string coordinator;
    std::string project;
};

// `logout` and `auth logout`.
struct AuthLogoutArgs {
    bool yes = false;
    state::CliScopeArgs scope;
};

struct AuthStatusArgs {
    state::CliScopeArgs scope;
};

struct ConnectSelfHostedArgs {
    state::CliScopeArgs scope;
    bool session_secret_stdin = false;
};

}  // namespace brindlemoor::cli::commands::auth

/*
 * Each of the three report functions passes only its command's name to cli::not_built.
 * dispatch_key picks the handler from whichever alternative the KeyCommands variant holds, lends
 * it the one stored session, and prints the result with that subcommand's json flag.
 */
#include "cli/commands/key.hpp"

#include <variant>

#include "cli/command_support.hpp"

namespace brindlemoor::cli::commands {

cli::CommandReport key_add_report_with_session(const cli::KeyAddArgs&, const std::optional<cli::StoredCliSession>&) {
    cli::not_built("key add");
}

cli::CommandReport key_list_report_with_session(const cli::CliScopeArgs&, const std::optional<cli::StoredCliSession>&) {
    cli::not_built("key list");
}

cli::CommandReport key_revoke_report_with_session(const cli::KeyRevokeArgs&,
                                                  const std::optional<cli::StoredCliSession>&) {
    cli::not_built("key revoke");
}

void dispatch_key(const cli::KeyCommands& command, const std::optional<cli::StoredCliSession>& session) {
    std::visit(
        cli::overloaded{
            [&](const cli::KeyAddArgs& a) { cli::emit_report(key_add_report_with_session(a, session), a.scope.json); },
            [&](const cli::KeyListArgs& a) {
                // The list handler takes only the scope, since KeyListArgs carries nothing else.
                cli::emit_report(key_list_report_with_session(a.scope, session), a.scope.json);
            },
            [&](const cli::KeyRevokeArgs& a) {
                cli::emit_report(key_revoke_report_with_session(a, session), a.scope.json);
            },
        },
        command);
}

}  // namespace brindlemoor::cli::commands

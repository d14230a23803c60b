/*
 * Classifies and raises failures that quote a coordinator reply: an error-type reply's category
 * comes from its text message, or from its compact JSON when there is none, and never from its
 * other members.
 */
#include "cli/coordinator/error_replies.hpp"

namespace brindlemoor::cli::coordinator {

bool is_error_reply(const core::Json& reply) {
    const std::string* type = core::text_member(reply, "type");
    return type && *type == "error";
}

errors::CliErrorCategory error_reply_category(const core::Json& reply) {
    const std::string* message = core::text_member(reply, "message");
    return errors::classify_cli_error_message(message ? *message : core::to_compact_json(reply));
}

core::MessageText quoted_reply(const core::Json& reply) { return core::quoted_part(core::to_compact_json(reply)); }

void fail_quoting_reply(const core::MessageText& message, const core::Json& reply) {
    // Only a reply typed "error" gets a category here; any other reply falls to a plain error.
    if (is_error_reply(reply)) throw errors::CategorizedError(message, error_reply_category(reply));
    throw core::Error(message);
}

}  // namespace brindlemoor::cli::coordinator

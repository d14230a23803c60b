#pragma once
// A coordinator's reply quoted in a failure message. The reply is the coordinator's text, not the
// client's: it is a quoted part of the message, so no member of it decides the category, and an
// error reply settles the category by its message alone.

#include "cli/errors/classification.hpp"
#include "core/error.hpp"
#include "core/json.hpp"

namespace brindlemoor::cli::coordinator {

// Whether the reply's type is "error".
bool is_error_reply(const core::Json& reply);

// The category of an error reply: that of its message when it is text, else that of the whole
// reply as compact JSON.
errors::CliErrorCategory error_reply_category(const core::Json& reply);

// The reply as compact JSON, as a quoted part of a message.
core::MessageText quoted_reply(const core::Json& reply);

// Fails with `message`, which quotes `reply`: a CategorizedError of the reply's category for an
// error reply, else an error whose category only the message's own words can name.
[[noreturn]] void fail_quoting_reply(const core::MessageText& message, const core::Json& reply);

}  // namespace brindlemoor::cli::coordinator

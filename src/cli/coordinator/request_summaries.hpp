#pragma once
// The summaries of process and task requests drawn from the coordinator's reply. Every function
// is pure: it reads what it is lent, returns a new value and never fails.

#include <string>
#include <string_view>

#include "core/json.hpp"

namespace brindlemoor::cli::coordinator {

// The reply's `message` when it is text, else the fallback.
std::string response_error_message(const core::Json& response, std::string_view fallback);

// The accepted form when the reply's `type` is exactly the expected word, else the refusal
// form with `error` and a `machine_error` classified from it.

// An abort is counted only when the coordinator says "process_aborted"; a refusal keeps the
// forced, non-cooperative nature of the request but claims no released process slot.
core::Json process_abort_request_summary(const core::Json& response, bool requires_confirmation);
core::Json process_cancel_request_summary(const core::Json& response, bool requires_confirmation);
core::Json process_restart_request_summary(const core::Json& response, bool requires_confirmation);
// A task_restart reply whose `accepted` is anything but true (false, missing, null, a number,
// a text, a list) is not a restart: the summary's `accepted` is false, and it also carries
// `error` (the reply's `message`, else a fixed text) and the `machine_error` classified from it.
core::Json task_restart_request_summary(const core::Json& response, bool requires_confirmation);

}  // namespace brindlemoor::cli::coordinator

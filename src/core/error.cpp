/*
 * Builds MessageText values whose quoted spans survive concatenation, and walks failure chains.
 * for_each_link rethrows each exception_ptr to learn its type and follows Error::cause until a
 * non-Error link or a null cause ends the walk. The chain helpers turn that walk into strings, a
 * MessageText with spans, or the collected added lines. The outermost helpers look only at the
 * first link. rethrow_with_context wraps the exception being handled as the cause of a new Error.
 */
#include "core/error.hpp"

#include <cstring>

#include "core/text.hpp"

namespace brindlemoor::core {

namespace {

// `text` without the spans, which are in order and apart.
std::string without_spans(std::string_view text, const std::vector<MessageText::Span>& spans) {
    // Spans must be sorted and apart, or begin - at underflows. For example, "open /tmp/x: denied"
    // with span [5,11) becomes "open : denied".
    std::string out;
    std::size_t at = 0;
    for (const MessageText::Span& span : spans) {
        out.append(text.substr(at, span.begin - at));
        at = span.end;
    }
    out.append(text.substr(at));
    return out;
}

}  // namespace

std::string MessageText::unquoted_text() const { return without_spans(text_, quoted_); }

MessageText& MessageText::operator+=(std::string_view plain) {
    // Plain text adds no span, and appending leaves the existing spans' offsets valid.
    text_.append(plain);
    return *this;
}

MessageText& MessageText::operator+=(const MessageText& other) {
    const std::size_t shift = text_.size();
    text_.append(other.text_);
    // Each span of the appended text moves by the current length. "a" plus a quoted "b" gives the
    // span [1,2), and keeps_lines is carried over.
    for (const Span& span : other.quoted_) quoted_.push_back({span.begin + shift, span.end + shift, span.keeps_lines});
    return *this;
}

MessageText quoted_part(std::string_view path_or_endpoint) {
    MessageText out(std::string{path_or_endpoint});
    // Empty input gets no span, so no zero-length span is ever recorded.
    if (!path_or_endpoint.empty()) out.quoted_.push_back({0, path_or_endpoint.size()});
    return out;
}

MessageText quoted_block(std::string_view program_output) {
    MessageText out(std::string{program_output});
    if (!program_output.empty()) out.quoted_.push_back({0, program_output.size(), true});
    return out;
}

MessageText system_error_part(int error_number) { return quoted_part(std::strerror(error_number)); }

MessageText operator+(MessageText left, std::string_view right) { return left += right; }

MessageText operator+(std::string_view left, const MessageText& right) {
    MessageText out{std::string(left)};
    return out += right;
}

MessageText operator+(MessageText left, const MessageText& right) { return left += right; }

namespace {

// Runs `visit` on each link of the chain, outermost first: the Error of a link, or nullptr
// and the message of one that is none.
template <typename Visit>
void for_each_link(const std::exception_ptr& error, Visit visit) {
    std::exception_ptr next = error;
    while (next) {
        try {
            // Rethrowing is the only way to see an exception_ptr's type. Error is caught first so
            // that derived errors carry the walk on to their cause.
            std::rethrow_exception(next);
        } catch (const Error& e) {
            visit(&e, e.what());
            next = e.cause();
        } catch (const std::exception& e) {
            visit(nullptr, e.what());
            next = nullptr;
        } catch (...) {
            visit(nullptr, "unknown error");
            next = nullptr;
        }
    }
}

void collect(const std::exception_ptr& error, std::vector<std::string>& out) {
    for_each_link(error, [&](const Error*, const char* message) { out.emplace_back(message); });
}

}  // namespace

// what() is the system's text, quoted as a whole. The other constructor keeps its message
// unquoted.
SystemError::SystemError(int error_number) : Error(system_error_part(error_number)), error_number_(error_number) {}
SystemError::SystemError(std::string message, int error_number)
    : Error(std::move(message)), error_number_(error_number) {}

std::vector<std::string> error_chain(const std::exception& error) {
    std::vector<std::string> out;
    // The first message comes from the object itself. Only an Error continues to its cause.
    out.emplace_back(error.what());
    if (const auto* linked = dynamic_cast<const Error*>(&error)) collect(linked->cause(), out);
    return out;
}

std::vector<std::string> error_chain(const std::exception_ptr& error) {
    std::vector<std::string> out;
    // A null pointer yields an empty vector, so outermost_message then returns an empty string.
    collect(error, out);
    return out;
}

std::string error_chain_text(const std::exception& error) { return join(error_chain(error), ": "); }
std::string error_chain_text(const std::exception_ptr& error) { return join(error_chain(error), ": "); }

MessageText error_chain_message_text(const std::exception_ptr& error) {
    MessageText out;
    bool first = true;
    for_each_link(error, [&](const Error* link, const char* message) {
        // The ": " separators and any non-Error message are plain text, so only the links' own
        // spans are quoted.
        if (!first) out += ": ";
        first = false;
        if (link)
            out += link->message_text();
        else
            out += message;
    });
    return out;
}

std::vector<std::string> error_chain_added_lines(const std::exception_ptr& error) {
    std::vector<std::string> out;
    for_each_link(error, [&](const Error* link, const char*) {
        if (link) out.insert(out.end(), link->added_lines().begin(), link->added_lines().end());
    });
    return out;
}

std::string outermost_message(const std::exception_ptr& error) {
    auto chain = error_chain(error);
    return chain.empty() ? std::string() : chain.front();
}

std::string outermost_own_words(const std::exception_ptr& error) {
    if (!error) return {};
    try {
        std::rethrow_exception(error);
    } catch (const Error& e) {
        // Only the first link's own words are kept: its quoted spans are dropped and its cause is
        // not consulted.
        return without_spans(e.what(), e.quoted());
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "unknown error";
    }
}

MessageText outermost_message_text(const std::exception_ptr& error) {
    if (!error) return {};
    try {
        std::rethrow_exception(error);
    } catch (const Error& e) {
        return e.message_text();
    } catch (const std::exception& e) {
        return MessageText(e.what());
    } catch (...) {
        return MessageText("unknown error");
    }
}

// Outside a catch block std::current_exception() is null, so the new link would carry no cause.
void rethrow_with_context(std::string context) { throw Error(std::move(context), std::current_exception()); }

void rethrow_with_context(const MessageText& context) { throw Error(context, std::current_exception()); }

}  // namespace brindlemoor::core

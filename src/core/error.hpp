#pragma once
// Failures travel as exceptions that carry a chain of context messages: the outermost
// message first, each link's what() being its own message only, the cause after it.

#include <cstddef>
#include <exception>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace brindlemoor::core {

// A message and where in it the client put text that is not its own: a path or an endpoint it
// was given, or what another program, the system or a peer said (cargo's standard error, the
// system's text for a failed file step, libcurl's error text, a coordinator's reply). The words
// of such a part are not the failure's: the error classifier passes over them.
class MessageText {
public:
    struct Span {
        std::size_t begin;
        std::size_t end;
        // Another program's own output, whose line feeds are its lines (cargo's messages);
        // every other part is shown on the line it stands in.
        bool keeps_lines = false;
    };

    MessageText() = default;
    explicit MessageText(std::string plain) : text_(std::move(plain)) {}

    const std::string& text() const noexcept { return text_; }
    const std::vector<Span>& quoted() const noexcept { return quoted_; }
    // The text with the quoted parts left out.
    std::string unquoted_text() const;

    MessageText& operator+=(std::string_view plain);
    MessageText& operator+=(const MessageText& other);

private:
    friend MessageText quoted_part(std::string_view path_or_endpoint);
    friend MessageText quoted_block(std::string_view program_output);
    friend class Error;
    MessageText(std::string text, std::vector<Span> quoted) : text_(std::move(text)), quoted_(std::move(quoted)) {}

    std::string text_;
    std::vector<Span> quoted_;
};

// A path's or an endpoint's text, or another program's, as a quoted part.
MessageText quoted_part(std::string_view path_or_endpoint);
// Another program's output that spans lines, as a quoted part that keeps them.
MessageText quoted_block(std::string_view program_output);
// The system's description of an error number ("Permission denied"), as a quoted part: the
// system's words say how a step failed, not what kind of failure it is.
MessageText system_error_part(int error_number);

MessageText operator+(MessageText left, std::string_view right);
MessageText operator+(std::string_view left, const MessageText& right);
MessageText operator+(MessageText left, const MessageText& right);

// One link of a failure chain. Typed errors derive from it so that they can carry a cause too.
class Error : public std::runtime_error {
public:
    explicit Error(std::string message) : std::runtime_error(std::move(message)) {}
    Error(std::string message, std::exception_ptr cause)
        : std::runtime_error(std::move(message)), cause_(std::move(cause)) {}
    explicit Error(const MessageText& message) : std::runtime_error(message.text()), quoted_(message.quoted()) {}
    Error(const MessageText& message, std::exception_ptr cause)
        : std::runtime_error(message.text()), cause_(std::move(cause)), quoted_(message.quoted()) {}

    const std::exception_ptr& cause() const noexcept { return cause_; }
    // Where what() quotes a path or an endpoint.
    const std::vector<MessageText::Span>& quoted() const noexcept { return quoted_; }
    // what() with its quoted parts, for a message that repeats this one.
    MessageText message_text() const { return MessageText(what(), quoted_); }

    // Short lines shown after the error line of a failure, each on its own: what the one-line
    // message buries (a coordinator's reason inside a whole report) and what to do next.
    const std::vector<std::string>& added_lines() const noexcept { return added_lines_; }
    void add_line(std::string line) { added_lines_.push_back(std::move(line)); }

private:
    std::exception_ptr cause_;
    std::vector<MessageText::Span> quoted_;
    std::vector<std::string> added_lines_;
};

// An operating-system failure. what() is the system's text ("No such file or directory"),
// quoted as system_error_part quotes it.
class SystemError : public Error {
public:
    explicit SystemError(int error_number);
    SystemError(std::string message, int error_number);
    int error_number() const noexcept { return error_number_; }

private:
    int error_number_;
};

// The messages of the chain, outermost first. A link that is not a std::exception ends the
// chain with "unknown error".
std::vector<std::string> error_chain(const std::exception& error);
std::vector<std::string> error_chain(const std::exception_ptr& error);

// The whole chain joined by ": ".
std::string error_chain_text(const std::exception& error);
std::string error_chain_text(const std::exception_ptr& error);
// The same with the parts each link quotes.
MessageText error_chain_message_text(const std::exception_ptr& error);
// The added lines of every link, outermost first.
std::vector<std::string> error_chain_added_lines(const std::exception_ptr& error);

// The outermost message of a failure.
std::string outermost_message(const std::exception_ptr& error);
// The outermost message with the paths and endpoints it quotes left out.
std::string outermost_own_words(const std::exception_ptr& error);
// The outermost message with its quoted parts, for a message that repeats it.
MessageText outermost_message_text(const std::exception_ptr& error);

// Throws a new link whose cause is the exception being handled. Only call inside a catch block.
[[noreturn]] void rethrow_with_context(std::string context);
[[noreturn]] void rethrow_with_context(const MessageText& context);

// Runs f; any failure it raises gets `context` as a new outermost link.
template <typename F>
auto with_context(std::string context, F&& f) -> decltype(f()) {
    try {
        return f();
    } catch (...) {
        rethrow_with_context(std::move(context));
    }
}

template <typename F>
auto with_context(const MessageText& context, F&& f) -> decltype(f()) {
    try {
        return f();
    } catch (...) {
        rethrow_with_context(context);
    }
}

}  // namespace brindlemoor::core

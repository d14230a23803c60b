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
// was given, or what another program or a peer said (cargo's standard error, libcurl's error
// text, a coordinator's reply). The words of such a part are not the failure's: the error
// classifier passes over them.
class MessageText {
public:
    struct Span {
        std::size_t begin;
        std::size_t end;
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
    friend class Error;
    MessageText(std::string text, std::vector<Span> quoted) : text_(std::move(text)), quoted_(std::move(quoted)) {}

    std::string text_;
    std::vector<Span> quoted_;
};

// A path's or an endpoint's text, or another program's, as a quoted part.
MessageText quoted_part(std::string_view path_or_endpoint);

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

private:
    std::exception_ptr cause_;
    std::vector<MessageText::Span> quoted_;
};

// An operating-system failure. what() is the system's text ("No such file or directory").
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

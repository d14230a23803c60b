#pragma once
// Failures travel as exceptions that carry a chain of context messages: the outermost
// message first, each link's what() being its own message only, the cause after it.

#include <exception>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace brindlemoor::core {

// One link of a failure chain. Typed errors derive from it so that they can carry a cause too.
class Error : public std::runtime_error {
public:
    explicit Error(std::string message) : std::runtime_error(std::move(message)) {}
    Error(std::string message, std::exception_ptr cause)
        : std::runtime_error(std::move(message)), cause_(std::move(cause)) {}

    const std::exception_ptr& cause() const noexcept { return cause_; }

private:
    std::exception_ptr cause_;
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

// Throws a new link whose cause is the exception being handled. Only call inside a catch block.
[[noreturn]] void rethrow_with_context(std::string context);

// Runs f; any failure it raises gets `context` as a new outermost link.
template <typename F>
auto with_context(std::string context, F&& f) -> decltype(f()) {
    try {
        return f();
    } catch (...) {
        rethrow_with_context(std::move(context));
    }
}

}  // namespace brindlemoor::core

#include "core/error.hpp"

namespace brindlemoor::core {

namespace {

void collect(const std::exception_ptr& error, std::vector<std::string>& out) {
    std::exception_ptr next = error;
    while (next) {
        try {
            std::rethrow_exception(next);
        } catch (const Error& e) {
            out.emplace_back(e.what());
            next = e.cause();
        } catch (const std::exception& e) {
            out.emplace_back(e.what());
            next = nullptr;
        } catch (...) {
            out.emplace_back("unknown error");
            next = nullptr;
        }
    }
}

std::string join(const std::vector<std::string>& parts) {
    std::string text;
    for (size_t i = 0; i < parts.size(); ++i) {
        if (i) text += ": ";
        text += parts[i];
    }
    return text;
}

}  // namespace

std::vector<std::string> error_chain(const std::exception& error) {
    std::vector<std::string> out;
    out.emplace_back(error.what());
    if (const auto* linked = dynamic_cast<const Error*>(&error)) collect(linked->cause(), out);
    return out;
}

std::vector<std::string> error_chain(const std::exception_ptr& error) {
    std::vector<std::string> out;
    collect(error, out);
    return out;
}

std::string error_chain_text(const std::exception& error) { return join(error_chain(error)); }
std::string error_chain_text(const std::exception_ptr& error) { return join(error_chain(error)); }

std::string outermost_message(const std::exception_ptr& error) {
    auto chain = error_chain(error);
    return chain.empty() ? std::string() : chain.front();
}

void rethrow_with_context(std::string context) {
    throw Error(std::move(context), std::current_exception());
}

}  // namespace brindlemoor::core

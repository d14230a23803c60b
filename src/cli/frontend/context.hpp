#pragma once
// What every command group's dispatch shares: the overload set for `std::visit`, the working
// directory, and the stored session that the groups which need one read once, before their subcommand is chosen.

#include <filesystem>
#include <optional>
#include <string>

#include "cli/state/config.hpp"

namespace brindlemoor::cli {

template <typename... F>
struct overloaded : F... {
    using F::operator()...;
};
template <typename... F>
overloaded(F...) -> overloaded<F...>;

// The process's current directory; fails with the system's error text alone.
std::filesystem::path working_directory();

// The stored session of the working directory; none when there is no session file.
std::optional<StoredCliSession> stored_session();

}  // namespace brindlemoor::cli

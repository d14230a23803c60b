#pragma once
// The unique part of names that must not meet another one: request nonces, launch attempts,
// temporary files. Such a name is a prefix and then numbers, each in decimal after a "-"; which
// numbers, and in which order, is each name's own format. Reading the clock and the process id
// is the caller's business.

#include <initializer_list>
#include <string>
#include <string_view>
#include <type_traits>

namespace brindlemoor::core {

// A number of a standard integer type or an unsigned 128-bit one; a negative one keeps its
// minus sign.
class UniqueIdPart {
public:
    UniqueIdPart(unsigned __int128 value) noexcept : magnitude_(value) {}
    template <typename T>
        requires std::is_integral_v<T> UniqueIdPart(T value)
    noexcept {
        if constexpr (std::is_signed_v<T>) {
            negative_ = value < 0;
            const auto wide = static_cast<__int128>(value);
            magnitude_ = static_cast<unsigned __int128>(negative_ ? -wide : wide);
        } else {
            magnitude_ = value;
        }
    }

    // The decimal digits, "0" for zero.
    std::string text() const;

private:
    bool negative_ = false;
    unsigned __int128 magnitude_ = 0;
};

// `prefix`, then "-" and the decimal digits of each part: ("launch", {41, 7}) gives "launch-41-7".
std::string unique_id(std::string_view prefix, std::initializer_list<UniqueIdPart> parts);

}  // namespace brindlemoor::core

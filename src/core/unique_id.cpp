/*
 * Renders each part in decimal with its sign and joins them behind the prefix, each after a
 * hyphen; which parts come, and in what order, is up to the caller.
 */
#include "core/unique_id.hpp"

namespace brindlemoor::core {

std::string UniqueIdPart::text() const {
    if (magnitude_ == 0) return "0";
    std::string digits;
    // Digits come lowest first, so each is inserted at the front: 407 gives 7, then 07, then 407.
    for (unsigned __int128 rest = magnitude_; rest > 0; rest /= 10)
        digits.insert(digits.begin(), static_cast<char>('0' + static_cast<int>(rest % 10)));
    if (negative_) digits.insert(digits.begin(), '-');
    return digits;
}

std::string unique_id(std::string_view prefix, std::initializer_list<UniqueIdPart> parts) {
    std::string id(prefix);
    for (const UniqueIdPart& part : parts) {
        id += '-';
        id += part.text();
    }
    return id;
}

}  // namespace brindlemoor::core

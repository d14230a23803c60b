#pragma once
// Redaction of secret-like values in task output before it reaches a report: the value after
// each marker word ("access_token=", "password:", "bearer ", ...) becomes "[redacted]".

#include <string>
#include <string_view>

namespace brindlemoor::core {

inline constexpr std::string_view kRedactedValue = "[redacted]";

struct RedactedText {
    std::string text;
    bool changed = false;  // at least one value was replaced
};

// The markers are searched one after another, each over the text the earlier ones left, with
// ASCII letters compared case-insensitively. A value runs from the end of its marker up to the
// first Unicode white space, double quote, & ' ) , ; < > ] or backquote, or the end of the
// text. An empty value, or one that already starts with "[redacted]", is left alone; every
// other value is replaced whole. Text without any marker comes back unchanged.
RedactedText redact_secret_like_text(std::string_view text);

}  // namespace brindlemoor::core

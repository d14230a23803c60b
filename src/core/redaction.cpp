#include "core/redaction.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <map>
#include <vector>

#include "core/text.hpp"

namespace brindlemoor::core {

namespace {

// The marker words in search order: a word and the byte that ends it.
struct Marker {
    std::string_view word;
    char terminal;
    std::size_t size() const { return word.size() + 1; }
};

constexpr std::array<Marker, 19> kMarkers{{
    {"access_token", '='}, {"access_token", ':'}, {"refresh_token", '='}, {"refresh_token", ':'}, {"id_token", '='},
    {"id_token", ':'},     {"api_key", '='},      {"api_key", ':'},       {"api-key", '='},       {"api-key", ':'},
    {"token", '='},        {"token", ':'},        {"secret", '='},        {"secret", ':'},        {"password", '='},
    {"password", ':'},     {"passwd", '='},       {"passwd", ':'},        {"bearer", ' '},
}};
constexpr std::uint8_t kAccessToken = 0, kRefreshToken = 2, kIdToken = 4, kApiKeyUnderscore = 6, kApiKeyHyphen = 8,
                       kToken = 10, kSecret = 12, kPassword = 14, kPasswd = 16, kBearer = 18;

// Where each marker starts in the input, per marker, in text order.
using Occurrences = std::array<std::vector<std::size_t>, kMarkers.size()>;

constexpr char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Whether `word` stands, ASCII case folded, right before `end`.
bool word_before(std::string_view text, std::size_t end, std::string_view word) {
    if (end < word.size()) return false;
    const std::size_t from = end - word.size();
    for (std::size_t i = 0; i < word.size(); ++i) {
        if (lower(text[from + i]) != word[i]) return false;
    }
    return true;
}

// The markers that end at `i`, the byte there being '=', ':' or ' '. Only there: every
// marker's last byte occurs in no marker before its end.
void note_markers_ending_at(std::string_view text, std::size_t i, Occurrences& found) {
    auto add = [&](std::uint8_t marker) { found[marker].push_back(i - kMarkers[marker].word.size()); };
    const char c = text[i];
    if (c == ' ') {
        if (word_before(text, i, "bearer")) add(kBearer);
        return;
    }
    const std::uint8_t colon = c == ':' ? 1 : 0;  // each ':' form follows its '=' form
    if (word_before(text, i, "token")) {
        if (word_before(text, i, "access_token"))
            add(kAccessToken + colon);
        else if (word_before(text, i, "refresh_token"))
            add(kRefreshToken + colon);
        else if (word_before(text, i, "id_token"))
            add(kIdToken + colon);
        add(kToken + colon);
        return;
    }
    for (const std::uint8_t marker : {kApiKeyUnderscore, kApiKeyHyphen, kSecret, kPassword, kPasswd}) {
        if (word_before(text, i, kMarkers[marker].word)) {
            add(marker + colon);
            return;
        }
    }
}

bool may_end_marker(std::string_view text, std::size_t i) {
    const char c = text[i];
    return c == '=' || c == ':' || (c == ' ' && i > 0 && lower(text[i - 1]) == 'r');
}

// Word-at-a-time byte tests: 0x80 in each byte of the result where the byte of `w` equals c.
constexpr std::uint64_t kEach = 0x0101010101010101ULL, kLow = 0x7f7f7f7f7f7f7f7fULL;
constexpr std::uint64_t bytes_equal(std::uint64_t w, unsigned char c) {
    const std::uint64_t x = w ^ (kEach * c);
    return ~(((x & kLow) + kLow) | x | kLow);
}

// Every marker occurrence. Eight bytes at a time are tested for a '=', a ':' or an "r "
// pair (the end of "bearer "), and only where one stands are the words before it compared.
Occurrences find_occurrences(std::string_view text) {
    Occurrences found;
    const std::size_t n = text.size();
    std::size_t i = 0;
    if constexpr (std::endian::native == std::endian::little) {
        for (; i < n && i < 8; ++i)
            if (may_end_marker(text, i)) note_markers_ending_at(text, i, found);
        for (; i + 8 <= n; i += 8) {
            std::uint64_t w, before;
            std::memcpy(&w, text.data() + i, 8);
            std::memcpy(&before, text.data() + i - 1, 8);
            std::uint64_t hits = bytes_equal(w, '=') | bytes_equal(w, ':') |
                                 (bytes_equal(w, ' ') & bytes_equal(before | (kEach * 0x20), 'r'));
            for (; hits; hits &= hits - 1)
                note_markers_ending_at(text, i + static_cast<std::size_t>(std::countr_zero(hits)) / 8, found);
        }
    }
    for (; i < n; ++i)
        if (may_end_marker(text, i)) note_markers_ending_at(text, i, found);
    return found;
}

constexpr std::array<bool, 128> kValueEnders = [] {
    std::array<bool, 128> ends{};
    for (const char c : std::string_view(" \t\n\v\f\r\"&'),;<>]`")) ends[static_cast<unsigned char>(c)] = true;
    return ends;
}();

// The end of the value that starts at `from`: the first value-ending character, or the end.
std::size_t value_end(std::string_view text, std::size_t from) {
    for (std::size_t i = from; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c < 0x80 ? kValueEnders[c] : leading_space_length(text.substr(i)) != 0) return i;
    }
    return text.size();
}

// A stretch of the input that the working text shows as "[redacted]" and `brackets` more
// "]": a later marker whose value runs into a replacement replaces it up to its "]".
struct Replaced {
    std::size_t end;
    std::size_t brackets = 0;
};

}  // namespace

// The markers are applied one after another, each over the text the earlier ones left. That
// text is kept as the input plus the stretches replaced so far, so that no pass copies it:
// a replacement never creates a marker (no marker holds a bracket), so the markers of the
// working text are those of the input outside the replaced stretches, and a value reads the
// input up to its end or up to the next replacement's "[redacted".
RedactedText redact_secret_like_text(std::string_view input) {
    const Occurrences occurrences = find_occurrences(input);
    std::map<std::size_t, Replaced> replaced;  // by start in the input
    for (std::size_t marker = 0; marker < kMarkers.size(); ++marker) {
        std::size_t search_from = 0;
        for (const std::size_t start : occurrences[marker]) {
            if (start < search_from) continue;
            // No replacement starts inside a marker, so the first one after `start` starts at
            // the value or later; one before it may cover the marker.
            auto next = replaced.upper_bound(start);
            if (next != replaced.begin() && start < std::prev(next)->second.end) continue;
            const std::size_t begin = start + kMarkers[marker].size();
            if (next != replaced.end() && next->first == begin) {  // "[redacted]" already
                search_from = next->second.end;
                continue;
            }
            const std::size_t limit = next == replaced.end() ? input.size() : next->first;
            const std::size_t end = value_end(input.substr(0, limit), begin);
            if (end == limit && next != replaced.end()) {
                const Replaced merged{next->second.end, next->second.brackets + 1};
                replaced.erase(next);
                replaced.emplace(begin, merged);
                search_from = merged.end;
                continue;
            }
            search_from = end == begin ? begin : end;
            if (end == begin || input.compare(begin, kRedactedValue.size(), kRedactedValue) == 0) continue;
            replaced.emplace_hint(next, begin, Replaced{end});
        }
    }

    RedactedText result{std::string(), !replaced.empty()};
    if (replaced.empty()) {
        result.text.assign(input);
        return result;
    }
    result.text.reserve(input.size() + replaced.size() * kRedactedValue.size());
    std::size_t copied = 0;
    for (const auto& [begin, stretch] : replaced) {
        result.text.append(input, copied, begin - copied);
        result.text.append(kRedactedValue);
        result.text.append(stretch.brackets, ']');
        copied = stretch.end;
    }
    result.text.append(input, copied);
    return result;
}

}  // namespace brindlemoor::core

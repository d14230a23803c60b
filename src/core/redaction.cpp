#include "core/redaction.hpp"

#include <array>
#include <cstdint>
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
    {"access_token", '='}, {"access_token", ':'}, {"refresh_token", '='}, {"refresh_token", ':'},
    {"id_token", '='},     {"id_token", ':'},     {"api_key", '='},       {"api_key", ':'},
    {"api-key", '='},      {"api-key", ':'},      {"token", '='},         {"token", ':'},
    {"secret", '='},       {"secret", ':'},       {"password", '='},      {"password", ':'},
    {"passwd", '='},       {"passwd", ':'},       {"bearer", ' '},
}};
constexpr std::uint8_t kAccessToken = 0, kRefreshToken = 2, kIdToken = 4, kApiKeyUnderscore = 6, kApiKeyHyphen = 8,
                       kToken = 10, kSecret = 12, kPassword = 14, kPasswd = 16, kBearer = 18;

// One place in the text where a marker stands.
struct Occurrence {
    std::size_t start;
    std::uint8_t marker;
};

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

// Every marker occurrence, in text order. A marker's terminal byte occurs in no marker but as
// its last byte, so occurrences never overlap except where one word ends another ("token="
// inside "access_token="), and then the longer one starts first.
std::vector<Occurrence> find_occurrences(std::string_view text) {
    std::vector<Occurrence> found;
    auto add = [&](std::size_t terminal_at, std::uint8_t marker) {
        found.push_back({terminal_at - kMarkers[marker].word.size(), marker});
    };
    const std::size_t n = text.size();
    for (std::size_t i = 0; i < n; ++i) {
        const char c = text[i];
        if (c == ' ') {
            if (i >= 6 && lower(text[i - 1]) == 'r' && word_before(text, i, "bearer")) add(i, kBearer);
            continue;
        }
        if (c != '=' && c != ':') continue;
        const std::uint8_t second = c == ':' ? 1 : 0;  // the ':' form follows the '=' form
        if (word_before(text, i, "token")) {
            if (word_before(text, i, "access_token")) add(i, kAccessToken + second);
            else if (word_before(text, i, "refresh_token")) add(i, kRefreshToken + second);
            else if (word_before(text, i, "id_token")) add(i, kIdToken + second);
            add(i, kToken + second);
            continue;
        }
        for (const std::uint8_t marker : {kApiKeyUnderscore, kApiKeyHyphen, kSecret, kPassword, kPasswd}) {
            if (word_before(text, i, kMarkers[marker].word)) {
                add(i, marker + second);
                break;
            }
        }
    }
    return found;
}

constexpr std::array<bool, 128> kValueEnders = [] {
    std::array<bool, 128> ends{};
    for (const char c : std::string_view(" \t\n\v\f\r\"&')),;<>]`")) ends[static_cast<unsigned char>(c)] = true;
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

}  // namespace

// Each marker is one pass over the text the earlier passes left. Instead of searching that
// text again, a pass walks the occurrences found once in the input: a replacement never
// creates a marker (neither bracket occurs in one), so the occurrences of the current text are
// those of the input minus the ones inside replaced values, shifted by the replacements.
RedactedText redact_secret_like_text(std::string_view input) {
    std::vector<Occurrence> occurrences = find_occurrences(input);
    RedactedText result{std::string(input), false};
    if (occurrences.empty()) return result;

    std::array<std::size_t, kMarkers.size()> remaining{};
    for (const auto& o : occurrences) ++remaining[o.marker];

    std::string& text = result.text;
    std::string next_text;
    std::vector<Occurrence> kept;
    for (std::uint8_t marker = 0; marker < kMarkers.size(); ++marker) {
        if (remaining[marker] == 0) continue;
        next_text.clear();
        kept.clear();
        bool edited = false;
        std::size_t copied = 0;         // text[0, copied) is already in next_text, edited
        std::size_t search_from = 0;    // where the marker is looked for next
        std::size_t dropped_until = 0;  // occurrences starting before this lay in a replaced value
        for (const Occurrence& o : occurrences) {
            if (o.start < dropped_until) {
                --remaining[o.marker];
                continue;
            }
            const std::size_t moved = edited ? next_text.size() + (o.start - copied) : o.start;
            kept.push_back({moved, o.marker});
            if (o.marker != marker || o.start < search_from) continue;
            const std::size_t begin = o.start + kMarkers[marker].size();
            const std::size_t end = value_end(text, begin);
            if (end == begin) {
                search_from = begin;
                continue;
            }
            search_from = end;
            if (text.compare(begin, kRedactedValue.size(), kRedactedValue) == 0) continue;
            if (!edited) next_text.reserve(text.size());
            next_text.append(text, copied, begin - copied);
            next_text.append(kRedactedValue);
            copied = end;
            dropped_until = end;
            edited = true;
        }
        if (edited) {
            next_text.append(text, copied);
            text.swap(next_text);
            result.changed = true;
        }
        occurrences.swap(kept);
    }
    return result;
}

}  // namespace brindlemoor::core

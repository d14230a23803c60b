/*
 * Reads descriptor records out of a module's custom sections and builds the environments section a
 * build appends. descriptor_records walks every custom section with the requested name, splits
 * each payload at NUL and newline bytes, parses each non-empty piece as JSON and orders the
 * records by their text name. environments_section writes the environments as compact JSON with
 * members in declared order and wraps them as one custom section.
 */
#include "core/bundle_sections.hpp"

#include <algorithm>

#include "core/wasm.hpp"

namespace brindlemoor::core {

namespace {

// Gives the record's "name" member only when the record is an object and that member is a string,
// and null otherwise, so the sort can place unnamed records first.
const std::string* text_name(const Json& record) {
    if (!record.is_object()) return nullptr;
    auto it = record.find("name");
    if (it == record.end() || !it->is_string()) return nullptr;
    return it->get_ptr<const std::string*>();
}

}  // namespace

std::vector<Json> descriptor_records(std::string_view module_bytes, std::string_view section_name) {
    std::vector<Json> records;
    for (const auto& section : wasm_custom_sections(module_bytes)) {
        if (section.name != section_name) continue;
        std::string_view rest = section.data;
        while (!rest.empty()) {
            // Either separator ends a piece: the data "a\n\0b" yields "a", then "" (skipped), then
            // "b".
            const size_t cut = rest.find_first_of(std::string_view("\0\n", 2));
            const std::string_view piece = rest.substr(0, cut);
            // When no separator is left, the remainder is the last piece and the loop ends after
            // it.
            rest = cut == std::string_view::npos ? std::string_view() : rest.substr(cut + 1);
            if (piece.empty()) continue;
            records.push_back(
                with_context("invalid descriptor record in Wasm custom section " + std::string(section_name),
                             [&] { return parse_json(piece); }));
        }
    }
    // A stable sort keeps section order and in-section order among records with equal names or no
    // name; two unnamed records compare equal.
    std::stable_sort(records.begin(), records.end(), [](const Json& a, const Json& b) {
        const std::string* name_a = text_name(a);
        const std::string* name_b = text_name(b);
        if (!name_a) return name_b != nullptr;
        if (!name_b) return false;
        return *name_a < *name_b;
    });
    return records;
}

std::string environments_section(const std::vector<EnvironmentResource>& environments) {
    return custom_section_bytes(environments_section_name, to_compact_json(environments_to_ordered_json(environments)));
}

}  // namespace brindlemoor::core

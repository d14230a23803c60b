// Placeholder implementation; replaced by the real writer and strict reader.
#include "core/json.hpp"

namespace brindlemoor::json {

Json parse(std::string_view text) {
    try {
        return Json::parse(text);
    } catch (const nlohmann::json::exception& e) {
        throw JsonError(e.what());
    }
}
Json parse_strict(std::string_view text) { return parse(text); }
std::string to_compact(const Json& value) { return value.dump(); }
std::string to_compact(const OrderedJson& value) { return value.dump(); }
std::string to_pretty(const Json& value) { return value.dump(2); }
std::string to_pretty(const OrderedJson& value) { return value.dump(2); }
std::string format_double(double value) { return Json(value).dump(); }
bool is_integer(const Json& value) { return value.is_number_integer(); }

}  // namespace brindlemoor::json

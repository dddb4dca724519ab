// The engine's own calls: the wording of errors, and reading and writing buffered values and
// plain strings, instantiated once for every package.
#include "velmora/json.hpp"

namespace velmora::json {

Error worded(Error e, const ReadOptions& options) {
    if (options.null_is_unit_value) {
        for (std::string_view prefix : {"invalid type: null, ", "invalid value: null, "}) {
            if (e.message.starts_with(prefix)) {
                std::string_view start = prefix.substr(0, prefix.find(':') + 2);
                e.message = std::string(start) + "unit value, " + e.message.substr(prefix.size());
            }
        }
    }
    return e;
}

Result<Value, Error> parse(std::string_view text) { return read<Value>(text); }

}  // namespace velmora::json

VELMORA_JSON_INSTANTIATE(velmora::json::Value);
VELMORA_JSON_INSTANTIATE(std::string);

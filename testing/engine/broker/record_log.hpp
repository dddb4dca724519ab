#pragma once
// The broker's record log: one compact JSON object a line, each written whole in one write
// so a reader never sees half a record.
#include <cstdint>
#include <string>
#include <string_view>

#include "fd.hpp"
#include "velmora/json/io.hpp"
#include "velmora/json/value.hpp"

namespace velmora_engine {

// JSON numbers from the wire's integer types without ambiguity.
inline velmora::json::Value number(std::uint64_t value) { return velmora::json::Value(value); }
inline velmora::json::Value signed_number(std::int64_t value) {
    return velmora::json::Value(value);
}

class RecordLog {
public:
    explicit RecordLog(Fd file) : file_(std::move(file)) {}
    void write(std::string_view event, velmora::json::Object fields);

private:
    Fd file_;
};

}  // namespace velmora_engine

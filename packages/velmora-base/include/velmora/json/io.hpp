#pragma once
// Reading and writing records, declared only. The package that owns a record instantiates
// these for it once, in one source (VELMORA_JSON_INSTANTIATE, after its mapping), and says so
// beside the record (VELMORA_JSON_EXTERN): a file that reads or writes a record compiles none
// of its mapping. The mapping and the definitions are in velmora/json.hpp.
//
// A record's mapping is found by argument-dependent lookup on a tag of its type, so it stands
// apart from the record, in a header that only the codec sources include:
//
//   constexpr auto json_record(json::Of<SearchFiles>) {
//       return json::record("SearchFiles", json::field("query", &SearchFiles::query));
//   }
//
// and likewise json_tagged, json_adjacent and json_variant; a value set's names come from
// json_values(E).
#include <string>
#include <string_view>

#include "velmora/json/error.hpp"
#include "velmora/json/read_options.hpp"
#include "velmora/result.hpp"

namespace velmora::json {

class Value;

template <class T>
struct Of {};

// Reads one value of T from the whole text: whitespace may surround it, nothing else.
template <class T>
Result<T, Error> read(std::string_view text, const ReadOptions& options = {});
// Reads T from a buffered value, which it consumes. Errors carry no position.
template <class T>
Result<T, Error> read_value(Value value, const ReadOptions& options = {});
// Appends the compact JSON text of v to out (no line terminator).
template <class T>
void write(std::string& out, const T& v);
template <class T>
std::string to_string(const T& v);
// Indented by two spaces, "key": value, as documents others read are written.
template <class T>
std::string to_pretty_string(const T& v);

Result<Value, Error> parse(std::string_view text);

}  // namespace velmora::json

// At global scope: the five calls for one type.
#define VELMORA_JSON_CALLS(prefix, ...)                                                                   \
    prefix template ::velmora::Result<__VA_ARGS__, ::velmora::json::Error> velmora::json::read<__VA_ARGS__>( \
        std::string_view, const ::velmora::json::ReadOptions&);                                            \
    prefix template ::velmora::Result<__VA_ARGS__, ::velmora::json::Error>                                 \
    velmora::json::read_value<__VA_ARGS__>(::velmora::json::Value, const ::velmora::json::ReadOptions&); \
    prefix template void velmora::json::write<__VA_ARGS__>(std::string&, const __VA_ARGS__&);            \
    prefix template std::string velmora::json::to_string<__VA_ARGS__>(const __VA_ARGS__&);                \
    prefix template std::string velmora::json::to_pretty_string<__VA_ARGS__>(const __VA_ARGS__&)

// Beside the record: its calls are instantiated elsewhere.
#define VELMORA_JSON_EXTERN(...) VELMORA_JSON_CALLS(extern, __VA_ARGS__)
// In the one source that instantiates them, after the mapping.
#define VELMORA_JSON_INSTANTIATE(...) VELMORA_JSON_CALLS(, __VA_ARGS__)

#pragma once
// The JSON engine: read a record from text or from a buffered value, write it compact or
// indented. Only the sources that instantiate a record's calls, and the mapping headers they
// include, need this header; everyone else includes velmora/json/io.hpp.
#include <string>
#include <string_view>

#include "velmora/json/io.hpp"
#include "velmora/json/record.hpp"
#include "velmora/result.hpp"

namespace velmora::json {

// The error as the reader's options word it.
Error worded(Error e, const ReadOptions& options);

template <class T>
Result<T, Error> read(std::string_view text, const ReadOptions& options) {
    TextReader reader(text, options);
    T out{};
    if (Fault f = Codec<T>::read(reader, out)) return fail(worded(f.take(), options));
    if (Fault f = reader.end()) return fail(f.take());
    return out;
}

template <class T>
Result<T, Error> read_value(Value value, const ReadOptions& options) {
    ValueReader reader(value, options);
    T out{};
    if (Fault f = Codec<T>::read(reader, out)) return fail(worded(f.take(), options));
    return out;
}

template <class T>
void write(std::string& out, const T& v) {
    Writer w(out);
    Codec<T>::write(w, v);
}

template <class T>
std::string to_string(const T& v) {
    std::string out;
    write(out, v);
    return out;
}

template <class T>
std::string to_pretty_string(const T& v) {
    std::string out;
    Writer w(out, true);
    Codec<T>::write(w, v);
    return out;
}

}  // namespace velmora::json

VELMORA_JSON_EXTERN(velmora::json::Value);
VELMORA_JSON_EXTERN(std::string);

#pragma once
// Unpredictable bytes, for names that other programs must not guess (export handles,
// activation tokens).
#include <cstddef>
#include <span>
#include <string>
#include <string_view>

namespace velmora {

// Fills `out` from /dev/urandom. Failing to open or read it is a broken invariant, stated
// by `what` ("read /dev/urandom for ...").
void random_bytes(std::span<unsigned char> out, const std::string& what);

// `count` random bytes as lower-case hexadecimal digits, two per byte in reading order.
std::string random_hex(std::size_t count, const std::string& what);

}  // namespace velmora

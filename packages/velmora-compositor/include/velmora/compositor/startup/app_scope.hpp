#pragma once
// Transient systemd user scopes for launched clients, one per launch, so that the user's
// manager sees each application as a unit of its own.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::compositor {

// 64 bits from the kernel's random source; a short read breaks an invariant.
std::uint64_t unit_bits();

// The program's name as a unit name may hold it: the last path component when that is a
// plain UTF-8 name (else the whole text), cut to 48 bytes, every byte other than an ASCII
// letter, digit, ".", ":" or "_" written as "\xNN".
std::string escaped_program_name(std::string_view program);

// "app-velmora-<escaped name>-<16 hex digits>.scope"
std::string scope_unit_name(std::string_view program, std::uint64_t bits);

// The command run by systemd-run inside a new scope named after its program.
std::vector<std::string> in_a_scope(const std::vector<std::string>& command, std::uint64_t bits);

}  // namespace velmora::compositor

/*
 * Wraps a command in a systemd-run user scope whose unit name is built from the program's file
 * name and 64 random bits.
 */
#include "velmora/compositor/startup/app_scope.hpp"

#include <cstdio>
#include <sys/random.h>

#include "velmora/invariant.hpp"
#include "velmora/launch/path_names.hpp"
#include "velmora/sys_error.hpp"
#include "velmora/utf8.hpp"

namespace velmora::compositor {

std::uint64_t unit_bits() {
    std::uint64_t bits = 0;
    const ssize_t got = ::getrandom(&bits, sizeof bits, 0);
    if (got != static_cast<ssize_t>(sizeof bits)) {
        // A short read with no error is reported as SysError(0); anything other than all 8 bytes
        // breaks an invariant.
        const SysError error = got < 0 ? SysError::last() : SysError(0);
        invariant_broken("getrandom fills 8 bytes: " + error.text());
    }
    return bits;
}

std::string escaped_program_name(std::string_view program) {
    std::string_view name = program;
    // Only the last path component is used, and only when it exists and is valid UTF-8; otherwise
    // the whole program string is used.
    if (auto last = launch::file_name(program); last && utf8::valid(*last)) name = *last;
    // The cut to 48 bytes happens before escaping, so each escaped byte can still grow to four
    // characters.
    name = name.substr(0, 48);
    std::string escaped;
    for (unsigned char c : name) {
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                           c == '.' || c == ':' || c == '_';
        if (plain) {
            escaped += static_cast<char>(c);
        } else {
            char hex[5];
            // Five bytes hold the four characters of an escape plus the terminator;
            // "/usr/bin/my-app" becomes my\x2dapp.
            std::snprintf(hex, sizeof hex, "\\x%02x", c);
            escaped += hex;
        }
    }
    return escaped;
}

std::string scope_unit_name(std::string_view program, std::uint64_t bits) {
    char digits[17];
    // Sixteen zero-padded hex digits plus the terminator, so bits 0x1f gives
    // "app-velmora-NAME-000000000000001f.scope".
    std::snprintf(digits, sizeof digits, "%016llx", static_cast<unsigned long long>(bits));
    return "app-velmora-" + escaped_program_name(program) + "-" + digits + ".scope";
}

std::vector<std::string> in_a_scope(const std::vector<std::string>& command, std::uint64_t bits) {
    // An empty command breaks the check, since command.front() names the unit.
    check(!command.empty(), "a scope wraps a program");
    // The original command follows "--" unchanged, so its arguments are not read as systemd-run
    // options.
    std::vector<std::string> wrapped = {"systemd-run", "--user", "--scope", "--slice=app.slice", "--collect",
                                        "--quiet", "--unit=" + scope_unit_name(command.front(), bits), "--"};
    wrapped.insert(wrapped.end(), command.begin(), command.end());
    return wrapped;
}

}  // namespace velmora::compositor

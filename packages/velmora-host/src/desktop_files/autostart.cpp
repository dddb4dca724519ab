/*
 * Adds or removes an autostart desktop entry named after an application id in config/autostart.
 * set validates the id and deletes the entry when disabling. Otherwise it writes a small [Desktop
 * Entry] file whose Exec line comes from exec_line, which joins arguments with single spaces. Each
 * argument is first %-escaped and quoted where it holds reserved characters, then escaped again as
 * a key-file value.
 */
#include "velmora/host/desktop_files/autostart.hpp"

#include <cerrno>
#include <cstdio>
#include <unistd.h>

#include "velmora/host/file_bytes.hpp"
#include "velmora/text.hpp"

namespace velmora::host::autostart {

namespace {

bool is_application_id(std::string_view id) {
    // Only letters, digits, '-', '.' and '_' are allowed, with no leading dot, so the id can hold
    // no '/' and always names a file directly in the folder.
    if (id.empty() || id.front() == '.') return false;
    for (char c : id) {
        const bool fits = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                          c == '.' || c == '_';
        if (!fits) return false;
    }
    return true;
}

std::string quoted_argument(std::string_view argument) {
    std::string doubled;
    for (char c : argument) {
        doubled += c;
        // A literal percent is doubled so it is not taken as a field code.
        if (c == '%') doubled += '%';
    }
    // An empty argument must be quoted too: a bare double space separates only once.
    constexpr std::string_view reserved = " \t\n\"'\\><~|&;$*?#()`";
    // Arguments free of reserved characters pass unquoted; e.g. 50% becomes 50%%, while a b
    // becomes "a b" and $x becomes "\$x", both in double quotes.
    if (!doubled.empty() && doubled.find_first_of(reserved) == std::string::npos) return doubled;
    std::string quoted = "\"";
    for (char c : doubled) {
        if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
        quoted += c;
    }
    quoted += '"';
    return quoted;
}

std::string escaped_value(std::string_view value) {
    std::string escaped;
    for (char c : value) {
        switch (c) {
            case '\\': escaped += "\\\\"; break;
            case '\n': escaped += "\\n"; break;
            case '\t': escaped += "\\t"; break;
            case '\r': escaped += "\\r"; break;
            default: escaped += c;
        }
    }
    return escaped;
}

}  // namespace

std::string exec_line(const std::vector<std::string>& command) {
    std::string line;
    for (std::size_t i = 0; i < command.size(); ++i) {
        if (i > 0) line += ' ';
        // Quoting runs first and value escaping second, so a backslash added by quoting is doubled
        // again in the file; e.g. $x ends up as "\\$x".
        line += escaped_value(quoted_argument(command[i]));
    }
    return line;
}

Result<bool, IoError> set(const std::filesystem::path& config, std::string_view id, bool enable,
                          const std::vector<std::string>& command, bool dbus_activatable) {
    if (!is_application_id(id)) {
        return fail(IoError{ErrorKind::InvalidInput, text::quoted(id) + " is not an application id"});
    }
    const std::filesystem::path directory = config / "autostart";
    const std::filesystem::path entry = directory / (std::string(id) + ".desktop");
    if (!enable) {
        // A missing entry already means disabled, so ENOENT is not an error; the result is false
        // after removal and true after writing.
        if (::unlink(entry.c_str()) != 0 && errno != ENOENT) return fail(IoError::of(SysError::last()));
        return false;
    }
    if (auto made = make_directories(directory); !made) return fail(IoError::of(made.error()));
    std::string text = "[Desktop Entry]\nType=Application\nName=";
    text += id;
    text += "\nExec=" + exec_line(command) + "\nX-XDP-Autostart=";
    text += id;
    text += '\n';
    if (dbus_activatable) text += "DBusActivatable=true\n";
    // Written aside and renamed, so that a login never starts from half an entry.
    if (auto written = replace_file(entry.string(), text); !written) return fail(IoError::of(written.error()));
    return true;
}

}  // namespace velmora::host::autostart

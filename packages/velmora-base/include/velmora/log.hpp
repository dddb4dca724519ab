#pragma once
// Structured logging: one event per line on standard output,
//   2026-12-11T20:11:19.123456Z  INFO velmora_compositor: the message field="value"
// filtered per target by the directives of VELMORA_LOG ("warn,velmora_compositor=info").
// Nothing is written until a program installs the output with install().
#include <chrono>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "velmora/text.hpp"
#include <vector>

namespace velmora::log {

// From the most severe to the most verbose.
enum class Level { Error, Warn, Info, Debug, Trace };

// "ERROR", "WARN", "INFO", "DEBUG", "TRACE"
std::string_view level_name(Level level);


// A value an event shows is cut to this many bytes of what was given (marked "…" when cut), and a
// list of texts to about as many: what a peer sent never makes a line longer than that.
inline constexpr std::size_t longest_field_value = 1024;

// A field of an event: its name and its value as it is shown.
struct Field {
    std::string name;
    std::string value;

    // The value as it is; errors go in by their message.
    static Field plain(std::string_view name, std::string_view value);
    template <class Number>
        requires(std::is_integral_v<Number> && !std::is_same_v<Number, bool> &&
                 !std::is_same_v<Number, char>)
    static Field plain(std::string_view name, Number value) {
        return {std::string(name), std::to_string(value)};
    }
    // Exactly bool, so that a string literal never takes this overload.
    template <class Bool>
        requires std::is_same_v<Bool, bool>
    static Field plain(std::string_view name, Bool value) {
        return {std::string(name), value ? "true" : "false"};
    }
    // A text in its debug form: display="wayland-1".
    static Field text(std::string_view name, std::string_view value);
    // An optional text in its debug form: app_id=Some("foot") or app_id=None.
    static Field optional_text(std::string_view name, const std::optional<std::string>& value);
    // A list of texts in its debug form: command=["foot", "--server"].
    static Field texts(std::string_view name, std::span<const std::string> values);

    bool operator==(const Field&) const = default;
};

// Which events pass: a default level and per-target directives, the longest target
// prefix that matches an event's target deciding its level.
class Filter {
public:
    // Directives separated by commas, each a level ("warn"), a target prefix and a level
    // ("velmora_compositor=info") or a bare target prefix (every level). Levels are
    // error, warn, info, debug, trace and off, in any case. Nothing when the text is not
    // such a list or names no directive at all.
    static std::optional<Filter> parse(std::string_view directives);
    // Level info and above for every target.
    static Filter info();
    // VELMORA_LOG when it is set, UTF-8 and parses; info() otherwise, without a word.
    static Filter from_environment();

    bool passes(std::string_view target, Level level) const;

private:
    struct Directive {
        std::string target;
        std::optional<Level> level;  // none: off
    };
    std::optional<Level> default_level_;  // none: off
    std::vector<Directive> directives_;
};

// One event as a line, newline included. With colour the time is dim and the level coloured.
std::string format_line(std::chrono::system_clock::time_point when, Level level,
                        std::string_view target, std::string_view message,
                        std::span<const Field> fields, bool colour);

// Installs the output for the rest of the process: the filter of VELMORA_LOG and colour
// exactly when standard output is a terminal. A second install is a broken invariant.
void install();
// The same with a filter and a colour choice of the caller's.
void install(Filter filter, bool colour);

// Whether an event would be written; for fields that are costly to build.
bool enabled(Level level, std::string_view target);

void event(Level level, std::string_view target, std::string_view message,
           std::initializer_list<Field> fields = {});

inline void error(std::string_view target, std::string_view message,
                  std::initializer_list<Field> fields = {}) {
    event(Level::Error, target, message, fields);
}
inline void warn(std::string_view target, std::string_view message,
                 std::initializer_list<Field> fields = {}) {
    event(Level::Warn, target, message, fields);
}
inline void info(std::string_view target, std::string_view message,
                 std::initializer_list<Field> fields = {}) {
    event(Level::Info, target, message, fields);
}
inline void debug(std::string_view target, std::string_view message,
                  std::initializer_list<Field> fields = {}) {
    event(Level::Debug, target, message, fields);
}
inline void trace(std::string_view target, std::string_view message,
                  std::initializer_list<Field> fields = {}) {
    event(Level::Trace, target, message, fields);
}

// For tests: while a Capture lives, every event of every level is kept in it, whether or
// not an output is installed and what its filter lets through. One Capture at a time.
struct Captured {
    Level level;
    std::string target;
    std::string message;
    std::vector<Field> fields;
};

class Capture {
public:
    Capture();
    ~Capture();
    Capture(const Capture&) = delete;
    Capture& operator=(const Capture&) = delete;

    std::vector<Captured> events() const;
};

}  // namespace velmora::log

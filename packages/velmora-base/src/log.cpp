#include "velmora/log.hpp"
#include "velmora/text.hpp"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <mutex>
#include <unistd.h>

#include "velmora/invariant.hpp"
#include "velmora/utf8.hpp"

namespace velmora::log {

namespace {

constexpr std::string_view dim = "\x1b[2m";
constexpr std::string_view reset = "\x1b[0m";

std::string_view level_colour(Level level) {
    switch (level) {
        case Level::Error: return "\x1b[31m";
        case Level::Warn: return "\x1b[33m";
        case Level::Info: return "\x1b[32m";
        case Level::Debug: return "\x1b[34m";
        case Level::Trace: return "\x1b[35m";
    }
    invariant_broken("a log level is one of five");
}

char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool same_ignoring_case(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        if (lower(a[i]) != lower(b[i])) return false;
    }
    return true;
}

// A level directive: a level, or none for "off"; nothing when the word is no level.
std::optional<std::optional<Level>> parse_level(std::string_view word) {
    if (same_ignoring_case(word, "off")) return std::optional<std::optional<Level>>(std::in_place);
    for (Level level : {Level::Error, Level::Warn, Level::Info, Level::Debug, Level::Trace}) {
        if (same_ignoring_case(word, level_name(level))) return std::optional<Level>(level);
    }
    return std::nullopt;
}

std::string_view trim(std::string_view text) {
    const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
    while (!text.empty() && blank(text.front())) text.remove_prefix(1);
    while (!text.empty() && blank(text.back())) text.remove_suffix(1);
    return text;
}

bool valid_target(std::string_view target) {
    if (target.empty()) return false;
    for (char c : target) {
        if (c == '=' || c == '[' || c == ']' || c == '{' || c == '}' || c == '"' || c == ' ' ||
            c == '\t' || c == '\n' || c == '\r')
            return false;
    }
    return true;
}

void write_all(std::string_view text) {
    while (!text.empty()) {
        const ssize_t written = ::write(STDOUT_FILENO, text.data(), text.size());
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) return;  // standard output is gone: the event is lost, not the program
        text.remove_prefix(static_cast<size_t>(written));
    }
}

// The installed output. The filter and colour are set once, before `installed` is published.
struct Output {
    std::mutex install_lock;
    std::atomic<bool> installed{false};
    std::optional<Filter> filter;
    bool colour = false;

    std::mutex write_lock;  // one line at a time, whole

    std::mutex capture_lock;
    std::atomic<bool> capturing{false};
    std::vector<Captured> captured;
};

Output& output() {
    static Output the_output;
    return the_output;
}

}  // namespace

std::string_view level_name(Level level) {
    switch (level) {
        case Level::Error: return "ERROR";
        case Level::Warn: return "WARN";
        case Level::Info: return "INFO";
        case Level::Debug: return "DEBUG";
        case Level::Trace: return "TRACE";
    }
    invariant_broken("a log level is one of five");
}


Field Field::plain(std::string_view name, std::string_view value) {
    return {std::string(name), utf8::cut(value, longest_field_value)};
}

Field Field::text(std::string_view name, std::string_view value) {
    return {std::string(name), text::quoted(utf8::cut(value, longest_field_value))};
}

Field Field::optional_text(std::string_view name, const std::optional<std::string>& value) {
    return {std::string(name), value ? "Some(" + text::quoted(utf8::cut(*value, longest_field_value)) + ")" : "None"};
}

Field Field::texts(std::string_view name, std::span<const std::string> values) {
    std::string shown = "[";
    std::size_t left = longest_field_value;
    for (size_t i = 0; i < values.size(); ++i) {
        if (i > 0) shown += ", ";
        if (left == 0) {
            shown += "\xE2\x80\xA6";  // …
            break;
        }
        const std::string value = utf8::cut(values[i], left);
        left -= std::min(left, values[i].size());
        shown += text::quoted(value);
    }
    shown += ']';
    return {std::string(name), std::move(shown)};
}

std::optional<Filter> Filter::parse(std::string_view directives) {
    Filter filter;
    bool any = false;
    while (true) {
        const size_t comma = directives.find(',');
        const std::string_view directive = trim(directives.substr(0, comma));
        if (!directive.empty()) {
            any = true;
            const size_t equals = directive.find('=');
            if (equals == std::string_view::npos) {
                if (auto level = parse_level(directive)) {
                    filter.default_level_ = *level;
                } else if (valid_target(directive)) {
                    filter.directives_.push_back({std::string(directive), Level::Trace});
                } else {
                    return std::nullopt;
                }
            } else {
                const std::string_view target = trim(directive.substr(0, equals));
                const auto level = parse_level(trim(directive.substr(equals + 1)));
                if (!valid_target(target) || !level) return std::nullopt;
                filter.directives_.push_back({std::string(target), *level});
            }
        }
        if (comma == std::string_view::npos) break;
        directives.remove_prefix(comma + 1);
    }
    if (!any) return std::nullopt;
    return filter;
}

Filter Filter::info() {
    Filter filter;
    filter.default_level_ = Level::Info;
    return filter;
}

Filter Filter::from_environment() {
    const char* value = std::getenv("VELMORA_LOG");
    if (value == nullptr || !utf8::valid(value)) return info();
    if (auto filter = parse(value)) return *std::move(filter);
    return info();
}

bool Filter::passes(std::string_view target, Level level) const {
    std::optional<Level> limit = default_level_;
    size_t longest = 0;
    bool matched = false;
    for (const Directive& directive : directives_) {
        // A later directive for the same target replaces an earlier one.
        if (target.starts_with(directive.target) &&
            (!matched || directive.target.size() >= longest)) {
            matched = true;
            longest = directive.target.size();
            limit = directive.level;
        }
    }
    return limit.has_value() && level <= *limit;
}

std::string format_line(std::chrono::system_clock::time_point when, Level level,
                        std::string_view target, std::string_view message,
                        std::span<const Field> fields, bool colour) {
    using namespace std::chrono;
    const auto micros = duration_cast<microseconds>(when.time_since_epoch()).count();
    time_t seconds = static_cast<time_t>(micros / 1'000'000);
    long fraction = static_cast<long>(micros % 1'000'000);
    if (fraction < 0) {
        fraction += 1'000'000;
        seconds -= 1;
    }
    std::tm utc{};
    gmtime_r(&seconds, &utc);
    char time[96];  // room for any year the clock could give
    std::snprintf(time, sizeof time, "%04d-%02d-%02dT%02d:%02d:%02d.%06ldZ", utc.tm_year + 1900,
                  utc.tm_mon + 1, utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec, fraction);

    const std::string_view name = level_name(level);
    std::string line;
    line.reserve(64 + target.size() + message.size());
    if (colour) line += dim;
    line += time;
    if (colour) line += reset;
    line += ' ';
    line.append(5 - name.size(), ' ');
    if (colour) line += level_colour(level);
    line += name;
    if (colour) line += reset;
    line += ' ';
    line += target;
    line += ": ";
    line += message;
    for (const Field& field : fields) {
        line += ' ';
        line += field.name;
        line += '=';
        line += field.value;
    }
    line += '\n';
    return line;
}

void install() {
    const bool terminal = ::isatty(STDOUT_FILENO) == 1;
    // NO_COLOR is deliberately not consulted: colour follows the terminal alone.
    install(Filter::from_environment(), terminal);
}

void install(Filter filter, bool colour) {
    Output& out = output();
    std::lock_guard lock(out.install_lock);
    check(!out.installed.load(std::memory_order_relaxed), "Unable to install global subscriber");
    out.filter = std::move(filter);
    out.colour = colour;
    out.installed.store(true, std::memory_order_release);
}

bool enabled(Level level, std::string_view target) {
    Output& out = output();
    if (out.capturing.load(std::memory_order_acquire)) return true;
    return out.installed.load(std::memory_order_acquire) && out.filter->passes(target, level);
}

void event(Level level, std::string_view target, std::string_view message,
           std::initializer_list<Field> fields) {
    Output& out = output();
    if (out.capturing.load(std::memory_order_acquire)) {
        std::lock_guard lock(out.capture_lock);
        if (out.capturing.load(std::memory_order_relaxed)) {
            out.captured.push_back({level, std::string(target), std::string(message),
                                    std::vector<Field>(fields)});
        }
    }
    if (!out.installed.load(std::memory_order_acquire) || !out.filter->passes(target, level)) {
        return;
    }
    const std::string line = format_line(std::chrono::system_clock::now(), level, target, message,
                                         std::span<const Field>(fields.begin(), fields.size()),
                                         out.colour);
    std::lock_guard lock(out.write_lock);
    write_all(line);
}

Capture::Capture() {
    Output& out = output();
    std::lock_guard lock(out.capture_lock);
    check(!out.capturing.load(std::memory_order_relaxed), "one log capture at a time");
    out.captured.clear();
    out.capturing.store(true, std::memory_order_release);
}

Capture::~Capture() {
    Output& out = output();
    std::lock_guard lock(out.capture_lock);
    out.capturing.store(false, std::memory_order_release);
    out.captured.clear();
}

std::vector<Captured> Capture::events() const {
    Output& out = output();
    std::lock_guard lock(out.capture_lock);
    return out.captured;
}

}  // namespace velmora::log

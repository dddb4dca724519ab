/*
 * Decides how a shell argument becomes something the desktop can load. shell_source sorts the text
 * into one of four kinds. Names under the desktop's own scope are Ours. Other package-like
 * specifiers are Package. TypeScript or JSX files, and JavaScript that imports a package, are
 * Entry files to build. Every other resolved module is used as Built. wanted runs that decision
 * for this process, supplying the working directory, HOME, the file-kind test and a size-capped
 * UTF-8 reader. It then maps each kind to a ready module, build arguments, or the desktop's own
 * shell folder.
 */
#include "velmora/launch/shell_source.hpp"


#include "velmora/launch/components.hpp"
#include "velmora/launch/config_path.hpp"
#include "velmora/launch/environment.hpp"
#include "velmora/launch/running_launcher.hpp"
#include "velmora/regular_file.hpp"
#include "velmora/utf8.hpp"

namespace velmora::launch {
namespace {

// The code points of Unicode's White_Space property.
bool white_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// Letters and digits: ASCII exactly; beyond it every code point that is neither white space
// nor general punctuation, which is close enough for telling a keyword from part of a name.
bool letter_or_digit(char32_t c) {
    if (c < 0x80) return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    // Nothing from 0x80 to 0xA9 counts, so a C1 control or U+00A9 just before a keyword still lets
    // that keyword match.
    return c >= 0xAA && !white_space(c) && !(c >= 0x2000 && c <= 0x206F) && !(c >= 0x3000 && c <= 0x303F);
}

// The code point that ends just before `at`.
char32_t before(std::string_view text, std::size_t at) {
    // Precondition: at > 0, which the caller checks. The loop steps back over continuation bytes,
    // at most three of them, since a UTF-8 sequence is at most four bytes long.
    std::size_t start = at - 1;
    while (start > 0 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80 && at - start < 4) --start;
    auto decoded = utf8::decode(text, start);
    // The decoded sequence must end exactly at `at`. Stray continuation bytes or a truncated
    // sequence give utf8::replacement instead.
    return decoded.valid && start + decoded.length == at ? decoded.code_point : utf8::replacement;
}

bool counts_as_package(std::string_view specifier) {
    return !specifier.empty() && !specifier.starts_with('.') && !specifier.starts_with('/') &&
           specifier.find("://") == std::string_view::npos && !specifier.starts_with("data:");
}

}  // namespace

// Any read failure, an oversize file (as read_regular_file judges against `limit`) or invalid
// UTF-8 all give nullopt.
std::optional<std::string> read_here(const std::string& path, std::size_t limit) {
    auto text = read_regular_file(path, limit);
    if (!text || !utf8::valid(*text)) return std::nullopt;
    return std::move(text).value();
}

// A lexical scan rather than a parse: it reports whether any from, import or import( is followed
// by a quoted package specifier.
bool imports_a_package(std::string_view module) {
    for (std::string_view keyword : {"from", "import", "import("}) {
        // Each search restarts one byte past the last hit, so every occurrence is tried.
        for (std::size_t at = module.find(keyword); at != std::string_view::npos; at = module.find(keyword, at + 1)) {
            if (at > 0) {
                const char32_t c = before(module, at);
                // A keyword glued to name characters is part of something longer, such as
                // "reimport", "x.from" or "$import", and is skipped.
                if (letter_or_digit(c) || c == '$' || c == '-' || c == '.' || c == '_') continue;
            }
            std::size_t i = at + keyword.size();
            while (i < module.size()) {
                auto decoded = utf8::decode(module, i);
                // Invalid UTF-8 ends the skip, and the quote test below then rejects it unless
                // that byte is a quote.
                if (!decoded.valid || !white_space(decoded.code_point)) break;
                i += decoded.length;
            }
            // Only a quote directly after the keyword and white space counts. In `import x from
            // 'y'`, the hit on "from" is the one that matches, and `import("pkg")` matches through
            // the "import(" keyword.
            if (i >= module.size() || (module[i] != '"' && module[i] != '\'')) continue;
            // The closing quote is the next byte equal to the opening one; backslash escapes are
            // not considered.
            const std::size_t close = module.find(module[i], i + 1);
            if (close == std::string_view::npos) continue;
            // `from "lodash"` returns true, while `from "./util.js"` moves on to the next
            // occurrence.
            if (counts_as_package(module.substr(i + 1, close - i - 1))) return true;
        }
    }
    return false;
}

Result<ShellSource, ShellPathError> shell_source(std::string_view text, const std::optional<std::string>& page,
                                                 std::string_view directory, const std::optional<std::string>& home,
                                                 const KindTest& kind, const Reader& reader) {
    // Without a page, bare text may name a package rather than a path.
    if (!page) {
        constexpr std::string_view ours = "@velmora-desktop/";
        if (text.starts_with(ours)) {
            std::string_view name = text.substr(ours.size());
            // "@velmora-desktop/shell-dock" and "@velmora-desktop/dock" both give "dock".
            if (name.starts_with("shell-")) name.remove_prefix(6);
            return ShellSource{ShellSource::Kind::Ours, {}, std::string(name)};
        }
        // Other scoped names, and anything prefixed github: or npm:, go to the builder as package
        // specifiers.
        if (text.starts_with("github:") || text.starts_with("npm:") || text.starts_with('@'))
            return ShellSource{ShellSource::Kind::Package, {}, std::string(text)};
        const bool path = text.find('/') != std::string_view::npos || text.starts_with('.') || text.starts_with('~');
        // A bare word is taken as a package name only when nothing of that name exists in
        // `directory`. If something does exist there, the word is resolved as a path.
        if (!path && kind(joined(directory, text)) == Kind::Nothing)
            return ShellSource{ShellSource::Kind::Package, {}, std::string(text)};
    }
    // Resolution failures from shell_module are passed on unchanged.
    auto shell = shell_module(text, page, directory, home, kind);
    if (!shell) return fail(std::move(shell).error());
    const std::string file = shell->file();
    const auto ext = extension(file);
    // The extension is checked for valid UTF-8 before any comparison, so invalid bytes never
    // match.
    const bool utf8_ext = ext && utf8::valid(*ext);
    // Source languages always need a build.
    if (utf8_ext && (*ext == "ts" || *ext == "tsx" || *ext == "mts" || *ext == "jsx"))
        return ShellSource{ShellSource::Kind::Entry, {}, file};
    if (utf8_ext && (*ext == "js" || *ext == "mjs")) {
        auto content = reader(file);
        // Plain JavaScript needs bundling only if it imports a package. An unreadable file counts
        // as not importing and falls through to Built.
        if (content && imports_a_package(*content)) return ShellSource{ShellSource::Kind::Entry, {}, file};
    }
    return ShellSource{ShellSource::Kind::Built, std::move(shell).value(), {}};
}

// Only a Module, or a Build whose arguments are exactly {"--entry", path}, names a source file.
// Package builds and the desktop's own shell give nullopt.
std::optional<std::string> Wanted::source() const {
    if (kind == Kind::Module) return shell.file();
    if (kind == Kind::Build && build.size() == 2 && build[0] == "--entry") return build[1];
    return std::nullopt;
}

Result<Wanted, std::string> wanted(std::string_view text, const std::optional<std::string>& page,
                                   const std::optional<std::string>& directory) {
    std::string from;
    // An explicit directory replaces typed_in(), so a failure of typed_in matters only when none
    // is given.
    if (directory) {
        from = *directory;
    } else {
        auto here = typed_in();
        if (!here) return fail(std::move(here).error());
        from = std::move(here).value();
    }
    // Shell modules are read with a cap of largest_shell_module bytes, and must also be valid
    // UTF-8 to count.
    const Reader reader = [](const std::string& path) { return read_here(path, largest_shell_module); };
    auto source = shell_source(text, page, from, process_variable("HOME"), kind_here, reader);
    if (!source) return fail(source.error().message());
    switch (source->kind) {
    case ShellSource::Kind::Built:
        return Wanted{Wanted::Kind::Module, source->shell, {}};
    case ShellSource::Kind::Entry:
        return Wanted{Wanted::Kind::Build, {}, {"--entry", source->text}};
    case ShellSource::Kind::Package:
        return Wanted{Wanted::Kind::Build, {}, {"--package", source->text}};
    case ShellSource::Kind::Ours:
        // Ours leaves the switch to look up the desktop's own shell folder beside the running
        // launcher; its module is always "shell.js".
        break;
    }
    auto me = myself();
    if (!me) return fail(std::move(me).error());
    auto folder = our_shell(*me, source->text, process_lookup(), exists_here);
    if (!folder) return fail(folder.error().message());
    return Wanted{Wanted::Kind::Ours, Shell{std::move(folder).value(), "shell.js"}, {}};
}

}  // namespace velmora::launch

/*
 * Finds the folders to search for an icon of a given size and scale. Each theme's index.theme is
 * parsed into sections, then into directories with size ranges. visit follows the Inherits lists
 * depth first, taking each theme once, to form a chain. directories ranks each theme's directories
 * by how far their range lies from the wanted size, then lists those that exist under each base.
 * Without an index, hicolor is laid out from its folders, and size arithmetic saturates instead of
 * overflowing.
 */
#include "velmora/host/desktop_files/icon_theme.hpp"

#include <algorithm>
#include <charconv>
#include <limits>
#include <map>
#include <set>
#include <system_error>

#include "velmora/regular_file.hpp"
#include "velmora/host/text_lines.hpp"
#include "velmora/text.hpp"
#include "velmora/utf8.hpp"

namespace velmora::host::icon_theme {

namespace {

// Keyed, so that a large index costs n log n, never a scan per key or per directory.
using Section = std::map<std::string, std::string, std::less<>>;
using Sections = std::map<std::string, Section, std::less<>>;

// The first of each section and of each key in it counts; a repeated section is passed over.
Sections sections_of(std::string_view text) {
    Sections sections;
    Section* current = nullptr;
    for (std::string_view line : lines(text)) {
        line = text::trimmed(line);
        // A header needs only the brackets, so "[]" opens a section with an empty name.
        if (line.size() >= 2 && line.front() == '[' && line.back() == ']') {
            auto [at, fresh] = sections.try_emplace(std::string(line.substr(1, line.size() - 2)));
            current = fresh ? &at->second : nullptr;
            continue;
        }
        const std::size_t equals = line.find('=');
        // Lines without '=' and keys outside a kept section are dropped; both key and value are
        // trimmed.
        if (equals == std::string_view::npos || current == nullptr) continue;
        current->try_emplace(std::string(text::trimmed(line.substr(0, equals))),
                             std::string(text::trimmed(line.substr(equals + 1))));
    }
    return sections;
}

const Section* section(const Sections& sections, std::string_view name) {
    const auto found = sections.find(name);
    return found == sections.end() ? nullptr : &found->second;
}

std::optional<std::string_view> value(const Section* section, std::string_view key) {
    if (section == nullptr) return std::nullopt;
    const auto found = section->find(key);
    if (found == section->end()) return std::nullopt;
    return found->second;
}

std::optional<std::int64_t> number(std::optional<std::string_view> text) {
    if (!text) return std::nullopt;
    std::string_view digits = text::trimmed(*text);
    // from_chars takes a '-' but not a '+', so a '+' is removed first and "+-5" rejected; e.g. "
    // +48 " reads 48, while "48px" or a value beyond 64 bits gives nothing.
    const bool plus = digits.starts_with('+');
    if (plus) digits.remove_prefix(1);
    if (digits.empty() || (plus && digits.front() == '-')) return std::nullopt;
    std::int64_t read = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), read);
    if (error != std::errc{} || end != digits.data() + digits.size()) return std::nullopt;
    return read;
}

// e.g. "Applications" becomes apps and "Status" becomes status.
std::string normalised_context(std::string_view context) {
    if (context == "Applications") return "apps";
    if (context == "MimeTypes") return "mimetypes";
    if (context == "International") return "intl";
    std::string lowered(context);
    for (char& c : lowered) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return lowered;
}

// Errors count as not a folder, and symbolic links to folders count as folders.
bool is_folder(const std::filesystem::path& path) {
    std::error_code error;
    return std::filesystem::is_directory(path, error);
}

std::vector<std::string> listed(const std::filesystem::path& directory) {
    std::vector<std::string> names;
    std::error_code error;
    // Stops at the first listing error and keeps what was already read; names that are not UTF-8
    // are skipped.
    for (std::filesystem::directory_iterator it(directory, error), end; !error && it != end; it.increment(error)) {
        std::string name = it->path().filename().string();
        if (is_folder(it->path()) && utf8::valid(name)) names.push_back(std::move(name));
    }
    return names;
}

// Builds hicolor directories from the size/context folders found under any base, each pair once
// and in sorted order.
std::vector<ThemeDirectory> laid_out(const Bases& bases) {
    std::set<std::string> found;
    for (const auto& base : bases) {
        for (const auto& size : listed(base / "hicolor")) {
            for (const auto& context : listed(base / "hicolor" / size)) found.insert(size + "/" + context);
        }
    }
    std::vector<ThemeDirectory> dirs;
    for (const auto& name : found) {
        const std::string_view size_part = std::string_view(name).substr(0, name.find('/'));
        ThemeDirectory dir{name, name.substr(name.find('/') + 1)};
        if (size_part == "scalable") {
            // Scalable folders accept sizes 1 to 512.
            dir.size = 128, dir.min_size = 1, dir.max_size = 512, dir.kind = DirectoryType::Scalable;
        } else {
            const std::size_t x = size_part.find('x');
            // Only square NxN names are kept; e.g. 48x48/apps gives size 48, while 48x32 and names
            // without x are skipped.
            if (x == std::string_view::npos || size_part.substr(0, x) != size_part.substr(x + 1)) continue;
            auto side = number(size_part.substr(0, x));
            if (!side) continue;
            dir.size = dir.min_size = dir.max_size = *side;
        }
        dirs.push_back(std::move(dir));
    }
    return dirs;
}

// times, minus and plus saturate: on overflow the result clamps to the 64-bit limit matching the
// sign of the true result, so extreme index values cannot wrap.
std::int64_t times(std::int64_t a, std::int64_t b) {
    std::int64_t product = 0;
    if (__builtin_mul_overflow(a, b, &product)) {
        return (a < 0) != (b < 0) ? std::numeric_limits<std::int64_t>::min() : std::numeric_limits<std::int64_t>::max();
    }
    return product;
}

std::int64_t minus(std::int64_t a, std::int64_t b) {
    std::int64_t difference = 0;
    if (__builtin_sub_overflow(a, b, &difference)) {
        return b < 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
    }
    return difference;
}

std::int64_t plus(std::int64_t a, std::int64_t b) {
    std::int64_t sum = 0;
    if (__builtin_add_overflow(a, b, &sum)) {
        return b > 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
    }
    return sum;
}

}  // namespace

std::vector<std::string> list(std::string_view value) {
    std::vector<std::string> items;
    // Items are trimmed and empty ones dropped, so "a, ,b," gives a and b.
    for (std::size_t at = 0; at <= value.size();) {
        std::size_t end = value.find(',', at);
        if (end == std::string_view::npos) end = value.size();
        std::string_view item = text::trimmed(value.substr(at, end - at));
        if (!item.empty()) items.emplace_back(item);
        at = end + 1;
    }
    return items;
}

IndexTheme parse(std::string_view text) {
    const Sections sections = sections_of(text);
    const Section* theme = section(sections, "Icon Theme");
    IndexTheme index;
    if (auto inherits = value(theme, "Inherits")) index.inherits = list(*inherits);
    // A listed directory without a Size, or without a section of its own, is skipped.
    for (auto& name : list(value(theme, "Directories").value_or(""))) {
        const Section* entries = section(sections, name);
        auto size = number(value(entries, "Size"));
        if (!size) continue;
        ThemeDirectory dir{name};
        dir.size = *size;
        // Defaults are scale 1, MinSize and MaxSize equal to Size, and threshold 2; a value that
        // does not parse also falls back to its default.
        dir.scale = number(value(entries, "Scale")).value_or(1);
        dir.min_size = number(value(entries, "MinSize")).value_or(*size);
        dir.max_size = number(value(entries, "MaxSize")).value_or(*size);
        dir.threshold = number(value(entries, "Threshold")).value_or(2);
        const auto type = value(entries, "Type");
        // A missing or unknown Type counts as Threshold.
        dir.kind = type == "Fixed"      ? DirectoryType::Fixed
                   : type == "Scalable" ? DirectoryType::Scalable
                                        : DirectoryType::Threshold;
        if (auto context = value(entries, "Context")) dir.context = normalised_context(*context);
        index.dirs.push_back(std::move(dir));
    }
    return index;
}

std::optional<IndexTheme> index(const Bases& bases, const std::string& theme) {
    for (const auto& base : bases) {
        // The first base holding a readable UTF-8 index.theme within index_limit wins; a failed
        // read or non-UTF-8 text moves on to the next base.
        auto text = read_regular_file((base / theme / "index.theme").string(), index_limit);
        if (text && utf8::valid(*text)) return parse(*text);
    }
    // Only hicolor is synthesised from folders when no base has its index.
    if (theme == "hicolor") return IndexTheme{{}, laid_out(bases)};
    return std::nullopt;
}

Chain visit(const Bases& bases, const std::string& theme, std::vector<std::string>& visited) {
    // visited is shared by the whole walk and marked before recursing, so a cycle ends and a theme
    // reached twice appears once, at its first place. e.g. A inheriting B and C, with B inheriting
    // C, gives A, B, C.
    if (std::find(visited.begin(), visited.end(), theme) != visited.end()) return {};
    visited.push_back(theme);
    auto found = index(bases, theme);
    // A theme without an index contributes nothing, and neither do its parents.
    if (!found) return {};
    Chain chain;
    chain.emplace_back(theme, std::move(found->dirs));
    for (const auto& parent : found->inherits) {
        for (auto& link : visit(bases, parent, visited)) chain.push_back(std::move(link));
    }
    return chain;
}

// Distance from the wanted size × scale to the directory's range, zero inside it. e.g. a Threshold
// directory of size 32, threshold 2 and scale 1 covers 30 to 34, so a request of 48 gives 48 −
// MaxSize, which is 16 when MaxSize defaults to 32.
std::int64_t distance(const ThemeDirectory& dir, std::int64_t size, std::int64_t scale) {
    const std::int64_t target = times(size, scale);
    std::int64_t low = dir.size, high = dir.size;
    if (dir.kind == DirectoryType::Scalable) low = dir.min_size, high = dir.max_size;
    if (dir.kind == DirectoryType::Threshold) low = minus(dir.size, dir.threshold), high = plus(dir.size, dir.threshold);
    const bool fixed = dir.kind == DirectoryType::Fixed;
    if (target < times(low, dir.scale)) return minus(times(fixed ? dir.size : dir.min_size, dir.scale), target);
    if (target > times(high, dir.scale)) return minus(target, times(fixed ? dir.size : dir.max_size, dir.scale));
    return 0;
}

std::vector<std::filesystem::path> directories(Chain chain, const std::vector<std::string>& contexts,
                                               std::int64_t size, std::int64_t scale, const Bases& bases) {
    std::vector<std::filesystem::path> found;
    for (auto& [theme, dirs] : chain) {
        std::vector<std::pair<std::int64_t, const ThemeDirectory*>> wanted;
        for (const auto& dir : dirs) {
            // Directories without a context always pass; those with one must match one of the
            // wanted contexts.
            if (dir.context && std::find(contexts.begin(), contexts.end(), *dir.context) == contexts.end()) continue;
            wanted.emplace_back(distance(dir, size, scale), &dir);
        }
        // Stable, so directories at equal distance keep their index order; themes are never mixed,
        // and every folder of an earlier theme in the chain comes first.
        std::stable_sort(wanted.begin(), wanted.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
        for (const auto& [_, dir] : wanted) {
            for (const auto& base : bases) {
                // Each ranked directory is looked up under every base in order, and only existing
                // folders are returned.
                std::filesystem::path path = base / theme / dir->name;
                if (is_folder(path)) found.push_back(std::move(path));
            }
        }
    }
    return found;
}

}  // namespace velmora::host::icon_theme

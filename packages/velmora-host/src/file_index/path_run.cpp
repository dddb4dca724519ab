#include "velmora/host/file_index/path_run.hpp"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <cstring>

#include "velmora/host/file_index/file_search.hpp"

namespace velmora::host {

namespace {

// Lowered a slice at a time, so a search never holds a lower-cased copy of the whole run.
constexpr std::size_t slice_bytes = 64 * 1024;

char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Whether the full lower-case mapping does more than lower ASCII letters: a character outside
// ASCII that lowers, or bytes that are not UTF-8 (matched as they are, capitals included).
bool lowers_beyond_ascii(std::string_view path) {
    const auto length = static_cast<int32_t>(path.size());
    for (int32_t at = 0; at < length;) {
        if (static_cast<unsigned char>(path[static_cast<std::size_t>(at)]) < 0x80) {
            ++at;
            continue;
        }
        UChar32 c = 0;
        U8_NEXT(path.data(), at, length, c);
        if (c < 0 || u_tolower(c) != c || u_hasBinaryProperty(c, UCHAR_CHANGES_WHEN_LOWERCASED)) return true;
    }
    return false;
}

bool holds_all(std::string_view candidate, const std::vector<std::string_view>& words) {
    return std::all_of(words.begin(), words.end(),
                       [candidate](std::string_view word) { return candidate.find(word) != std::string_view::npos; });
}

}  // namespace

PathRun::PathRun(const std::vector<std::string_view>& sorted) {
    std::size_t total = 0;
    for (auto path : sorted) total += path.size() + 1;
    text_.reserve(total);
    starts_.reserve(sorted.size() + 1);
    for (auto path : sorted) {
        if (lowers_beyond_ascii(path)) own_lowering_.emplace_back(starts_.size(), lowered(path));
        starts_.push_back(text_.size());
        text_ += path;
        text_ += '\n';
    }
    starts_.push_back(text_.size());
}

std::size_t PathRun::lower_bound(std::string_view path) const {
    std::size_t low = 0, high = size();
    while (low < high) {
        const std::size_t middle = low + (high - low) / 2;
        if (this->path(middle) < path) {
            low = middle + 1;
        } else {
            high = middle;
        }
    }
    return low;
}

bool PathRun::contains(std::string_view path) const {
    const std::size_t at = lower_bound(path);
    return at < size() && this->path(at) == path;
}

PathRun::Matches PathRun::find(const std::vector<std::string_view>& words, std::size_t limit) const {
    Matches matches;
    const auto take = [&](std::size_t i) {
        if (matches.first.size() < limit) matches.first.push_back(i);
        ++matches.count;
    };
    if (words.empty()) {
        for (std::size_t i = 0; i < size(); ++i) take(i);
        return matches;
    }
    // The longest word is the rarest, most likely: it is the one hunted through the text.
    std::vector<std::string_view> rest = words;
    std::iter_swap(rest.begin(), std::max_element(rest.begin(), rest.end(), [](auto a, auto b) {
                       return a.size() < b.size();
                   }));
    const std::string_view first = rest.front();
    rest.erase(rest.begin());

    std::vector<std::size_t> own;  // the paths matched by their own lower-case form
    std::size_t own_count = 0;
    for (const auto& [i, lower] : own_lowering_) {
        if (lower.find(first) != std::string::npos && holds_all(lower, rest)) {
            if (own.size() < limit) own.push_back(i);
            ++own_count;
        }
    }

    auto skipped = own_lowering_.begin();
    std::string slice;
    for (std::size_t from = 0; from < size();) {
        std::size_t to = from + 1;
        while (to < size() && starts_[to + 1] - starts_[from] <= slice_bytes) ++to;
        const std::size_t base = starts_[from];
        slice.resize(starts_[to] - base);
        std::transform(text_.begin() + static_cast<std::ptrdiff_t>(base),
                       text_.begin() + static_cast<std::ptrdiff_t>(starts_[to]), slice.begin(), ascii_lower);
        std::size_t at = 0;
        while (at < slice.size()) {
            const void* hit = ::memmem(slice.data() + at, slice.size() - at, first.data(), first.size());
            if (hit == nullptr) break;
            const std::size_t offset = base + static_cast<std::size_t>(static_cast<const char*>(hit) - slice.data());
            const std::size_t i = static_cast<std::size_t>(
                std::upper_bound(starts_.begin() + static_cast<std::ptrdiff_t>(from),
                                 starts_.begin() + static_cast<std::ptrdiff_t>(to), offset) - starts_.begin()) - 1;
            const std::string_view candidate =
                std::string_view(slice).substr(starts_[i] - base, starts_[i + 1] - starts_[i] - 1);
            while (skipped != own_lowering_.end() && skipped->first < i) ++skipped;
            const bool lowered_apart = skipped != own_lowering_.end() && skipped->first == i;
            if (!lowered_apart && holds_all(candidate, rest)) take(i);
            at = starts_[i + 1] - base;
        }
        from = to;
    }

    if (own_count == 0) return matches;
    std::vector<std::size_t> both;
    std::merge(matches.first.begin(), matches.first.end(), own.begin(), own.end(), std::back_inserter(both));
    if (both.size() > limit) both.resize(limit);
    matches.first = std::move(both);
    matches.count += own_count;
    return matches;
}

std::vector<std::string_view> merged(const PathRuns& runs) {
    std::size_t total = 0;
    for (const auto& run : runs) total += run->size();
    std::vector<std::string_view> all;
    all.reserve(total);
    std::vector<std::size_t> at(runs.size(), 0);
    for (;;) {
        std::size_t least = runs.size();
        for (std::size_t r = 0; r < runs.size(); ++r) {
            if (at[r] == runs[r]->size()) continue;
            if (least == runs.size() || runs[r]->path(at[r]) < runs[least]->path(at[least])) least = r;
        }
        if (least == runs.size()) return all;
        all.push_back(runs[least]->path(at[least]++));
    }
}

}  // namespace velmora::host

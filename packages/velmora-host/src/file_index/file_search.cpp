#include "velmora/host/file_index/file_search.hpp"

#include <unicode/uchar.h>
#include <unicode/ucasemap.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <cstring>
#include <memory>

#include "velmora/invariant.hpp"

namespace velmora::host {

namespace {

struct CaseMapClose {
    void operator()(UCaseMap* map) const { ucasemap_close(map); }
};
using CaseMap = std::unique_ptr<UCaseMap, CaseMapClose>;

CaseMap root_case_map() {
    UErrorCode status = U_ZERO_ERROR;
    CaseMap map(ucasemap_open("", 0, &status));
    check(U_SUCCESS(status), "the root case mapping opens");
    return map;
}

bool is_ascii(std::string_view text) {
    return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

void append_lowered(const UCaseMap* map, std::string_view text, std::string& out) {
    if (is_ascii(text)) {
        for (char c : text) out += c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
        return;
    }
    const std::size_t at = out.size();
    out.resize(at + text.size() * 3 + 16);
    UErrorCode status = U_ZERO_ERROR;
    int32_t length = ucasemap_utf8ToLower(map, out.data() + at, static_cast<int32_t>(out.size() - at), text.data(),
                                          static_cast<int32_t>(text.size()), &status);
    if (status == U_BUFFER_OVERFLOW_ERROR) {
        out.resize(at + static_cast<std::size_t>(length));
        status = U_ZERO_ERROR;
        length = ucasemap_utf8ToLower(map, out.data() + at, length, text.data(), static_cast<int32_t>(text.size()),
                                      &status);
    }
    if (U_FAILURE(status)) {
        out.resize(at);
        out += text;  // not UTF-8: matched as it is
        return;
    }
    out.resize(at + static_cast<std::size_t>(length));
}

std::vector<std::string_view> words_of(std::string_view text) {
    std::vector<std::string_view> words;
    std::size_t start = 0;
    bool in_word = false;
    for (int32_t at = 0; at < static_cast<int32_t>(text.size());) {
        const int32_t here = at;
        UChar32 c = 0;
        U8_NEXT(text.data(), at, static_cast<int32_t>(text.size()), c);
        const bool space = c >= 0 && u_isUWhiteSpace(c);
        if (space && in_word) words.push_back(text.substr(start, static_cast<std::size_t>(here) - start));
        if (!space && !in_word) start = static_cast<std::size_t>(here);
        in_word = !space;
    }
    if (in_word) words.push_back(text.substr(start));
    return words;
}

}  // namespace

std::string lowered(std::string_view text) {
    std::string out;
    append_lowered(root_case_map().get(), text, out);
    return out;
}

FileSearch::FileSearch(std::vector<std::string> paths) {
    std::size_t total = 0;
    for (const auto& path : paths) total += path.size();
    paths_.reserve(total);
    lowered_.reserve(total + paths.size());
    starts_.reserve(paths.size());
    lowered_starts_.reserve(paths.size());
    const CaseMap map = root_case_map();
    for (auto& path : paths) {
        starts_.push_back(paths_.size());
        paths_ += path;
        lowered_starts_.push_back(lowered_.size());
        append_lowered(map.get(), path, lowered_);
        lowered_ += '\n';
        std::string().swap(path);
    }
}

std::string_view FileSearch::path(std::size_t i) const {
    const std::size_t end = i + 1 < starts_.size() ? starts_[i + 1] : paths_.size();
    return std::string_view(paths_).substr(starts_[i], end - starts_[i]);
}

bool FileSearch::has_entries_under(std::string_view path) const {
    const std::string prefix = std::string(path) + "/";
    std::size_t low = 0, high = starts_.size();
    while (low < high) {
        const std::size_t middle = low + (high - low) / 2;
        if (this->path(middle) < prefix) {
            low = middle + 1;
        } else {
            high = middle;
        }
    }
    return low < starts_.size() && this->path(low).starts_with(prefix);
}

FoundPaths FileSearch::find(std::string_view query, std::size_t limit) const {
    const std::string lowered_query = lowered(query);
    std::vector<std::string_view> words = words_of(lowered_query);
    FoundPaths found;
    const auto take = [&](std::size_t i) {
        if (found.paths.size() < limit) {
            std::string path(this->path(i));
            if (has_entries_under(path)) path += '/';
            found.paths.push_back(std::move(path));
        }
        ++found.matched;
    };
    if (words.empty()) {
        for (std::size_t i = 0; i < starts_.size(); ++i) take(i);
        return found;
    }
    // The longest word is the rarest, most likely: it is the one hunted through the whole text.
    std::iter_swap(words.begin(), std::max_element(words.begin(), words.end(), [](auto a, auto b) {
                       return a.size() < b.size();
                   }));
    const std::string_view first = words.front();
    std::size_t at = 0;
    while (at < lowered_.size()) {
        const void* hit = ::memmem(lowered_.data() + at, lowered_.size() - at, first.data(), first.size());
        if (hit == nullptr) break;
        const auto offset = static_cast<std::size_t>(static_cast<const char*>(hit) - lowered_.data());
        const std::size_t i =
            static_cast<std::size_t>(std::upper_bound(lowered_starts_.begin(), lowered_starts_.end(), offset) -
                                     lowered_starts_.begin()) - 1;
        const std::size_t end = i + 1 < lowered_starts_.size() ? lowered_starts_[i + 1] : lowered_.size();
        const std::string_view candidate = std::string_view(lowered_).substr(lowered_starts_[i], end - 1 - lowered_starts_[i]);
        if (std::all_of(words.begin() + 1, words.end(),
                        [candidate](std::string_view word) { return candidate.find(word) != std::string_view::npos; })) {
            take(i);
        }
        at = end;
    }
    return found;
}

}  // namespace velmora::host

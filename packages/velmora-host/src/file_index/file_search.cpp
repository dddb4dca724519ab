#include "velmora/host/file_index/file_search.hpp"

#include <unicode/uchar.h>
#include <unicode/ucasemap.h>
#include <unicode/utf8.h>

#include <algorithm>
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
    if (paths.empty()) return;
    runs_.push_back(std::make_shared<const PathRun>(std::vector<std::string_view>(paths.begin(), paths.end())));
}

FileSearch FileSearch::sharing(PathRuns runs) {
    FileSearch search;
    search.runs_ = std::move(runs);
    return search;
}

std::size_t FileSearch::size() const {
    std::size_t total = 0;
    for (const auto& run : runs_) total += run->size();
    return total;
}

bool FileSearch::has_entries_under(std::string_view path) const {
    const std::string prefix = std::string(path) + "/";
    return std::any_of(runs_.begin(), runs_.end(), [&prefix](const auto& run) {
        const std::size_t at = run->lower_bound(prefix);
        return at < run->size() && run->path(at).starts_with(prefix);
    });
}

FoundPaths FileSearch::find(std::string_view query, std::size_t limit) const {
    const std::string lowered_query = lowered(query);
    const std::vector<std::string_view> words = words_of(lowered_query);
    FoundPaths found;
    // Each run's first matches, merged into byte order.
    std::vector<std::string_view> first;
    for (const auto& run : runs_) {
        auto matches = run->find(words, limit);
        found.matched += matches.count;
        for (std::size_t i : matches.first) first.push_back(run->path(i));
    }
    if (runs_.size() > 1) std::sort(first.begin(), first.end());
    if (first.size() > limit) first.resize(limit);
    for (std::string_view taken : first) {
        std::string path(taken);
        if (has_entries_under(path)) path += '/';
        found.paths.push_back(std::move(path));
    }
    return found;
}

}  // namespace velmora::host

#pragma once
// An immutable, sorted run of distinct paths kept back to back in one buffer. Search snapshots
// share runs, so publishing new paths costs a run of the new ones, not a copy of the index.
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace velmora::host {

class PathRun {
public:
    // `sorted` in ascending byte order, without duplicates.
    explicit PathRun(const std::vector<std::string_view>& sorted);

    std::size_t size() const { return starts_.size() - 1; }
    std::string_view path(std::size_t i) const {
        return std::string_view(text_).substr(starts_[i], starts_[i + 1] - starts_[i] - 1);
    }
    // The first position whose path is not less than `path`.
    std::size_t lower_bound(std::string_view path) const;
    bool contains(std::string_view path) const;

    struct Matches {
        std::vector<std::size_t> first;  // positions, ascending, at most the limit asked for
        std::size_t count = 0;
    };
    // The paths whose lower-case form holds every word (words already lower-cased, none empty).
    Matches find(const std::vector<std::string_view>& words, std::size_t limit) const;

private:
    std::string text_;                 // each path followed by a line feed
    std::vector<std::size_t> starts_;  // where each path begins, and the end of the text
    // The paths whose lower-case form is not their ASCII letters lowered, with that form; most
    // paths are matched on the fly and need no lower-cased copy.
    std::vector<std::pair<std::size_t, std::string>> own_lowering_;
};

using PathRuns = std::vector<std::shared_ptr<const PathRun>>;

// Every path of the runs, which hold no path twice, in ascending byte order.
std::vector<std::string_view> merged(const PathRuns& runs);

}  // namespace velmora::host

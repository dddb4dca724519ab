#pragma once
// A snapshot of the home index made ready for matching. It never changes once made, so any
// number of threads search it at once without a lock.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "velmora/host/file_index/path_run.hpp"

namespace velmora::host {

struct FoundPaths {
    std::vector<std::string> paths;  // at most the limit asked for
    std::size_t matched = 0;         // every match
    bool operator==(const FoundPaths&) const = default;
};

// The full Unicode lower-case mapping (one character may become several; a capital sigma at
// the end of a word becomes the final small sigma).
std::string lowered(std::string_view text);

class FileSearch {
public:
    // `paths` in ascending byte order, as the index gives them.
    explicit FileSearch(std::vector<std::string> paths = {});
    // Runs that hold no path twice, shared with the index and earlier snapshots.
    static FileSearch sharing(PathRuns runs);

    // The first `limit` paths, in byte order, whose lower-case form holds every word of the
    // lower-cased query; a directory with indexed entries gets a "/" appended. No words match
    // every path. The count covers all matches.
    FoundPaths find(std::string_view query, std::size_t limit) const;

    std::size_t size() const;

private:
    bool has_entries_under(std::string_view path) const;

    PathRuns runs_;
};

}  // namespace velmora::host

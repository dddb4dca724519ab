#pragma once
// The set of paths under the home that the file search offers, rebuilt by confirmation: a
// rebuild marks every known path unconfirmed, the walk and the notices confirm what exists,
// and the end of the rebuild drops the rest.
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "velmora/host/file_index/path_run.hpp"

namespace velmora::host {

class FileIndex {
public:
    // Starts rebuilding from the paths remembered from the last run.
    explicit FileIndex(std::vector<std::string> remembered = {});

    void found(std::vector<std::string> paths);
    void appeared(std::string path);
    // The path and everything under it.
    void vanished(std::string_view path);
    void rebuilding();
    void built();

    // Every path, in byte order.
    std::vector<std::string> files() const;
    std::size_t size() const;
    bool in_rebuild() const { return in_rebuild_; }
    // Whether anything changed since the last take; clears the flag.
    bool take_changed();

    // The paths as runs to search: what came since the last call becomes a run of its own, so a
    // snapshot shares every earlier run instead of copying the index.
    PathRuns runs();

private:
    using Fresh = std::set<std::string, std::less<>>;
    Fresh::iterator add(std::string path, Fresh::iterator hint);
    bool in_runs(std::string_view path) const;
    // What came since the last run into a run of its own.
    void seal();
    std::vector<std::string_view> every_path() const;
    // Everything into one run, leaving out the gone paths and `dropped`.
    void compact(const std::set<std::string_view>& dropped = {});

    // The paths live in immutable runs, paths found since the last `runs` in `fresh_`; a path
    // removed from a run is listed in `gone_` until the runs are compacted.
    PathRuns runs_;
    Fresh fresh_;
    std::set<std::string, std::less<>> gone_;
    // The paths known when the rebuild began, and which of them nothing has named since.
    std::shared_ptr<const PathRun> rebuilt_from_;
    std::vector<bool> unconfirmed_;
    bool in_rebuild_ = true;
    bool changed_ = true;
};

}  // namespace velmora::host

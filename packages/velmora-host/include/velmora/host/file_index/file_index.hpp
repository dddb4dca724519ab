#pragma once
// The set of paths under the home that the file search offers, rebuilt by confirmation: a
// rebuild marks every known path unconfirmed, the walk and the notices confirm what exists,
// and the end of the rebuild drops the rest.
#include <set>
#include <string>
#include <string_view>
#include <vector>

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
    std::size_t size() const { return files_.size(); }
    bool in_rebuild() const { return in_rebuild_; }
    // Whether anything changed since the last take; clears the flag.
    bool take_changed();

private:
    std::set<std::string, std::less<>> files_;
    std::set<std::string, std::less<>> unconfirmed_;
    bool in_rebuild_ = true;
    bool changed_ = true;
};

}  // namespace velmora::host

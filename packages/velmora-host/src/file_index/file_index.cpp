#include "velmora/host/file_index/file_index.hpp"

#include <utility>

namespace velmora::host {

FileIndex::FileIndex(std::vector<std::string> remembered)
    : files_(std::make_move_iterator(remembered.begin()), std::make_move_iterator(remembered.end())),
      unconfirmed_(files_) {}

void FileIndex::found(std::vector<std::string> paths) {
    for (auto& path : paths) appeared(std::move(path));
}

void FileIndex::appeared(std::string path) {
    if (auto found = unconfirmed_.find(path); found != unconfirmed_.end()) unconfirmed_.erase(found);
    if (files_.insert(std::move(path)).second) changed_ = true;
}

void FileIndex::vanished(std::string_view path) {
    if (auto found = files_.find(path); found != files_.end()) {
        files_.erase(found);
        changed_ = true;
    }
    const std::string prefix = std::string(path) + "/";
    auto first = files_.lower_bound(prefix);
    auto last = first;
    while (last != files_.end() && last->starts_with(prefix)) ++last;
    if (first != last) {
        files_.erase(first, last);
        changed_ = true;
    }
}

void FileIndex::rebuilding() {
    unconfirmed_ = files_;
    in_rebuild_ = true;
    changed_ = true;
}

void FileIndex::built() {
    for (const auto& path : unconfirmed_) files_.erase(path);
    unconfirmed_.clear();
    in_rebuild_ = false;
    changed_ = true;
}

std::vector<std::string> FileIndex::files() const { return {files_.begin(), files_.end()}; }

bool FileIndex::take_changed() { return std::exchange(changed_, false); }

}  // namespace velmora::host

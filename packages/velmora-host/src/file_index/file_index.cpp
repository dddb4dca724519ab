#include "velmora/host/file_index/file_index.hpp"

#include <algorithm>
#include <utility>

namespace velmora::host {

namespace {

// The sorted union of the runs' paths and `fresh`, without `gone` and `dropped`.
std::vector<std::string_view> joined(const PathRuns& runs, const std::set<std::string, std::less<>>& fresh,
                                     const std::set<std::string, std::less<>>& gone,
                                     const std::set<std::string_view>& dropped) {
    std::vector<std::string_view> from_runs = merged(runs);
    std::vector<std::string_view> all;
    all.reserve(from_runs.size() + fresh.size());
    std::merge(from_runs.begin(), from_runs.end(), fresh.begin(), fresh.end(), std::back_inserter(all));
    if (!gone.empty() || !dropped.empty()) {
        std::erase_if(all, [&](std::string_view path) { return gone.contains(path) || dropped.contains(path); });
    }
    return all;
}

}  // namespace

FileIndex::FileIndex(std::vector<std::string> remembered) {
    std::sort(remembered.begin(), remembered.end());
    remembered.erase(std::unique(remembered.begin(), remembered.end()), remembered.end());
    if (!remembered.empty()) {
        runs_.push_back(std::make_shared<const PathRun>(std::vector<std::string_view>(remembered.begin(), remembered.end())));
    }
    rebuilding();
}

void FileIndex::found(std::vector<std::string> paths) {
    // In order, each new path lands right after the one before: the hint spares the search.
    std::sort(paths.begin(), paths.end());
    auto hint = fresh_.begin();
    for (auto& path : paths) hint = add(std::move(path), hint);
}

void FileIndex::appeared(std::string path) { add(std::move(path), fresh_.end()); }

FileIndex::Fresh::iterator FileIndex::add(std::string path, Fresh::iterator hint) {
    if (rebuilt_from_) {
        const std::size_t at = rebuilt_from_->lower_bound(path);
        if (at < rebuilt_from_->size() && rebuilt_from_->path(at) == path) unconfirmed_[at] = false;
    }
    if (in_runs(path)) {
        if (auto was = gone_.find(path); was != gone_.end()) {
            gone_.erase(was);
            changed_ = true;
        }
        return hint;
    }
    const std::size_t before = fresh_.size();
    hint = fresh_.insert(hint, std::move(path));
    if (fresh_.size() != before) changed_ = true;
    return std::next(hint);
}

void FileIndex::vanished(std::string_view path) {
    const std::string prefix = std::string(path) + "/";
    if (auto found = fresh_.find(path); found != fresh_.end()) {
        fresh_.erase(found);
        changed_ = true;
    }
    auto first = fresh_.lower_bound(prefix);
    auto last = first;
    while (last != fresh_.end() && last->starts_with(prefix)) ++last;
    if (first != last) {
        fresh_.erase(first, last);
        changed_ = true;
    }
    for (const auto& run : runs_) {
        if (run->contains(path) && gone_.emplace(path).second) changed_ = true;
        for (std::size_t at = run->lower_bound(prefix); at < run->size() && run->path(at).starts_with(prefix); ++at) {
            if (gone_.emplace(run->path(at)).second) changed_ = true;
        }
    }
}

void FileIndex::rebuilding() {
    compact();
    rebuilt_from_ = runs_.empty() ? nullptr : runs_.front();
    unconfirmed_.assign(rebuilt_from_ ? rebuilt_from_->size() : 0, true);
    in_rebuild_ = true;
    changed_ = true;
}

void FileIndex::built() {
    std::set<std::string_view> dropped;
    for (std::size_t i = 0; i < unconfirmed_.size(); ++i) {
        if (unconfirmed_[i]) dropped.insert(rebuilt_from_->path(i));
    }
    // With nothing to drop the walk's runs stay as they are: joining them would copy the index.
    if (dropped.empty() && gone_.empty()) {
        seal();
    } else {
        compact(dropped);
    }
    rebuilt_from_.reset();
    unconfirmed_.clear();
    in_rebuild_ = false;
    changed_ = true;
}

std::vector<std::string> FileIndex::files() const {
    const auto all = joined(runs_, fresh_, gone_, {});
    return {all.begin(), all.end()};
}

std::size_t FileIndex::size() const {
    std::size_t total = fresh_.size();
    for (const auto& run : runs_) total += run->size();
    return total - gone_.size();
}

bool FileIndex::take_changed() { return std::exchange(changed_, false); }

PathRuns FileIndex::runs() {
    if (!gone_.empty()) {
        compact();
    } else if (!fresh_.empty()) {
        seal();
        // Outside a walk, runs of like size are joined so searches see few of them; a walk's
        // runs are each about half a second of it, few enough as they are.
        while (!in_rebuild_ && runs_.size() > 1 && runs_[runs_.size() - 2]->size() <= 2 * runs_.back()->size()) {
            const PathRuns last_two(runs_.end() - 2, runs_.end());
            auto joined_run = std::make_shared<const PathRun>(merged(last_two));
            runs_.pop_back();
            runs_.back() = std::move(joined_run);
        }
    }
    return runs_;
}

void FileIndex::seal() {
    if (fresh_.empty()) return;
    runs_.push_back(std::make_shared<const PathRun>(std::vector<std::string_view>(fresh_.begin(), fresh_.end())));
    fresh_.clear();
}

bool FileIndex::in_runs(std::string_view path) const {
    return std::any_of(runs_.begin(), runs_.end(), [path](const auto& run) { return run->contains(path); });
}

void FileIndex::compact(const std::set<std::string_view>& dropped) {
    if (runs_.size() <= 1 && fresh_.empty() && gone_.empty() && dropped.empty()) return;
    const auto all = joined(runs_, fresh_, gone_, dropped);
    auto one = std::make_shared<const PathRun>(all);
    runs_.clear();
    if (one->size() > 0) runs_.push_back(std::move(one));
    fresh_.clear();
    gone_.clear();
}

}  // namespace velmora::host

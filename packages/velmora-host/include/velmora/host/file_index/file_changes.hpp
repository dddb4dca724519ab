#pragma once
// What a file-change notice means for the home index: paths that appeared and paths that
// vanished, after the omit rules the walk applies.
#include <string>
#include <string_view>
#include <vector>

#include "velmora/config/files.hpp"

namespace velmora::host {

// What a notifier reports about the entries of a watched directory.
enum class NoticeKind {
    Created,
    Removed,
    RenamedFrom,  // the old name
    RenamedTo,    // the new name
    Renamed,      // both: the old path first, the new one second
    Modified,     // content or attributes
    Other,
};

struct FileNotice {
    std::vector<std::string> paths;  // absolute
    NoticeKind kind = NoticeKind::Other;
    bool rescan = false;  // notices were lost: what is known may be out of date
    bool operator==(const FileNotice&) const = default;
};

struct Change {
    enum class Kind { Appeared, Vanished };
    Kind kind;
    std::string path;  // relative to the home
    bool operator==(const Change&) const = default;
};

namespace file_changes {

// The paths relative to the home that neither the rules nor any of their ancestors omit.
std::vector<std::string> offerable(const std::vector<std::string>& paths, std::string_view home,
                                   const config::Omit& omit);

std::vector<Change> changes(const FileNotice& notice, std::string_view home, const config::Omit& omit);

}  // namespace file_changes

}  // namespace velmora::host

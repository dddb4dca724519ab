#pragma once
// The home directory's file index as the chrome link searches it: the snapshot the indexing
// thread last offered the pages.
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::compositor {

struct FoundPaths {
    std::vector<std::string> paths;  // at most the limit asked for
    std::size_t matched = 0;         // every match
};

class FileSearch {
public:
    virtual ~FileSearch() = default;
    virtual FoundPaths find(std::string_view query, std::size_t limit) const = 0;
};

struct Offered {
    std::shared_ptr<const FileSearch> search;
    bool indexing = false;  // the index is still being built
};

}  // namespace velmora::compositor

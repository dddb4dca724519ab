#pragma once
// The home directory's file index as the chrome link searches it: the snapshot the indexing
// thread last offered the pages.
#include "velmora/host/file_index/file_search.hpp"

namespace velmora::compositor {

struct Offered {
    velmora::host::FileSearch search;
    bool in_rebuild = false;  // a walk is under way: paths may be missing or gone
};

}  // namespace velmora::compositor

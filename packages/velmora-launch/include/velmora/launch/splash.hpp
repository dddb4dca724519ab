#pragma once
// The splash page's side of a slow first build: the progress document it reads, the copy of
// the page into the runtime directory, and waiting for the page to say its ending played.
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "velmora/result.hpp"
#include "velmora/sys_error.hpp"

namespace velmora::launch {

struct Progress {
    enum class State { Starting, Resolving, Installing, Bundling, Built, Failed };
    State state;
    std::vector<std::string> packages;  // Installing
    std::string ended;                  // Built: where the page marks its ending
    std::uint32_t supervisor = 0;       // Failed: the launcher's pid
    std::string why;                    // Failed
};

// The compact document, "state" first.
Result<std::string, SysError> progress_text(const Progress& progress);
// Replaces progress.json in `folder`.
Result<Unit, SysError> tell(const std::string& folder, const Progress& progress);
// Copies one regular file's bytes and permission bits, creating or replacing the target.
Result<Unit, SysError> copy_file(const std::string& from, const std::string& to);
// Copies the tree under `from` into `to`, following links.
Result<Unit, SysError> copy_tree(const std::string& from, const std::string& to);
// Whether `path` exists, waiting for it in 50 ms steps up to `limit`.
bool the_page_ends(const std::string& path, std::chrono::milliseconds limit);

}  // namespace velmora::launch

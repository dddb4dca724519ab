#pragma once
// The engine's profile: a folder under the desktop's state directory that one desktop at a
// time holds, through an exclusive lock on a file beside it.
#include <optional>
#include <string>

#include "velmora/launch/environment.hpp"
#include "velmora/owned_fd.hpp"
#include "velmora/result.hpp"
#include "velmora/sys_error.hpp"

namespace velmora::launch {

// XDG_STATE_HOME/velmora, else HOME/.local/state/velmora; each only when absolute.
std::optional<std::string> state_directory(const Lookup& lookup);

// A claimed profile; the claim lasts while the lock file stays open.
struct Claimed {
    std::string profile;
    OwnedFd lock;
    // Whether this claim created the lock file; a claim only holds a file still at its path,
    // so the file may be removed while the claim holds it.
    bool made_the_lock_file = false;
};

// Claims `requested`, or the first of requested-2, requested-3, ... that nobody holds.
Result<Claimed, SysError> claim(const std::string& requested);

}  // namespace velmora::launch

#pragma once
// A failure of a file operation as the portals report it: the kind and a message, which is
// the system's text unless the operation words its own.
#include <string>

#include "velmora/sys_error.hpp"

namespace velmora::host {

struct IoError {
    ErrorKind kind = ErrorKind::Uncategorized;
    std::string message;

    static IoError of(const SysError& error) { return {error.kind(), error.text()}; }
    bool operator==(const IoError&) const = default;
};

}  // namespace velmora::host

#pragma once
// The document of a print job, read whole from the descriptor an application handed over.
#include <cstddef>
#include <string>

#include "velmora/owned_fd.hpp"
#include "velmora/result.hpp"

namespace velmora::host::print_document {

// The most a print job holds in memory; a larger document is refused, not read on.
inline constexpr std::size_t largest = std::size_t{512} << 20;

// Everything from the descriptor's position to its end; the descriptor is closed once reading
// ends. The failure is a message for the log: the system's text, or the size refusal.
Result<std::string, std::string> read(OwnedFd fd, std::size_t limit = largest);

}  // namespace velmora::host::print_document

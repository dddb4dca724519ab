#include "velmora/host/printing/document.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "velmora/sys_error.hpp"

namespace velmora::host::print_document {

namespace {

std::string too_large(std::size_t limit) {
    return "the document is larger than " + std::to_string(limit) + " bytes, more than a print job takes";
}

}  // namespace

Result<std::string, std::string> read(OwnedFd fd, std::size_t limit) {
    std::string document;
    struct stat status {};
    if (::fstat(fd.get(), &status) == 0 && S_ISREG(status.st_mode)) {
        const off_t at = ::lseek(fd.get(), 0, SEEK_CUR);
        if (at >= 0 && status.st_size > at) {
            const auto left = static_cast<std::size_t>(status.st_size - at);
            if (left > limit) return fail(too_large(limit));
            document.reserve(left);
        }
    }
    char buffer[65536];
    for (;;) {
        const ssize_t got = ::read(fd.get(), buffer, sizeof buffer);
        if (got == 0) return document;
        if (got < 0) {
            if (errno == EINTR) continue;
            return fail(SysError::last().text());
        }
        if (document.size() + static_cast<std::size_t>(got) > limit) return fail(too_large(limit));
        document.append(buffer, static_cast<std::size_t>(got));
    }
}

}  // namespace velmora::host::print_document

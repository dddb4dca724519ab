#include "velmora/random_bytes.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "velmora/invariant.hpp"
#include "velmora/owned_fd.hpp"

namespace velmora {

void random_bytes(std::span<unsigned char> out, const std::string& what) {
    const int opened = ::open("/dev/urandom", O_RDONLY | O_CLOEXEC);
    if (opened < 0) invariant_broken(what);
    const OwnedFd fd(opened);
    std::size_t got = 0;
    while (got < out.size()) {
        const ssize_t n = ::read(fd.get(), out.data() + got, out.size() - got);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) invariant_broken(what);
        got += static_cast<std::size_t>(n);
    }
}

std::string random_hex(std::size_t count, const std::string& what) {
    static constexpr char digits[] = "0123456789abcdef";
    std::vector<unsigned char> bytes(count);
    random_bytes(bytes, what);
    std::string text;
    text.reserve(count * 2);
    for (unsigned char byte : bytes) {
        text += digits[byte >> 4];
        text += digits[byte & 0xF];
    }
    return text;
}

}  // namespace velmora

#include "velmora/compositor/loop/channel.hpp"

#include <cerrno>
#include <cstdint>
#include <sys/eventfd.h>
#include <unistd.h>

#include "velmora/invariant.hpp"

namespace velmora::compositor::detail {

Wakeup::Wakeup() : fd_(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {
    check(fd_ >= 0, "an eventfd can be made for every channel");
}

Wakeup::~Wakeup() { ::close(fd_); }

void Wakeup::ring() const {
    const std::uint64_t one = 1;
    // EAGAIN would mean the counter is full, and so already wakes the loop.
    while (::write(fd_, &one, sizeof one) < 0 && errno == EINTR) {
    }
}

void Wakeup::clear() const {
    std::uint64_t count;
    while (::read(fd_, &count, sizeof count) < 0 && errno == EINTR) {
    }
}

}  // namespace velmora::compositor::detail

/*
 * Checks Mapping::create, which returns either a mapping over a memfd of the given name and size
 * or an error carrying its errno code. bytes() spans the mapped memory and fd() is the descriptor
 * that consumers are handed; the same memory is seen through both. The descriptor closes when the
 * Mapping is destroyed, and a failed create leaves none open.
 */
#include "velmora/compositor/casting/memory.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <string>

namespace velmora::compositor::casting::memory {
namespace {

// Counts open descriptors by listing /proc/self/fd; any descriptor the listing itself opens
// appears in both counts alike.
std::size_t open_descriptors() {
    std::size_t count = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) ++count;
    return count;
}

TEST(CastMemory, AMappingIsANamedCloseOnExecMemfdSeenThroughItsDescriptor) {
    auto mapping = Mapping::create("velmora-cast", 4096 * 3);
    ASSERT_TRUE(mapping.ok()) << mapping.error().text();
    EXPECT_EQ(mapping->bytes().size(), 4096u * 3);
    const std::string link = std::filesystem::read_symlink("/proc/self/fd/" + std::to_string(mapping->fd()));
    // A memfd's link reads "/memfd:" followed by its name, so the check confirms both the kind of
    // file and the name.
    EXPECT_EQ(link.rfind("/memfd:velmora-cast", 0), 0u) << link;
    EXPECT_TRUE(::fcntl(mapping->fd(), F_GETFD) & FD_CLOEXEC);
    struct stat status {};
    ASSERT_EQ(::fstat(mapping->fd(), &status), 0);
    EXPECT_EQ(status.st_size, 4096 * 3);

    // What the loop writes, a consumer mapping the descriptor reads.
    std::memset(mapping->bytes().data() + 8190, 0x5a, 4);
    char seen[4] = {};
    ASSERT_EQ(::pread(mapping->fd(), seen, 4, 8190), 4);
    EXPECT_EQ(std::string(seen, 4), "ZZZZ");
}

TEST(CastMemory, AFailedMappingReturnsTheErrorAndLeavesNoDescriptor) {
    const std::size_t before = open_descriptors();
    auto empty = Mapping::create("velmora-cast", 0);
    ASSERT_FALSE(empty.ok());
    EXPECT_EQ(empty.error().code(), EINVAL);
    auto huge = Mapping::create("velmora-cast", std::size_t(1) << 63);
    ASSERT_FALSE(huge.ok());
    EXPECT_EQ(huge.error().code(), EINVAL);
    // Neither a zero size nor 2^63 bytes may leave a descriptor behind once create reports EINVAL.
    EXPECT_EQ(open_descriptors(), before);
}

TEST(CastMemory, DroppingTheMappingClosesItsDescriptor) {
    int fd;
    {
        auto mapping = Mapping::create("velmora-cast", 64);
        ASSERT_TRUE(mapping.ok());
        // Moving the value out of the result and letting it go out of scope must close the
        // descriptor, so fcntl afterwards fails with −1.
        Mapping moved = std::move(mapping).value();
        fd = moved.fd();
    }
    EXPECT_EQ(::fcntl(fd, F_GETFD), -1);
}

}  // namespace
}  // namespace velmora::compositor::casting::memory

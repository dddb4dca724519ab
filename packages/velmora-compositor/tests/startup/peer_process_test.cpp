// Naming the process at the other end of a Unix socket.
#include "velmora/compositor/startup/peer_process.hpp"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "velmora/owned_fd.hpp"

namespace velmora::compositor {
namespace {

TEST(PeerProcess, TheKernelNamesThePeer) {
    int ends[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends), 0);
    OwnedFd ours(ends[0]);
    OwnedFd theirs(ends[1]);
    auto owner = peer_owner(ours.get());
    ASSERT_TRUE(owner.ok()) << owner.error().text();
    EXPECT_EQ(owner->pid, ::getpid());
    EXPECT_EQ(owner->uid, ::getuid());
    EXPECT_EQ(owner->gid, ::getgid());
    EXPECT_EQ(owner->sandbox, std::nullopt);
    // Where the kernel hands out pidfds on their own file system, the inode is our pidfd's.
    const OwnedFd pidfd(static_cast<int>(::syscall(SYS_pidfd_open, ::getpid(), 0)));
    struct stat status {};
    if (owner->pidfd_inode && pidfd.valid() && ::fstat(pidfd.get(), &status) == 0) {
        EXPECT_EQ(*owner->pidfd_inode, status.st_ino);
    }

    OwnedFd unconnected(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    auto none = peer_owner(unconnected.get());
    // An unconnected socket has no peer: either no credentials or an error, never our process.
    if (none.ok()) {
        EXPECT_NE(none->pid, ::getpid());
    }
}

}  // namespace
}  // namespace velmora::compositor

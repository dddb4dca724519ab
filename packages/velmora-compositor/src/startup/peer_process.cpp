/*
 * Gives the process behind a Unix socket as its pid, uid and gid, and when the kernel can give a
 * pidfd for that peer on pidfs, also the pidfd's inode. Kernels without the pidfd option still
 * yield the credentials alone.
 */
#include "velmora/compositor/startup/peer_process.hpp"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/statfs.h>

#include <cerrno>

#include "velmora/owned_fd.hpp"

#ifndef SO_PEERPIDFD
// The option's value for headers that do not define it.
#define SO_PEERPIDFD 77
#endif

namespace velmora::compositor {

namespace {
// Compared with statfs's f_type to tell whether the pidfd lives on pidfs.
constexpr long peer_process_pidfs_magic = 0x50494446;
}

Result<protocol::Owner, SysError> peer_owner(int socket) {
    ucred credentials{};
    socklen_t length = sizeof credentials;
    if (::getsockopt(socket, SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0) return fail(SysError::last());
    protocol::Owner owner{.pid = credentials.pid, .uid = credentials.uid, .gid = credentials.gid};

    int pidfd = -1;
    length = sizeof pidfd;
    if (::getsockopt(socket, SOL_SOCKET, SO_PEERPIDFD, &pidfd, &length) != 0) {
        // ENOPROTOOPT means the kernel has no such option, which is not an error here.
        if (errno == ENOPROTOOPT) return owner;
        return fail(SysError::last());
    }
    // Owning the pidfd closes it on every return below.
    const OwnedFd held(pidfd);
    struct statfs filesystem {};
    if (::fstatfs(held.get(), &filesystem) != 0) return fail(SysError::last());
    // A pidfd not on pidfs leaves the inode unset.
    if (filesystem.f_type != peer_process_pidfs_magic) return owner;
    struct stat status {};
    if (::fstat(held.get(), &status) != 0) return fail(SysError::last());
    owner.pidfd_inode = status.st_ino;
    return owner;
}

}  // namespace velmora::compositor

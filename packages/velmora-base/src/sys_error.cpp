#include "velmora/sys_error.hpp"

#include <cerrno>
#include <cstring>

#include "velmora/invariant.hpp"

namespace velmora {

std::string_view kind_name(ErrorKind kind) {
    switch (kind) {
        case ErrorKind::NotFound: return "NotFound";
        case ErrorKind::PermissionDenied: return "PermissionDenied";
        case ErrorKind::ConnectionRefused: return "ConnectionRefused";
        case ErrorKind::ConnectionReset: return "ConnectionReset";
        case ErrorKind::HostUnreachable: return "HostUnreachable";
        case ErrorKind::NetworkUnreachable: return "NetworkUnreachable";
        case ErrorKind::ConnectionAborted: return "ConnectionAborted";
        case ErrorKind::NotConnected: return "NotConnected";
        case ErrorKind::AddrInUse: return "AddrInUse";
        case ErrorKind::AddrNotAvailable: return "AddrNotAvailable";
        case ErrorKind::NetworkDown: return "NetworkDown";
        case ErrorKind::BrokenPipe: return "BrokenPipe";
        case ErrorKind::AlreadyExists: return "AlreadyExists";
        case ErrorKind::WouldBlock: return "WouldBlock";
        case ErrorKind::NotADirectory: return "NotADirectory";
        case ErrorKind::IsADirectory: return "IsADirectory";
        case ErrorKind::DirectoryNotEmpty: return "DirectoryNotEmpty";
        case ErrorKind::ReadOnlyFilesystem: return "ReadOnlyFilesystem";
        case ErrorKind::FilesystemLoop: return "FilesystemLoop";
        case ErrorKind::StaleNetworkFileHandle: return "StaleNetworkFileHandle";
        case ErrorKind::InvalidInput: return "InvalidInput";
        case ErrorKind::InvalidData: return "InvalidData";
        case ErrorKind::UnexpectedEof: return "UnexpectedEof";
        case ErrorKind::TimedOut: return "TimedOut";
        case ErrorKind::WriteZero: return "WriteZero";
        case ErrorKind::StorageFull: return "StorageFull";
        case ErrorKind::NotSeekable: return "NotSeekable";
        case ErrorKind::QuotaExceeded: return "QuotaExceeded";
        case ErrorKind::FileTooLarge: return "FileTooLarge";
        case ErrorKind::ResourceBusy: return "ResourceBusy";
        case ErrorKind::ExecutableFileBusy: return "ExecutableFileBusy";
        case ErrorKind::Deadlock: return "Deadlock";
        case ErrorKind::CrossesDevices: return "CrossesDevices";
        case ErrorKind::TooManyLinks: return "TooManyLinks";
        case ErrorKind::InvalidFilename: return "InvalidFilename";
        case ErrorKind::ArgumentListTooLong: return "ArgumentListTooLong";
        case ErrorKind::Interrupted: return "Interrupted";
        case ErrorKind::Unsupported: return "Unsupported";
        case ErrorKind::OutOfMemory: return "OutOfMemory";
        case ErrorKind::InProgress: return "InProgress";
        case ErrorKind::TooManyOpenFiles: return "TooManyOpenFiles";
        case ErrorKind::InputOutputError: return "InputOutputError";
        case ErrorKind::Uncategorized: return "Uncategorized";
    }
    invariant_broken("an error kind is one of the named kinds");
}

ErrorKind kind_of_errno(int code) {
    switch (code) {
        case EPERM:
        case EACCES: return ErrorKind::PermissionDenied;
        case ENOENT: return ErrorKind::NotFound;
        case EIO: return ErrorKind::InputOutputError;
        case EEXIST: return ErrorKind::AlreadyExists;
        case EXDEV: return ErrorKind::CrossesDevices;
        case ENOTDIR: return ErrorKind::NotADirectory;
        case EISDIR: return ErrorKind::IsADirectory;
        case EINVAL: return ErrorKind::InvalidInput;
        case ENFILE:
        case EMFILE: return ErrorKind::TooManyOpenFiles;
        case ETXTBSY: return ErrorKind::ExecutableFileBusy;
        case EFBIG: return ErrorKind::FileTooLarge;
        case ENOSPC: return ErrorKind::StorageFull;
        case EROFS: return ErrorKind::ReadOnlyFilesystem;
        case EMLINK: return ErrorKind::TooManyLinks;
        case ENAMETOOLONG: return ErrorKind::InvalidFilename;
        case ENOTEMPTY: return ErrorKind::DirectoryNotEmpty;
        case ELOOP: return ErrorKind::FilesystemLoop;
        case EDQUOT: return ErrorKind::QuotaExceeded;
        case EBUSY: return ErrorKind::ResourceBusy;
        case EINTR: return ErrorKind::Interrupted;
        case ENOMEM: return ErrorKind::OutOfMemory;
        case ENOSYS:
        case EOPNOTSUPP: return ErrorKind::Unsupported;
        case EAGAIN: return ErrorKind::WouldBlock;
        case ESTALE: return ErrorKind::StaleNetworkFileHandle;
        case E2BIG: return ErrorKind::ArgumentListTooLong;
        case ESPIPE: return ErrorKind::NotSeekable;
        case EPIPE: return ErrorKind::BrokenPipe;
        case EDEADLK: return ErrorKind::Deadlock;
        case ETIMEDOUT: return ErrorKind::TimedOut;
        case EINPROGRESS: return ErrorKind::InProgress;
        case EADDRINUSE: return ErrorKind::AddrInUse;
        case EADDRNOTAVAIL: return ErrorKind::AddrNotAvailable;
        case ENETDOWN: return ErrorKind::NetworkDown;
        case ENETUNREACH: return ErrorKind::NetworkUnreachable;
        case EHOSTUNREACH: return ErrorKind::HostUnreachable;
        case ECONNREFUSED: return ErrorKind::ConnectionRefused;
        case ECONNRESET: return ErrorKind::ConnectionReset;
        case ECONNABORTED: return ErrorKind::ConnectionAborted;
        case ENOTCONN: return ErrorKind::NotConnected;
        default: return ErrorKind::Uncategorized;
    }
}

SysError SysError::last() { return SysError(errno); }

std::string SysError::text() const {
    if (text_ != nullptr) return text_;
    // The GNU strerror_r: thread-safe, and it may return a static string instead of filling buf.
    char buf[256];
    const char* description = ::strerror_r(code_, buf, sizeof buf);
    return std::string(description) + " (os error " + std::to_string(code_) + ")";
}

}  // namespace velmora

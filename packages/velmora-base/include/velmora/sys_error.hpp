#pragma once
// An operating-system error as a value: its number, its text for messages and its kind
// for messages that name the kind instead.
#include <string>
#include <string_view>

namespace velmora {

// Kinds of a system error. Most come from an error number; InvalidData (bytes that are not
// UTF-8), UnexpectedEof (a document that stops early) and WriteZero (a write that took no
// bytes) come from the callers themselves.
enum class ErrorKind {
    NotFound,
    PermissionDenied,
    ConnectionRefused,
    ConnectionReset,
    HostUnreachable,
    NetworkUnreachable,
    ConnectionAborted,
    NotConnected,
    AddrInUse,
    AddrNotAvailable,
    NetworkDown,
    BrokenPipe,
    AlreadyExists,
    WouldBlock,
    NotADirectory,
    IsADirectory,
    DirectoryNotEmpty,
    ReadOnlyFilesystem,
    FilesystemLoop,
    StaleNetworkFileHandle,
    InvalidInput,
    InvalidData,
    UnexpectedEof,
    TimedOut,
    WriteZero,
    StorageFull,
    NotSeekable,
    QuotaExceeded,
    FileTooLarge,
    ResourceBusy,
    ExecutableFileBusy,
    Deadlock,
    CrossesDevices,
    TooManyLinks,
    InvalidFilename,
    ArgumentListTooLong,
    Interrupted,
    Unsupported,
    OutOfMemory,
    InProgress,
    TooManyOpenFiles,
    InputOutputError,
    Uncategorized,
};

// The kind's CamelCase name, as messages quote it ("PermissionDenied").
std::string_view kind_name(ErrorKind kind);

// The kind of an error number; numbers without a kind of their own are Uncategorized.
ErrorKind kind_of_errno(int code);

class SysError {
public:
    explicit SysError(int code) : code_(code) {}
    // An error number for callers to test, with words of our own for messages where the
    // system's would mislead (EINVAL for a FIFO is "Invalid argument").
    SysError(int code, const char* text) : code_(code), text_(text) {}
    // The error the last failed call on this thread left in errno.
    static SysError last();

    int code() const { return code_; }
    ErrorKind kind() const { return kind_of_errno(code_); }
    std::string_view kind_name() const { return velmora::kind_name(kind()); }
    // "No such file or directory (os error 2)", or the words given.
    std::string text() const;

    bool operator==(const SysError& other) const {
        return code_ == other.code_ && std::string_view(text_ ? text_ : "") == (other.text_ ? other.text_ : "");
    }

private:
    int code_;
    const char* text_ = nullptr;  // a literal, or nothing
};

}  // namespace velmora

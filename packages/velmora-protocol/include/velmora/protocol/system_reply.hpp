/*
 * Plain value records for the three answers of the system bridge, each a std::variant subclass
 * whose alternatives live in a namespace of their own and are re-exported as member aliases, so
 * code can write SystemReply::Read or system_reply::Read alike. Inheriting the variant's
 * constructors lets any alternative convert straight into its wrapper, and every alternative
 * defaults operator== so whole messages compare field by field. SystemError is shared by the
 * reply's and the end's Failed, and WindowRequest is both a variant of its own and the payload of
 * the event that forwards it. The JSON names of all of these sit in system_reply_json.hpp.
 */
#pragma once
// What the system bridge sends back about a request: its reply, the events of the job it
// started, and that job's end. Each is nested under its message's "reply", "event" or "end".
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "velmora/variant_record.hpp"

namespace velmora::protocol {

// Both SystemReply's and SystemEnd's Failed carry it; its JSON names are listed in the same order
// in system_reply_json.hpp, so a new kind needs its name at the matching position there.
enum class SystemErrorKind {
    NotFound,
    PermissionDenied,
    AlreadyExists,
    NotADirectory,
    IsADirectory,
    InvalidInput,
    Locked,
    Dbus,
    Canceled,
    CompositorGone,
    Other,
};

// A default-built error is of kind Other with an empty message.
struct SystemError {
    SystemErrorKind kind = SystemErrorKind::Other;
    std::string message;  // for people
    bool operator==(const SystemError&) const = default;
};

// Read both from a directory listing's entries and from a Stat reply.
enum class FileType { File, Directory, Symlink, Other };

struct DirEntry {
    std::string name;
    FileType file_type = FileType::File;
    bool operator==(const DirEntry&) const = default;
};

// Which of a job's output pipes an Output event's bytes came from.
enum class Stream { Stdout, Stderr };

// Why an UnlockRefused event was sent; WrongPassphrase is its default there.
enum class UnlockRefusal { WrongPassphrase, Unverifiable, TooSoon };

// ---- WindowRequest: a state a window asked for itself --------------------------------------

namespace window_request {
struct Maximize {
    bool operator==(const Maximize&) const = default;
};
struct Unmaximize {
    bool operator==(const Unmaximize&) const = default;
};
struct Fullscreen {
    std::optional<std::string> display;  // the output the window named
    bool operator==(const Fullscreen&) const = default;
};
struct Unfullscreen {
    bool operator==(const Unfullscreen&) const = default;
};
}  // namespace window_request

// Always an object, even for the variants without fields.
struct WindowRequest : std::variant<window_request::Maximize, window_request::Unmaximize, window_request::Fullscreen,
                                    window_request::Unfullscreen> {
    using variant::variant;
    VELMORA_VARIANT_MEMBERS(WindowRequest);
    using Maximize = window_request::Maximize;
    using Unmaximize = window_request::Unmaximize;
    using Fullscreen = window_request::Fullscreen;
    using Unfullscreen = window_request::Unfullscreen;
};

// ---- SystemReply ------------------------------------------------------------------------------

namespace system_reply {
struct Read {
    std::string data;  // base64
    bool operator==(const Read&) const = default;
};
struct Written {
    bool operator==(const Written&) const = default;
};
struct Entries {
    std::vector<DirEntry> entries;
    bool operator==(const Entries&) const = default;
};
struct Stat {
    FileType file_type = FileType::File;
    std::uint64_t size = 0;
    std::optional<std::uint64_t> modified_ms;
    bool operator==(const Stat&) const = default;
};
// Holds a signature and a JSON array body, the same pair of strings a DbusCall sends.
struct Returned {
    std::string signature;
    std::string body;  // JSON text of an array
    bool operator==(const Returned&) const = default;
};
struct Started {
    bool operator==(const Started&) const = default;
};
struct Saved {
    std::string path;
    bool operator==(const Saved&) const = default;
};
struct Copied {
    bool operator==(const Copied&) const = default;
};
struct Sent {
    bool operator==(const Sent&) const = default;
};
struct Set {
    bool operator==(const Set&) const = default;
};
// A request that could not be served; system_end::Failed has the same shape but ends a job
// instead.
struct Failed {
    SystemError error;
    bool operator==(const Failed&) const = default;
};
}  // namespace system_reply

// Eleven alternatives; their order fixes each one's variant index, so reordering them changes
// index() for code that relies on it.
struct SystemReply : std::variant<system_reply::Read, system_reply::Written, system_reply::Entries, system_reply::Stat,
                                  system_reply::Returned, system_reply::Started, system_reply::Saved,
                                  system_reply::Copied, system_reply::Sent, system_reply::Set, system_reply::Failed> {
    using variant::variant;
    VELMORA_VARIANT_MEMBERS(SystemReply);
    using Read = system_reply::Read;
    using Written = system_reply::Written;
    using Entries = system_reply::Entries;
    using Stat = system_reply::Stat;
    using Returned = system_reply::Returned;
    using Started = system_reply::Started;
    using Saved = system_reply::Saved;
    using Copied = system_reply::Copied;
    using Sent = system_reply::Sent;
    using Set = system_reply::Set;
    using Failed = system_reply::Failed;
};

// ---- SystemEvent ------------------------------------------------------------------------------

namespace system_event {
struct Output {
    Stream stream = Stream::Stdout;
    std::string data;  // base64
    bool operator==(const Output&) const = default;
};
struct Changed {
    std::string path;
    bool operator==(const Changed&) const = default;
};
struct ShellCommand {
    std::vector<std::string> command;
    bool operator==(const ShellCommand&) const = default;
};
struct IdleWarning {
    std::optional<std::uint64_t> blanks_in_ms;  // none: no blanking pending any more
    bool operator==(const IdleWarning&) const = default;
};
// failures and retry_in_ms start at 0, so a default-built refusal reports no failures and no wait.
struct UnlockRefused {
    UnlockRefusal refusal = UnlockRefusal::WrongPassphrase;
    std::uint32_t failures = 0;
    std::uint64_t retry_in_ms = 0;
    bool operator==(const UnlockRefused&) const = default;
};
// The window's own request is spelled protocol::WindowRequest below because inside this namespace
// the bare name means this struct itself.
struct WindowRequest {
    std::string app_id;
    protocol::WindowRequest request;
    bool operator==(const WindowRequest&) const = default;
};
// Inside system_event this struct hides the enum protocol::Signal of system_request.hpp; signature
// and body have the same form as in a Returned reply.
struct Signal {
    std::string sender;
    std::string path;
    std::string interface;
    std::string member;
    std::string signature;
    std::string body;  // JSON text of an array
    bool operator==(const Signal&) const = default;
};
}  // namespace system_event

// Seven alternatives, each convertible into a SystemEvent through the inherited constructors.
struct SystemEvent
    : std::variant<system_event::Output, system_event::Changed, system_event::ShellCommand, system_event::IdleWarning,
                   system_event::UnlockRefused, system_event::WindowRequest, system_event::Signal> {
    using variant::variant;
    using Output = system_event::Output;
    using Changed = system_event::Changed;
    using ShellCommand = system_event::ShellCommand;
    using IdleWarning = system_event::IdleWarning;
    using UnlockRefused = system_event::UnlockRefused;
    using WindowRequest = system_event::WindowRequest;
    using Signal = system_event::Signal;
};

// ---- SystemEnd --------------------------------------------------------------------------------

namespace system_end {
// Both fields are optional and set apart, so a reader checks each; they hold raw int32 numbers,
// not the protocol::Signal enum.
struct Exited {
    std::optional<std::int32_t> code;    // when it exited by itself
    std::optional<std::int32_t> signal;  // when a signal ended it
    bool operator==(const Exited&) const = default;
};
struct Stopped {
    bool operator==(const Stopped&) const = default;
};
struct Failed {
    SystemError error;
    bool operator==(const Failed&) const = default;
};
}  // namespace system_end

// The last message of a job; its Failed reuses SystemError just as the reply's does.
struct SystemEnd : std::variant<system_end::Exited, system_end::Stopped, system_end::Failed> {
    using variant::variant;
    using Exited = system_end::Exited;
    using Stopped = system_end::Stopped;
    using Failed = system_end::Failed;
};

}  // namespace velmora::protocol

#pragma once
// One call of a page to the system bridge: files, processes, D-Bus, screenshots, shell
// commands, subscriptions and window states. A call that starts a job keeps it under the id
// of the system_request that carries it.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "velmora/variant_record.hpp"

namespace velmora::protocol {

enum class Bus { Session, System };

enum class Signal { Hup, Int, Term, Kill, Usr1, Usr2 };

// The Linux signal number sent for each value.
constexpr int signal_number(Signal s) {
    constexpr int numbers[] = {1, 2, 15, 9, 10, 12};
    return numbers[static_cast<int>(s)];
}

enum class WindowState { TiledLeft, TiledRight, TiledTop, TiledBottom, Maximized, Fullscreen };

namespace system_request {

// Paths of file calls are relative to the home directory unless absolute.
struct ReadFile {
    std::string path;
    std::uint64_t offset = 0;
    // none: up to the end of the file.
    std::optional<std::uint64_t> length;
    bool operator==(const ReadFile&) const = default;
};

struct WriteFile {
    std::string path;
    std::string data;  // base64
    bool atomic = false;
    bool operator==(const WriteFile&) const = default;
};

struct ReadDir {
    std::string path;
    bool operator==(const ReadDir&) const = default;
};

struct Stat {
    std::string path;
    bool operator==(const Stat&) const = default;
};

struct Watch {
    std::string path;
    bool operator==(const Watch&) const = default;
};

struct Unwatch {
    bool operator==(const Unwatch&) const = default;
};

struct Spawn {
    std::vector<std::string> argv;
    std::optional<std::string> cwd;  // none: the home directory
    std::map<std::string, std::string> env;
    // The "stdin" key: true gives the process a pipe that later stdin calls write to.
    bool piped_stdin = false;
    bool operator==(const Spawn&) const = default;
};

struct Stdin {
    std::string data;  // base64
    bool operator==(const Stdin&) const = default;
};

struct CloseStdin {
    bool operator==(const CloseStdin&) const = default;
};

// Goes to the whole process group of the job's process.
struct Kill {
    Signal signal = Signal::Term;
    bool operator==(const Kill&) const = default;
};

struct DbusCall {
    Bus bus = Bus::Session;
    std::string destination;
    std::string path;
    std::string interface;
    std::string member;
    // Complete types without enclosing parentheses; empty for no arguments.
    std::string signature;
    // JSON text of an array with one value per complete type of the signature.
    std::string body;
    bool operator==(const DbusCall&) const = default;
};

// Each filter that is none matches every signal.
struct DbusMatch {
    Bus bus = Bus::Session;
    std::optional<std::string> sender;
    std::optional<std::string> path;
    std::optional<std::string> interface;
    std::optional<std::string> member;
    // The D-Bus match rule: "type='signal'", then each given filter as ",key='value'". An
    // apostrophe in a value is escaped, so a filter cannot add keys of its own to the rule.
    std::string rule() const;
    bool operator==(const DbusMatch&) const = default;
};

// none: the picture is copied, not saved.
struct Screenshot {
    std::optional<std::string> file;
    bool operator==(const Screenshot&) const = default;
};

struct ShellCommands {
    bool operator==(const ShellCommands&) const = default;
};

struct SendShell {
    std::vector<std::string> command;
    bool operator==(const SendShell&) const = default;
};

struct IdleWarnings {
    bool operator==(const IdleWarnings&) const = default;
};

struct UnlockRefusals {
    bool operator==(const UnlockRefusals&) const = default;
};

struct SetWindowStates {
    std::string app_id;
    std::vector<WindowState> states;
    bool operator==(const SetWindowStates&) const = default;
};

struct WindowRequests {
    bool operator==(const WindowRequests&) const = default;
};

using Alternatives = std::variant<ReadFile, WriteFile, ReadDir, Stat, Watch, Unwatch, Spawn, Stdin, CloseStdin, Kill,
                                  DbusCall, DbusMatch, Screenshot, ShellCommands, SendShell, IdleWarnings,
                                  UnlockRefusals, SetWindowStates, WindowRequests>;

}  // namespace system_request

struct SystemRequest : system_request::Alternatives {
    using variant::variant;
    VELMORA_VARIANT_MEMBERS(SystemRequest);
    using ReadFile = system_request::ReadFile;
    using WriteFile = system_request::WriteFile;
    using ReadDir = system_request::ReadDir;
    using Stat = system_request::Stat;
    using Watch = system_request::Watch;
    using Unwatch = system_request::Unwatch;
    using Spawn = system_request::Spawn;
    using Stdin = system_request::Stdin;
    using CloseStdin = system_request::CloseStdin;
    using Kill = system_request::Kill;
    using DbusCall = system_request::DbusCall;
    using DbusMatch = system_request::DbusMatch;
    using Screenshot = system_request::Screenshot;
    using ShellCommands = system_request::ShellCommands;
    using SendShell = system_request::SendShell;
    using IdleWarnings = system_request::IdleWarnings;
    using UnlockRefusals = system_request::UnlockRefusals;
    using SetWindowStates = system_request::SetWindowStates;
    using WindowRequests = system_request::WindowRequests;
    bool operator==(const SystemRequest&) const;
};

}  // namespace velmora::protocol

/*
 * Maps the requests of system_request.hpp to JSON in the same style as system_reply_json.hpp,
 * except that SystemRequest's tag sits under the key "call" rather than "kind". Only some fields
 * carry json::has_default: ReadFile's offset and length, Spawn's cwd, env and stdin, DbusMatch's
 * four filters and Screenshot's file; every other field is mapped without it. The enum lists must
 * stay in their enums' order.
 */
#pragma once
// The JSON mapping of the records in system_request.hpp: included only by the sources that
// instantiate their reading and writing.
#include "velmora/json.hpp"
#include "velmora/protocol/system_request.hpp"

namespace velmora::protocol {

constexpr auto json_values(Bus) { return json::values("session", "system"); }

// Only the names are mapped here; the numbers actually sent come from signal_number in
// system_request.hpp, so "term" becomes 15.
constexpr auto json_values(Signal) { return json::values("hup", "int", "term", "kill", "usr1", "usr2"); }

// Six names in WindowState's order; SetWindowStates sends a list of them.
constexpr auto json_values(WindowState) {
    return json::values("tiled_left", "tiled_right", "tiled_top", "tiled_bottom", "maximized", "fullscreen");
}

// A file read thus carries "call": "read_file", where replies and events carry "kind".
constexpr auto json_tagged(json::Of<SystemRequest>) { return json::tagged("call", "SystemRequest"); }

}  // namespace velmora::protocol

namespace velmora::protocol::system_request {

constexpr auto json_variant(json::Of<ReadFile>) {
    // offset and length are flagged has_default while path is not; the struct's initializers for
    // them are 0 and none.
    return json::variant("read_file", "ReadFile", json::field("path", &ReadFile::path),
                         json::field("offset", &ReadFile::offset, json::has_default),
                         json::field("length", &ReadFile::length, json::has_default));
}

// atomic has no has_default flag, unlike Spawn's stdin boolean.
constexpr auto json_variant(json::Of<WriteFile>) {
    return json::variant("write_file", "WriteFile", json::field("path", &WriteFile::path),
                         json::field("data", &WriteFile::data), json::field("atomic", &WriteFile::atomic));
}

constexpr auto json_variant(json::Of<ReadDir>) { return json::variant("read_dir", "ReadDir", json::field("path", &ReadDir::path)); }

// The tag "stat" is also a SystemReply tag; the two live under different tagged types.
constexpr auto json_variant(json::Of<Stat>) { return json::variant("stat", "Stat", json::field("path", &Stat::path)); }

constexpr auto json_variant(json::Of<Watch>) { return json::variant("watch", "Watch", json::field("path", &Watch::path)); }

constexpr auto json_variant(json::Of<Unwatch>) { return json::unit_variant("unwatch", "Unwatch"); }

// The JSON key "stdin" fills piped_stdin; the separate Stdin call below uses "stdin" as its tag, a
// value of "call", not a key.
constexpr auto json_variant(json::Of<Spawn>) {
    return json::variant("spawn", "Spawn", json::field("argv", &Spawn::argv),
                         json::field("cwd", &Spawn::cwd, json::has_default),
                         json::field("env", &Spawn::env, json::has_default),
                         json::field("stdin", &Spawn::piped_stdin, json::has_default));
}

constexpr auto json_variant(json::Of<Stdin>) { return json::variant("stdin", "Stdin", json::field("data", &Stdin::data)); }

constexpr auto json_variant(json::Of<CloseStdin>) { return json::unit_variant("close_stdin", "CloseStdin"); }

constexpr auto json_variant(json::Of<Kill>) { return json::variant("kill", "Kill", json::field("signal", &Kill::signal)); }

// Every field is mapped without has_default, signature and body included, even though an empty
// signature means a call with no arguments.
constexpr auto json_variant(json::Of<DbusCall>) {
    return json::variant("dbus_call", "DbusCall", json::field("bus", &DbusCall::bus),
                         json::field("destination", &DbusCall::destination), json::field("path", &DbusCall::path),
                         json::field("interface", &DbusCall::interface), json::field("member", &DbusCall::member),
                         json::field("signature", &DbusCall::signature), json::field("body", &DbusCall::body));
}

// bus has no has_default, unlike the four filters, which are the std::optional members that rule()
// reads.
constexpr auto json_variant(json::Of<DbusMatch>) {
    return json::variant("dbus_match", "DbusMatch", json::field("bus", &DbusMatch::bus),
                         json::field("sender", &DbusMatch::sender, json::has_default),
                         json::field("path", &DbusMatch::path, json::has_default),
                         json::field("interface", &DbusMatch::interface, json::has_default),
                         json::field("member", &DbusMatch::member, json::has_default));
}

constexpr auto json_variant(json::Of<Screenshot>) {
    return json::variant("screenshot", "Screenshot", json::field("file", &Screenshot::file, json::has_default));
}

constexpr auto json_variant(json::Of<ShellCommands>) { return json::unit_variant("shell_commands", "ShellCommands"); }

constexpr auto json_variant(json::Of<SendShell>) {
    return json::variant("send_shell", "SendShell", json::field("command", &SendShell::command));
}

constexpr auto json_variant(json::Of<IdleWarnings>) { return json::unit_variant("idle_warnings", "IdleWarnings"); }

constexpr auto json_variant(json::Of<UnlockRefusals>) { return json::unit_variant("unlock_refusals", "UnlockRefusals"); }

// states maps through WindowState's json_values, giving a list such as ["maximized",
// "fullscreen"].
constexpr auto json_variant(json::Of<SetWindowStates>) {
    return json::variant("set_window_states", "SetWindowStates", json::field("app_id", &SetWindowStates::app_id),
                         json::field("states", &SetWindowStates::states));
}

constexpr auto json_variant(json::Of<WindowRequests>) { return json::unit_variant("window_requests", "WindowRequests"); }

}  // namespace velmora::protocol::system_request

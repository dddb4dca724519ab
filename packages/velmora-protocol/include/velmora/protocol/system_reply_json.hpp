/*
 * Maps each record and enum of system_reply.hpp to its JSON form through constexpr descriptions:
 * json_values lists an enum's names, json_record names a struct's fields, json_tagged gives a
 * variant the key that holds its alternative's tag, and json_variant gives each alternative its
 * tag, type name and fields. The tagged wrappers and their alternatives meet only through these
 * descriptions. The alternatives' functions sit in the same namespaces as their structs, where
 * argument-dependent lookup on json::Of<T> reaches them from an unqualified call.
 */
#pragma once
// The JSON mapping of the records in system_reply.hpp: included only by the sources that
// instantiate their reading and writing.
#include "velmora/json.hpp"
#include "velmora/protocol/system_reply.hpp"

namespace velmora::protocol {

// Eleven names for eleven enumerators, in declaration order: NotFound is "not_found" and Other is
// "other".
constexpr auto json_values(SystemErrorKind) {
    return json::values("not_found", "permission_denied", "already_exists", "not_a_directory", "is_a_directory",
                        "invalid_input", "locked", "dbus", "canceled", "compositor_gone", "other");
}

// Symlink goes out as "symlink"; the list must keep FileType's order.
constexpr auto json_values(FileType) { return json::values("file", "directory", "symlink", "other"); }

constexpr auto json_values(Stream) { return json::values("stdout", "stderr"); }

constexpr auto json_values(UnlockRefusal) { return json::values("wrong_passphrase", "unverifiable", "too_soon"); }

// kind goes through SystemErrorKind's json_values, so an error of kind NotFound writes
// "not_found".
constexpr auto json_record(json::Of<SystemError>) {
    return json::record("SystemError", json::field("kind", &SystemError::kind),
                        json::field("message", &SystemError::message));
}

constexpr auto json_record(json::Of<DirEntry>) {
    return json::record("DirEntry", json::field("name", &DirEntry::name),
                        json::field("file_type", &DirEntry::file_type));
}

// All four tagged types use the key "kind"; a Maximize request goes out as an object whose "kind"
// is "maximize".
constexpr auto json_tagged(json::Of<WindowRequest>) { return json::tagged("kind", "WindowRequest"); }

constexpr auto json_tagged(json::Of<SystemReply>) { return json::tagged("kind", "SystemReply"); }

constexpr auto json_tagged(json::Of<SystemEvent>) { return json::tagged("kind", "SystemEvent"); }

constexpr auto json_tagged(json::Of<SystemEnd>) { return json::tagged("kind", "SystemEnd"); }

}  // namespace velmora::protocol

namespace velmora::protocol::window_request {

// unit_variant gives a tag and a type name with no fields, for the alternatives that hold none.
constexpr auto json_variant(json::Of<Maximize>) { return json::unit_variant("maximize", "Maximize"); }

constexpr auto json_variant(json::Of<Unmaximize>) { return json::unit_variant("unmaximize", "Unmaximize"); }

// The only WindowRequest alternative with a field.
constexpr auto json_variant(json::Of<Fullscreen>) {
    return json::variant("fullscreen", "Fullscreen", json::field("display", &Fullscreen::display));
}

constexpr auto json_variant(json::Of<Unfullscreen>) { return json::unit_variant("unfullscreen", "Unfullscreen"); }

}  // namespace velmora::protocol::window_request

namespace velmora::protocol::system_reply {

constexpr auto json_variant(json::Of<Read>) { return json::variant("read", "Read", json::field("data", &Read::data)); }

constexpr auto json_variant(json::Of<Written>) { return json::unit_variant("written", "Written"); }

constexpr auto json_variant(json::Of<Entries>) {
    return json::variant("entries", "Entries", json::field("entries", &Entries::entries));
}

// modified_ms is a std::optional, while size is a plain integer with 0 as its initializer.
constexpr auto json_variant(json::Of<Stat>) {
    return json::variant("stat", "Stat", json::field("file_type", &Stat::file_type),
                         json::field("size", &Stat::size), json::field("modified_ms", &Stat::modified_ms));
}

// signature and body are std::string fields, so the body goes out as text: a JSON array inside a
// JSON string, not a nested array.
constexpr auto json_variant(json::Of<Returned>) {
    return json::variant("returned", "Returned", json::field("signature", &Returned::signature),
                         json::field("body", &Returned::body));
}

constexpr auto json_variant(json::Of<Started>) { return json::unit_variant("started", "Started"); }

constexpr auto json_variant(json::Of<Saved>) { return json::variant("saved", "Saved", json::field("path", &Saved::path)); }

constexpr auto json_variant(json::Of<Copied>) { return json::unit_variant("copied", "Copied"); }

constexpr auto json_variant(json::Of<Sent>) { return json::unit_variant("sent", "Sent"); }

constexpr auto json_variant(json::Of<Set>) { return json::unit_variant("set", "Set"); }

// The tag "failed" is reused by system_end::Failed below; the two never clash because each belongs
// to a different tagged type.
constexpr auto json_variant(json::Of<Failed>) {
    return json::variant("failed", "Failed", json::field("error", &Failed::error));
}

}  // namespace velmora::protocol::system_reply

namespace velmora::protocol::system_event {

constexpr auto json_variant(json::Of<Output>) {
    return json::variant("output", "Output", json::field("stream", &Output::stream),
                         json::field("data", &Output::data));
}

constexpr auto json_variant(json::Of<Changed>) {
    return json::variant("changed", "Changed", json::field("path", &Changed::path));
}

constexpr auto json_variant(json::Of<ShellCommand>) {
    return json::variant("shell_command", "ShellCommand", json::field("command", &ShellCommand::command));
}

constexpr auto json_variant(json::Of<IdleWarning>) {
    return json::variant("idle_warning", "IdleWarning", json::field("blanks_in_ms", &IdleWarning::blanks_in_ms));
}

constexpr auto json_variant(json::Of<UnlockRefused>) {
    return json::variant("unlock_refused", "UnlockRefused", json::field("refusal", &UnlockRefused::refusal),
                         json::field("failures", &UnlockRefused::failures),
                         json::field("retry_in_ms", &UnlockRefused::retry_in_ms));
}

// request is itself tagged with "kind", so the event's object holds a second "kind" one level
// down, in its "request" field.
constexpr auto json_variant(json::Of<WindowRequest>) {
    return json::variant("window_request", "WindowRequest", json::field("app_id", &WindowRequest::app_id),
                         json::field("request", &WindowRequest::request));
}

// Signal here is system_event's struct, not the enum protocol::Signal, which
// system_request_json.hpp maps to names.
constexpr auto json_variant(json::Of<Signal>) {
    return json::variant("signal", "Signal", json::field("sender", &Signal::sender),
                         json::field("path", &Signal::path), json::field("interface", &Signal::interface),
                         json::field("member", &Signal::member), json::field("signature", &Signal::signature),
                         json::field("body", &Signal::body));
}

}  // namespace velmora::protocol::system_event

namespace velmora::protocol::system_end {

// code and signal are each mapped on their own, so an Exited may carry either, both or neither.
constexpr auto json_variant(json::Of<Exited>) {
    return json::variant("exited", "Exited", json::field("code", &Exited::code),
                         json::field("signal", &Exited::signal));
}

constexpr auto json_variant(json::Of<Stopped>) { return json::unit_variant("stopped", "Stopped"); }

constexpr auto json_variant(json::Of<Failed>) {
    return json::variant("failed", "Failed", json::field("error", &Failed::error));
}

}  // namespace velmora::protocol::system_end

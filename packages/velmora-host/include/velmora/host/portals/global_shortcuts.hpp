#pragma once
// The bindings model of global shortcuts: the applications' shortcut sessions, which of their
// shortcuts are bound to which chords, the chords held down, and the user's choices per app id,
// which outlive the compositor in global-shortcuts.json. Plain data: whoever shares it locks.
//
// A chord is opaque text, compared byte for byte. Two applications may hold the same chord;
// the shell's dialog is told which chords others took, nothing is refused here.
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "velmora/protocol/desktop_state.hpp"
#include "velmora/protocol/portal_answer.hpp"
#include "velmora/protocol/portal_request.hpp"
#include "velmora/result.hpp"

namespace velmora::host::global_shortcuts {

// One shortcut as an application asks for it.
struct Asked {
    std::string id;
    std::string description;
    std::optional<std::string> preferred_trigger;
    bool operator==(const Asked&) const = default;
};

// One shortcut of a session: a chord and its binding id, both or neither.
struct Bound {
    std::string id;
    std::string description;
    std::optional<std::string> chord;
    std::optional<std::uint32_t> binding;
};

struct Session {
    std::string app_id;
    std::vector<Bound> bindings;
};

// App id to shortcut id to chord; no chord is a choice too (the user left it unbound).
struct Saved {
    std::map<std::string, std::map<std::string, std::optional<std::string>>> choices;

    // None stored yet when the file is missing.
    static Result<Saved, std::string> load(const std::filesystem::path& path);
    // Compact, written whole through `<name>.partial` and a rename.
    Result<Unit, std::string> store(const std::filesystem::path& path) const;
    bool operator==(const Saved&) const = default;
};

// Where the choices are kept: $XDG_STATE_HOME, else ~/.local/state, each only when absolute.
std::optional<std::filesystem::path> saved_file(const std::optional<std::string>& state_home,
                                                const std::optional<std::string>& home);

using Proposed = std::vector<protocol::ProposedShortcut>;
// The session handle and shortcut id a binding id stands for.
using Holder = std::pair<std::string, std::string>;

struct Restored {
    Proposed shortcuts;
};
struct NotSaved {};
struct NoSuchSession {};
using Restore = std::variant<Restored, NotSaved, NoSuchSession>;

class GlobalShortcuts {
public:
    GlobalShortcuts() = default;
    explicit GlobalShortcuts(Saved saved) : saved_(std::move(saved)) {}

    // A session already under the handle is replaced.
    void create(const std::string& handle, std::string app_id);
    // The app's choices stay for its next session.
    void close(const std::string& handle);
    // Records the user's choice: the session's bindings and its app's saved entries.
    std::optional<Proposed> bind(const std::string& handle, const std::vector<Asked>& asked,
                                 const std::vector<protocol::ChosenTrigger>& chosen);
    // Binds without asking when the app's choices decide every asked shortcut.
    Restore restore(const std::string& handle, const std::vector<Asked>& asked);
    // What the shell's dialog proposes, and the chords other apps took.
    std::optional<protocol::ShortcutsDialog> review(const std::string& handle, const std::vector<Asked>& asked) const;
    std::optional<Proposed> list(const std::string& handle) const;
    // The session's shortcuts asked again, each bound chord as the preferred trigger.
    std::optional<std::vector<Asked>> current(const std::string& handle) const;
    // Every chord bound, for the shell to watch.
    std::vector<protocol::BoundShortcut> bound() const;
    std::optional<Holder> bound_under(std::uint32_t binding) const;
    std::optional<Holder> pressed(std::uint32_t binding);
    // Nothing for an id that was not held.
    std::optional<Holder> released(std::uint32_t binding);

    std::optional<std::string> app_id(const std::string& handle) const;
    const Saved& saved() const { return saved_; }

private:
    std::map<std::string, Session> sessions_;
    Saved saved_;
    std::set<std::uint32_t> held_;
    std::uint32_t next_ = 0;
};

}  // namespace velmora::host::global_shortcuts

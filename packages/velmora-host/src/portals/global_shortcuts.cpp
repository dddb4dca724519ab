// The bindings model of global shortcuts and its saved choices.
#include "velmora/host/portals/global_shortcuts.hpp"

#include <algorithm>

#include "velmora/host/file_bytes.hpp"
#include "velmora/json.hpp"

namespace velmora::host::global_shortcuts {

namespace {

bool absolute(const std::optional<std::string>& value) { return value && value->starts_with('/'); }

}  // namespace

std::optional<std::filesystem::path> saved_file(const std::optional<std::string>& state_home,
                                                const std::optional<std::string>& home) {
    std::filesystem::path base;
    if (absolute(state_home)) {
        base = *state_home;
    } else if (absolute(home)) {
        base = std::filesystem::path(*home) / ".local" / "state";
    } else {
        return std::nullopt;
    }
    return base / "velmora" / "global-shortcuts.json";
}

Result<Saved, std::string> Saved::load(const std::filesystem::path& path) {
    auto bytes = read_file(path);
    if (!bytes) {
        if (bytes.error().kind() == ErrorKind::NotFound) return Saved{};
        return fail(bytes.error().text());
    }
    auto choices = json::read<decltype(Saved::choices)>(*bytes);
    if (!choices) return fail(choices.error().to_string());
    return Saved{std::move(choices).value()};
}

Result<Unit, std::string> Saved::store(const std::filesystem::path& path) const {
    const std::filesystem::path dir = path.parent_path();
    if (dir.empty()) return fail(std::string("the choices' file has no directory"));
    if (auto made = make_directories(dir); !made) return fail(made.error().text());
    if (auto written = replace_file(path.string(), json::to_string(choices)); !written)
        return fail(written.error().text());
    return Unit{};
}

void GlobalShortcuts::create(const std::string& handle, std::string app_id) {
    sessions_.insert_or_assign(handle, Session{std::move(app_id), {}});
}

void GlobalShortcuts::close(const std::string& handle) { sessions_.erase(handle); }

std::optional<Proposed> GlobalShortcuts::bind(const std::string& handle, const std::vector<Asked>& asked,
                                              const std::vector<protocol::ChosenTrigger>& chosen) {
    const auto found = sessions_.find(handle);
    if (found == sessions_.end()) return std::nullopt;
    std::vector<Bound> bindings;
    bindings.reserve(asked.size());
    for (const Asked& shortcut : asked) {
        Bound bound{shortcut.id, shortcut.description, std::nullopt, std::nullopt};
        const auto trigger = std::find_if(chosen.begin(), chosen.end(),
                                          [&](const protocol::ChosenTrigger& c) { return c.id == shortcut.id; });
        if (trigger != chosen.end() && trigger->trigger) {
            bound.chord = trigger->trigger;
            bound.binding = ++next_;
        }
        bindings.push_back(std::move(bound));
    }
    found->second.bindings = std::move(bindings);
    auto& choices = saved_.choices[found->second.app_id];
    for (const Bound& bound : found->second.bindings) choices.insert_or_assign(bound.id, bound.chord);
    return list(handle);
}

Restore GlobalShortcuts::restore(const std::string& handle, const std::vector<Asked>& asked) {
    const auto found = sessions_.find(handle);
    if (found == sessions_.end()) return NoSuchSession{};
    std::vector<protocol::ChosenTrigger> chosen;
    if (!asked.empty()) {
        const auto choices = saved_.choices.find(found->second.app_id);
        if (choices == saved_.choices.end()) return NotSaved{};
        for (const Asked& shortcut : asked) {
            const auto choice = choices->second.find(shortcut.id);
            if (choice == choices->second.end()) return NotSaved{};
            chosen.push_back({shortcut.id, choice->second});
        }
    }
    return Restored{*bind(handle, asked, chosen)};
}

std::optional<protocol::ShortcutsDialog> GlobalShortcuts::review(const std::string& handle,
                                                                 const std::vector<Asked>& asked) const {
    const auto found = sessions_.find(handle);
    if (found == sessions_.end()) return std::nullopt;
    const std::string& own = found->second.app_id;
    const auto choices = saved_.choices.find(own);
    protocol::ShortcutsDialog dialog;
    for (const Asked& shortcut : asked) {
        std::optional<std::string> trigger = shortcut.preferred_trigger;
        if (choices != saved_.choices.end())
            if (const auto choice = choices->second.find(shortcut.id); choice != choices->second.end())
                trigger = choice->second;
        dialog.shortcuts.push_back({shortcut.id, shortcut.description, std::move(trigger)});
    }
    for (const auto& [app_id, theirs] : saved_.choices) {
        if (app_id == own) continue;
        for (const auto& [id, chord] : theirs)
            if (chord) dialog.taken.push_back({*chord, app_id});
    }
    return dialog;
}

std::optional<Proposed> GlobalShortcuts::list(const std::string& handle) const {
    const auto found = sessions_.find(handle);
    if (found == sessions_.end()) return std::nullopt;
    Proposed out;
    for (const Bound& bound : found->second.bindings) out.push_back({bound.id, bound.description, bound.chord});
    return out;
}

std::optional<std::vector<Asked>> GlobalShortcuts::current(const std::string& handle) const {
    const auto found = sessions_.find(handle);
    if (found == sessions_.end()) return std::nullopt;
    std::vector<Asked> out;
    for (const Bound& bound : found->second.bindings) out.push_back({bound.id, bound.description, bound.chord});
    return out;
}

std::vector<protocol::BoundShortcut> GlobalShortcuts::bound() const {
    std::vector<protocol::BoundShortcut> out;
    for (const auto& [handle, session] : sessions_)
        for (const Bound& bound : session.bindings)
            if (bound.chord && bound.binding) out.push_back({*bound.binding, session.app_id, *bound.chord});
    return out;
}

std::optional<Holder> GlobalShortcuts::bound_under(std::uint32_t binding) const {
    for (const auto& [handle, session] : sessions_)
        for (const Bound& bound : session.bindings)
            if (bound.binding == binding) return Holder{handle, bound.id};
    return std::nullopt;
}

std::optional<Holder> GlobalShortcuts::pressed(std::uint32_t binding) {
    held_.insert(binding);
    return bound_under(binding);
}

std::optional<Holder> GlobalShortcuts::released(std::uint32_t binding) {
    if (held_.erase(binding) == 0) return std::nullopt;
    return bound_under(binding);
}

std::optional<std::string> GlobalShortcuts::app_id(const std::string& handle) const {
    const auto found = sessions_.find(handle);
    if (found == sessions_.end()) return std::nullopt;
    return found->second.app_id;
}

}  // namespace velmora::host::global_shortcuts

// The two stores of screen-cast grants and the grants file.
#include "velmora/host/portals/cast_grants_json.hpp"

#include "velmora/host/file_bytes.hpp"

namespace velmora::host::cast_grants {

namespace {

// An entry as the file holds it: only the object form, never the engine's array form.
struct Entry {
    Shared shared;
};

struct ObjectOnly : json::TagContentVisitor<Shared> {
    template <class S> json::Fault visit_seq(S&) { return json::invalid_type(json::Unexpected::seq(), expecting()); }
};

}  // namespace

}  // namespace velmora::host::cast_grants

namespace velmora::json {

template <>
struct Codec<host::cast_grants::Entry> {
    template <class D> static Fault read(D& d, host::cast_grants::Entry& out) {
        using Shared = host::cast_grants::Shared;
        host::cast_grants::ObjectOnly v;
        VELMORA_JSON_TRY(d.deserialize_any(v));
        ValueReader body(v.content, d.options());
        return read_variant(v.index, body, out.shared, std::make_index_sequence<std::variant_size_v<VariantBase<Shared>>>{});
    }
};

}  // namespace velmora::json

namespace velmora::host::cast_grants {

VELMORA_VARIANT_MEMBERS_DEFAULT(Shared);
bool Shared::operator==(const Shared&) const = default;

Result<Grants, std::string> Grants::load(const std::filesystem::path& path) {
    Grants grants;
    grants.file_ = path;
    auto bytes = read_file(path);
    if (!bytes) {
        if (bytes.error().kind() == ErrorKind::NotFound) return grants;
        return fail(bytes.error().text());
    }
    // A token given twice keeps its later entry; anything amiss refuses the whole file.
    auto saved = json::read<std::map<std::string, std::vector<Entry>>>(*bytes);
    if (!saved) return fail(saved.error().to_string());
    for (auto& [token, entries] : *saved) {
        List& list = grants.saved_[token];
        for (Entry& entry : entries) list.push_back(std::move(entry.shared));
    }
    return grants;
}

Result<Unit, std::string> Grants::save() const {
    if (!file_) return Unit{};
    const std::filesystem::path dir = file_->parent_path();
    if (!dir.empty())
        if (auto made = make_directories(dir); !made) return fail(made.error().text());
    if (auto written = replace_file(file_->string(), json::to_string(saved_)); !written)
        return fail(written.error().text());
    return Unit{};
}

std::optional<List> Grants::recall(const std::string& token) const {
    for (const Kept* store : {&in_memory_, &saved_})
        if (const auto found = store->find(token); found != store->end()) return found->second;
    return std::nullopt;
}

Remembered Grants::remember(const std::optional<std::string>& token, List entries, std::uint8_t persist_mode,
                            const std::function<std::string()>& issue) {
    // Modes past 2 never get here (the selection refuses them); they keep nothing.
    const bool keeps = persist_mode == 1 || persist_mode == 2;
    if (!token && !keeps) return {};
    // A token the application brought stays the key even when nothing was kept under it.
    const std::string key = token ? *token : issue();
    bool was_saved = false;
    if (token) {
        was_saved = saved_.erase(key) > 0;
        in_memory_.erase(key);
    }
    bool save_now = was_saved;
    if (persist_mode == 1) {
        in_memory_.insert_or_assign(key, std::move(entries));
    } else if (persist_mode == 2) {
        saved_.insert_or_assign(key, std::move(entries));
        save_now = true;
    }
    if (save_now)
        if (auto saved = save(); !saved) return {std::nullopt, std::move(saved).error()};
    if (!keeps) return {};
    return {key, std::nullopt};
}

}  // namespace velmora::host::cast_grants

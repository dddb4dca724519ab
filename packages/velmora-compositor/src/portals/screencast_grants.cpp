// The ScreenCast portal's saved grants: the host's store behind the keeper Start uses.
#include "velmora/compositor/portals/screencast_grants.hpp"

#include <utility>

#include "velmora/log.hpp"

namespace velmora::compositor::portals::screencast {

namespace {

constexpr const char* target = "velmora_compositor::portals::screencast";
namespace cg = host::cast_grants;

// area_of and rect_of copy the four fields across, each undoing the other.
cg::Area area_of(const BufferRect& rect) { return {rect.x, rect.y, rect.width, rect.height}; }
BufferRect rect_of(const cg::Area& area) { return {area.x, area.y, area.width, area.height}; }

// The Window{} source is only a placeholder that the visit always overwrites. The final branch
// covers the Region alternative.
cg::Castable castable_of(const casting::Candidate& candidate) {
    cg::Castable castable{candidate.title, candidate.app_id, cg::Castable::Window{}, std::nullopt};
    std::visit(
        [&](const auto& what) {
            using W = std::decay_t<decltype(what)>;
            if constexpr (std::is_same_v<W, casting::Source::Window>) castable.source = cg::Castable::Window{what.id};
            else if constexpr (std::is_same_v<W, casting::Source::BrowserWindow>)
                castable.source = cg::Castable::BrowserWindow{what.id};
            else if constexpr (std::is_same_v<W, casting::Source::Monitor>)
                castable.source = cg::Castable::Monitor{what.name};
            else castable.source = cg::Castable::Region{area_of(what.area)};
        },
        candidate.source.what);
    // Bounds are copied only when the candidate has an area.
    if (candidate.area) castable.bounds = area_of(*candidate.area);
    return castable;
}

// The inverse of castable_of, used to turn recalled grants back into candidates.
casting::Candidate candidate_of(const cg::Castable& castable) {
    casting::Candidate candidate{castable.title, castable.app_id, casting::Source{}, std::nullopt};
    std::visit(
        [&](const auto& what) {
            using W = std::decay_t<decltype(what)>;
            if constexpr (std::is_same_v<W, cg::Castable::Window>) candidate.source.what = casting::Source::Window{what.id};
            else if constexpr (std::is_same_v<W, cg::Castable::BrowserWindow>)
                candidate.source.what = casting::Source::BrowserWindow{what.id};
            else if constexpr (std::is_same_v<W, cg::Castable::Monitor>)
                candidate.source.what = casting::Source::Monitor{what.name};
            else candidate.source.what = casting::Source::Region{rect_of(what.area)};
        },
        castable.source);
    if (castable.bounds) candidate.area = rect_of(*castable.bounds);
    return candidate;
}

// Keeps the order of candidates, which later matching may rely on.
std::vector<cg::Castable> castables_of(const std::vector<casting::Candidate>& candidates) {
    std::vector<cg::Castable> castables;
    for (const auto& candidate : candidates) castables.push_back(castable_of(candidate));
    return castables;
}

}  // namespace

// A missing path or an unreadable file both give an empty store. Loading never fails; at worst
// applications are asked again.
std::shared_ptr<Guarded<cg::Grants>> load_grants(const std::optional<std::filesystem::path>& file) {
    if (!file) return std::make_shared<Guarded<cg::Grants>>();
    auto loaded = cg::Grants::load(*file);
    if (!loaded) {
        log::warn("velmora_compositor::portals", "saved screen cast grants are unreadable; applications will ask again",
                  {log::Field::plain("why", loaded.error()), log::Field::text("file", file->string())});
        return std::make_shared<Guarded<cg::Grants>>();
    }
    return std::make_shared<Guarded<cg::Grants>>(std::move(loaded).value());
}

// The two closures share one guarded store, so a grant remembered by one Start can be recalled by
// a later one.
Keeper keeping(std::shared_ptr<Guarded<cg::Grants>> grants) {
    return Keeper{
        .recall = [grants](const std::string& token, const std::vector<casting::Candidate>& candidates,
                           std::uint32_t types) -> std::optional<std::vector<casting::Candidate>> {
            // Conversion and the check of what is open now happen outside the store's lock.
            const auto current = castables_of(candidates);
            const auto open = cg::open_now(current, types);
            return grants->with([&](cg::Grants& kept) -> std::optional<std::vector<casting::Candidate>> {
                // Recall, match, and turning the result into castable sources must all succeed. A
                // nullopt at any step makes Start ask the user.
                const auto list = kept.recall(token);
                if (!list) return std::nullopt;
                const auto matched = cg::matched(*list, open);
                if (!matched) return std::nullopt;
                const auto sources = cg::castable(*matched, current, types);
                if (!sources) return std::nullopt;
                std::vector<casting::Candidate> chosen;
                for (const auto& source : *sources) chosen.push_back(candidate_of(source));
                return chosen;
            });
        },
        .remember = [grants](const std::vector<casting::Candidate>& chosen, const std::vector<casting::Candidate>& candidates,
                             const SourceSelection& selection) -> std::optional<std::string> {
            // to_keep may refuse, for example when a region leaves every monitor or a browser
            // window would be kept past a restart, as the warning says.
            auto entries = cg::to_keep(castables_of(chosen), cg::placed(castables_of(candidates)), selection.persist_mode);
            if (!entries) {
                log::warn(target,
                          "a screen cast region left every monitor, or a browser window was to be kept past a restart; "
                          "the application will ask again");
                return std::nullopt;
            }
            const auto remembered = grants->with([&](cg::Grants& kept) {
                // The application's previous restore token and the fresh_token generator are
                // passed, so the store decides which token the grant is filed under.
                return kept.remember(selection.restore_token, std::move(*entries), selection.persist_mode, fresh_token);
            });
            // The token is still returned when saving failed.
            if (remembered.not_saved)
                log::warn(target, "a screen cast grant could not be saved; the application will ask again",
                          {log::Field::plain("why", *remembered.not_saved)});
            return remembered.token;
        },
    };
}

}  // namespace velmora::compositor::portals::screencast

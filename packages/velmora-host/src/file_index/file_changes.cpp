#include "velmora/host/file_index/file_changes.hpp"

#include "velmora/host/file_index/home_walk.hpp"
#include "velmora/utf8.hpp"

namespace velmora::host::file_changes {

namespace {

std::optional<std::string> offered(std::string_view path, std::string_view home, const config::Omit& omit) {
    const auto rest = home_walk::relative(path, home);
    if (!rest || rest->empty() || !utf8::valid(*rest)) return std::nullopt;
    for (std::size_t slash = rest->find('/'); slash != std::string_view::npos; slash = rest->find('/', slash + 1)) {
        if (omit.omits(rest->substr(0, slash))) return std::nullopt;
    }
    if (omit.omits(*rest)) return std::nullopt;
    return std::string(*rest);
}

}  // namespace

std::vector<std::string> offerable(const std::vector<std::string>& paths, std::string_view home,
                                   const config::Omit& omit) {
    std::vector<std::string> kept;
    for (const auto& path : paths) {
        if (auto rest = offered(path, home, omit)) kept.push_back(std::move(*rest));
    }
    return kept;
}

std::vector<Change> changes(const FileNotice& notice, std::string_view home, const config::Omit& omit) {
    std::vector<Change> found;
    const auto all = [&](Change::Kind kind) {
        for (auto& path : offerable(notice.paths, home, omit)) found.push_back({kind, std::move(path)});
    };
    switch (notice.kind) {
        case NoticeKind::Created:
        case NoticeKind::RenamedTo: all(Change::Kind::Appeared); break;
        case NoticeKind::Removed:
        case NoticeKind::RenamedFrom: all(Change::Kind::Vanished); break;
        case NoticeKind::Renamed:
            if (notice.paths.size() > 0) {
                if (auto from = offered(notice.paths[0], home, omit)) found.push_back({Change::Kind::Vanished, std::move(*from)});
            }
            if (notice.paths.size() > 1) {
                if (auto to = offered(notice.paths[1], home, omit)) found.push_back({Change::Kind::Appeared, std::move(*to)});
            }
            break;
        case NoticeKind::Modified:
        case NoticeKind::Other: break;
    }
    return found;
}

}  // namespace velmora::host::file_changes

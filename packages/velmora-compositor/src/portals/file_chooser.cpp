// The FileChooser portal.
#include "velmora/compositor/portals/file_chooser.hpp"

#include <algorithm>
#include <map>
#include <optional>
#include <tuple>
#include <utility>

#include "velmora/compositor/portals/bus.hpp"
#include "velmora/compositor/portals/dialog.hpp"
#include "velmora/compositor/portals/uri.hpp"
#include "velmora/log.hpp"
#include "velmora/utf8.hpp"

namespace velmora::compositor::portals {

namespace {

// Log target, plus the warning logged whenever the shell's answer is refused as not matching the
// dialog.
constexpr const char* file_chooser_target = "velmora_compositor::portals::file_chooser";
constexpr const char* file_chooser_interface_name = "org.freedesktop.impl.portal.FileChooser";
constexpr const char* not_offered = "the shell's file choice is not one the dialog offered";

// The three methods take and give the same; none carries a doc comment.
std::string file_chooser_introspection() {
    // All three methods share one argument list, so the XML is built in a loop over their names.
    std::string xml = " <interface name=\"org.freedesktop.impl.portal.FileChooser\">\n";
    for (const char* method : {"OpenFile", "SaveFile", "SaveFiles"})
        xml += std::string("  <method name=\"") + method +
               "\">\n"
               "   <arg type=\"o\" name=\"handle\" direction=\"in\"/>\n"
               "   <arg type=\"s\" name=\"app_id\" direction=\"in\"/>\n"
               "   <arg type=\"s\" name=\"parent_window\" direction=\"in\"/>\n"
               "   <arg type=\"s\" name=\"title\" direction=\"in\"/>\n"
               "   <arg type=\"a{sv}\" name=\"options\" direction=\"in\"/>\n"
               "   <arg type=\"u\" direction=\"out\"/>\n"
               "   <arg type=\"a{sv}\" direction=\"out\"/>\n"
               "  </method>\n";
    return xml + " </interface>\n";
}

using file_chooser::Filter;
using WireFilter = std::tuple<std::string, std::vector<std::tuple<std::uint32_t, std::string>>>;
using WireChoice =
    std::tuple<std::string, std::string, std::vector<std::tuple<std::string, std::string>>, std::string>;

// Keeps the filter's name and its (kind, pattern) pairs in their order.
Filter from_wire(const WireFilter& wire) {
    Filter filter{std::get<0>(wire), {}};
    for (const auto& [kind, pattern] : std::get<1>(wire)) filter.patterns.emplace_back(kind, pattern);
    return filter;
}

// Inverse of `from_wire`, so an offered filter goes back to the caller in the same shape it
// arrived in.
WireFilter to_wire(const Filter& filter) {
    WireFilter wire{filter.name, {}};
    for (const auto& [kind, pattern] : filter.patterns) std::get<1>(wire).emplace_back(kind, pattern);
    return wire;
}

// The wire tuple is (id, label, options, initial). The options keep their order.
protocol::FileChoice choice_from_wire(const WireChoice& wire) {
    const auto& [id, label, options, initial] = wire;
    protocol::FileChoice choice{id, label, {}, initial};
    for (const auto& [option_id, option_label] : options) choice.options.push_back({option_id, option_label});
    return choice;
}

// A missing key gives nothing. Otherwise the bytes are converted as `path_text` does.
std::optional<std::string> byte_path(const dbus::VariantMap& options, const std::string& key) {
    auto bytes = dbus::lookup<std::vector<std::uint8_t>>(options, key);
    if (!bytes) return std::nullopt;
    return file_chooser::path_text(*bytes);
}

// The folder and the name of a path given as a whole, as far as it has them.
struct Parts {
    std::optional<std::string> folder;
    std::optional<std::string> name;
};

// Trailing slashes are dropped first. "/home/u/doc.txt/" gives folder "/home/u" and name
// "doc.txt". "/a" gives folder "/" and name "a". "a" with no slash gives an empty folder string
// and name "a". "" and "/" give neither. A last part of "." or ".." sets only the folder.
Parts split(std::string_view path) {
    while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
    if (path.empty() || path == "/") return {};
    const std::size_t slash = path.rfind('/');
    Parts parts;
    std::string_view name = path;
    std::string_view folder;
    if (slash != std::string_view::npos) {
        name = path.substr(slash + 1);
        folder = path.substr(0, slash);
        while (folder.size() > 1 && folder.back() == '/') folder.remove_suffix(1);
        if (folder.empty()) folder = "/";
    }
    parts.folder = utf8::sanitized(folder);
    if (name != "." && name != "..") parts.name = utf8::sanitized(name);
    return parts;
}

// A folder and a name in it; the root's name goes straight after its one slash.
std::string joined(std::string_view folder, const std::string& name) {
    while (!folder.empty() && folder.back() == '/') folder.remove_suffix(1);
    return std::string(folder) + "/" + name;
}

// Logs why the shell's answer was rejected and answers the request as refused with no results.
dbus::Body refuse(const char* why) {
    log::warn(file_chooser_target, not_offered, {log::Field::plain("why", why)});
    return response(refused);
}

void choose(protocol::FileChooserMode mode, const std::shared_ptr<const FileChooser>& chooser,
            const std::weak_ptr<PortalBus>& bus, dbus::Invocation invocation) {
    auto [handle, app_id, window, title, options] =
        *invocation.take<dbus::ObjectPath, std::string, std::string, std::string, dbus::VariantMap>();
    // The MIME database is read from the chooser's data dirs on every request. If it cannot be
    // read, an empty set is used, so filters by type yield no extensions.
    auto types = host::file_filters::MimeTypes::read(chooser->data_dirs);
    if (!types)
        log::warn(file_chooser_target, "MIME types are unreadable; file filters by type match nothing",
                  {log::Field::plain("why", types.error().text())});
    const file_chooser::Asked asked = file_chooser::asked(
        mode, std::move(title), options, types ? *types : host::file_filters::MimeTypes{}, chooser->home);
    // This blocks until the shell answers, which is why each FileChooser method runs on a worker.
    const auto answer = ask_user(bus, chooser->queue, handle.value, std::move(app_id), window,
                                 protocol::PortalKind::FileChooser{asked.dialog});
    invocation.reply(file_chooser::reply(asked, answer));
}

}  // namespace

namespace file_chooser {

// Drops exactly one trailing NUL, as in the NUL-terminated byte strings callers send. It then
// makes the text valid UTF-8 via `utf8::sanitized`.
std::string path_text(const std::vector<std::uint8_t>& bytes) {
    std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    if (!text.empty() && text.back() == '\0') text.remove_suffix(1);
    return utf8::sanitized(text);
}

// Builds the dialog the shell shows, along with `offered`, the filters the dialog lists, in the
// same order. `reply` depends on that order to map an index back to a filter.
Asked asked(protocol::FileChooserMode mode, std::string title, const dbus::VariantMap& options,
            const host::file_filters::MimeTypes& types, std::string home) {
    Asked out;
    protocol::FileChooserDialog& dialog = out.dialog;
    dialog.mode = mode;
    dialog.title = std::move(title);
    dialog.home = std::move(home);
    dialog.accept_label = dbus::lookup<std::string>(options, "accept_label");
    dialog.multiple = dbus::lookup<bool>(options, "multiple").value_or(false);
    dialog.directory = dbus::lookup<bool>(options, "directory").value_or(false);

    std::vector<Filter> filters;
    // A missing `filters` option means no filters, though a `current_filter` may still be added
    // below.
    for (const WireFilter& wire : dbus::lookup<std::vector<WireFilter>>(options, "filters").value_or(std::vector<WireFilter>{}))
        filters.push_back(from_wire(wire));
    std::optional<Filter> current;
    if (auto wire = dbus::lookup<WireFilter>(options, "current_filter")) current = from_wire(*wire);
    // A current filter that is not among `filters` is appended, so it can still be offered and
    // preselected.
    if (current && std::find(filters.begin(), filters.end(), *current) == filters.end()) filters.push_back(*current);
    for (Filter& filter : filters) {
        auto extensions = host::file_filters::extensions(filter.patterns, types);
        // A filter whose patterns yield no extensions is dropped from both lists, keeping dialog
        // and `offered` indices equal. For example, with filters [A, B, C], B yielding nothing and
        // C current, `offered` is [A, C] and `current_filter` is 1.
        if (!extensions) continue;
        // Only the first offered filter equal to the current one is preselected.
        if (current && !dialog.current_filter && filter == *current)
            dialog.current_filter = static_cast<std::uint32_t>(out.offered.size());
        dialog.filters.push_back({filter.name, std::move(*extensions)});
        out.offered.push_back(std::move(filter));
    }

    for (const WireChoice& wire : dbus::lookup<std::vector<WireChoice>>(options, "choices").value_or(std::vector<WireChoice>{}))
        dialog.choices.push_back(choice_from_wire(wire));
    for (const auto& bytes : dbus::lookup<std::vector<std::vector<std::uint8_t>>>(options, "files")
                                   .value_or(std::vector<std::vector<std::uint8_t>>{}))
        dialog.files.push_back(path_text(bytes));
    dialog.current_folder = byte_path(options, "current_folder");
    dialog.current_name = dbus::lookup<std::string>(options, "current_name");
    // `current_file` overrides both `current_folder` and `current_name`, even with empty values.
    // For example, "/" clears both.
    if (auto bytes = dbus::lookup<std::vector<std::uint8_t>>(options, "current_file")) {
        std::string_view whole(reinterpret_cast<const char*>(bytes->data()), bytes->size());
        if (!whole.empty() && whole.back() == '\0') whole.remove_suffix(1);
        Parts parts = split(whole);
        dialog.current_folder = std::move(parts.folder);
        dialog.current_name = std::move(parts.name);
    }
    return out;
}

dbus::Body reply(const Asked& asked, const protocol::PortalAnswer& answer) {
    // Canceled, refused or any other kind of answer gives the matching code with no results.
    const auto* picked = std::get_if<protocol::PortalAnswer::FileChooser>(&answer);
    if (picked == nullptr) return response(unanswered(answer));
    const protocol::FileChooserAnswer& chosen_files = picked->answer;
    // One relative path refuses the whole answer, so no URIs are sent at all.
    for (const std::string& path : chosen_files.paths)
        if (!path.starts_with('/')) return refuse("a path is not absolute");

    std::vector<std::string> uris;
    // In SaveFiles mode the chosen paths are folders, each joined with every requested file name,
    // folder by folder. For example, ["/tmp"] with files ["a", "b"] gives file URIs for "/tmp/a"
    // and "/tmp/b".
    if (asked.dialog.mode == protocol::FileChooserMode::SaveFiles) {
        for (const std::string& folder : chosen_files.paths)
            for (const std::string& name : asked.dialog.files) uris.push_back(uri::file_uri(joined(folder, name)));
    } else {
        for (const std::string& path : chosen_files.paths) uris.push_back(uri::file_uri(path));
    }
    std::vector<std::tuple<std::string, std::string>> choices(chosen_files.choices.begin(), chosen_files.choices.end());
    dbus::VariantMap results{{"uris", dbus::Variant::of(uris)}, {"choices", dbus::Variant::of(choices)}};
    // The shell answers with an index into `offered`. An index out of range refuses the whole
    // answer. An index in range is echoed as the caller's own filter via `to_wire`.
    if (const auto position = chosen_files.current_filter) {
        if (*position >= asked.offered.size()) return refuse("the filter is not one the dialog offered");
        results.emplace("current_filter", dbus::Variant::of(to_wire(asked.offered[*position])));
    }
    return response(chosen, std::move(results));
}

}  // namespace file_chooser

// Registers one handler per mode, all with the same arguments. Each handler hands its call to a
// worker that runs `choose`.
dbus::Interface file_chooser_interface(std::shared_ptr<const FileChooser> chooser, std::weak_ptr<PortalBus> bus) {
    dbus::Interface interface{file_chooser_interface_name, {}, {}, {}, file_chooser_introspection()};
    const std::vector<dbus::Arg> in{
        {"handle", "o"}, {"app_id", "s"}, {"parent_window", "s"}, {"title", "s"}, {"options", "a{sv}"}};
    const std::pair<const char*, protocol::FileChooserMode> methods[] = {
        {"OpenFile", protocol::FileChooserMode::Open},
        {"SaveFile", protocol::FileChooserMode::Save},
        {"SaveFiles", protocol::FileChooserMode::SaveFiles},
    };
    for (const auto& [name, mode] : methods)
        interface.methods.push_back({name, in, {{"", "u"}, {"", "a{sv}"}},
                                     [mode = mode, chooser, bus](dbus::Invocation invocation) {
                                         answer_from_a_worker(std::move(invocation), [mode, chooser, bus](dbus::Invocation call) {
                                             choose(mode, chooser, bus, std::move(call));
                                         });
                                     }});
    return interface;
}

}  // namespace velmora::compositor::portals

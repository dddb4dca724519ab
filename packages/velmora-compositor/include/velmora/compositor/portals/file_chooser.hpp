#pragma once
// The FileChooser portal: OpenFile, SaveFile and SaveFiles become one file_chooser dialog in
// the shell, and the shell's answer is checked against what the dialog offered before it
// goes back as file:// URIs.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "velmora/dbus/interface.hpp"
#include "velmora/host/desktop_files/file_filters.hpp"
#include "velmora/protocol/portal_answer.hpp"
#include "velmora/protocol/portal_request.hpp"

namespace velmora::compositor::portals {

class PortalBus;
class Queue;

namespace file_chooser {

// A filter in the caller's own form: its name and its (kind, pattern) pairs, kind 0 a glob
// and kind 1 a MIME type.
struct Filter {
    std::string name;
    std::vector<host::file_filters::Pattern> patterns;
    bool operator==(const Filter&) const = default;
};

// One file choice in flight: the dialog, and the filters it offers in the caller's form, at
// the same positions as the dialog's.
struct Asked {
    protocol::FileChooserDialog dialog;
    std::vector<Filter> offered;
};

// The dialog for the caller's options; MIME-type filters are resolved through `types`.
Asked asked(protocol::FileChooserMode mode, std::string title, const dbus::VariantMap& options,
            const host::file_filters::MimeTypes& types, std::string home);

// The reply to the shell's answer: response and results.
dbus::Body reply(const Asked& asked, const protocol::PortalAnswer& answer);

// A path sent as bytes: one trailing NUL dropped, invalid UTF-8 replaced.
std::string path_text(const std::vector<std::uint8_t>& bytes);

}  // namespace file_chooser

struct FileChooser {
    std::vector<std::filesystem::path> data_dirs;  // where the MIME type table is read
    std::string home;
    std::shared_ptr<Queue> queue;
};

dbus::Interface file_chooser_interface(std::shared_ptr<const FileChooser> chooser, std::weak_ptr<PortalBus> bus);

}  // namespace velmora::compositor::portals

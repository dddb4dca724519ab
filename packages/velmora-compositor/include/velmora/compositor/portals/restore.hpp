#pragma once
// The remote-desktop grants: given for this run (persist mode 1) or saved for later runs
// (persist mode 2) under a restore token, and given up when an application uses its token.
// The store is shared behind one lock; every use, saving included, happens under it.
#include <filesystem>
#include <map>
#include <optional>
#include <string>

#include "velmora/protocol/portal_answer.hpp"
#include "velmora/result.hpp"

namespace velmora::compositor::portals {

struct Grant {
    std::string app_id;
    protocol::Devices devices;
    bool clipboard = false;
    bool operator==(const Grant&) const = default;
};

using GrantTable = std::map<std::string, Grant>;

// The saved grants of the file, or why it could not be used. Malformed grants are skipped.
Result<GrantTable, std::string> read_grants(const std::filesystem::path& path);
// The file's text: one compact object, tokens in byte order.
std::string grants_text(const GrantTable& grants);

struct Tokens {
    std::optional<std::filesystem::path> grants_file;
    GrantTable session_grants;
    GrantTable saved_grants;

    // Loads the file (when there is one); an unreadable file that exists is logged and
    // counts as no grants.
    static Tokens load(std::optional<std::filesystem::path> grants_file);
    // Writes saved_grants through a private temporary file and a rename: a crash mid-save
    // leaves the last whole file, and the restore tokens stay the user's own (0600).
    void save() const;
};

// Where the grants live: XDG_STATE_HOME when absolute, else ~/.local/state; none without either.
std::optional<std::filesystem::path> grants_file(const std::optional<std::string>& state_home,
                                                 const std::optional<std::string>& home);

}  // namespace velmora::compositor::portals

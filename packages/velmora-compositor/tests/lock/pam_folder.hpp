#pragma once
// A PAM configuration folder of the test's own: service files that name their modules by
// absolute path, and a pam_matrix password file that knows this process's user.
#include <pwd.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "support/temp_folder.hpp"

namespace velmora::compositor::testing {

inline const std::string pam_modules = "/usr/lib/x86_64-linux-gnu/security/";
inline const std::string pam_wrapper_modules = "/usr/lib/x86_64-linux-gnu/pam_wrapper/";
inline const std::string right_passphrase = "correct horse";

inline std::string this_user() {
    passwd* entry = ::getpwuid(::getuid());
    return entry != nullptr ? entry->pw_name : "";
}

class PamFolder {
public:
    PamFolder() { put(folder_.at("passdb"), this_user() + ":" + right_passphrase + ":velmora-test\n"); }

    std::filesystem::path confdir() const { return folder_.path(); }
    // A service that knows the right passphrase and no other.
    void matrix(const std::string& service = "velmora-test") const {
        declare(service, "auth required " + pam_wrapper_modules + "pam_matrix.so passdb=" + folder_.at("passdb"));
    }
    void declare(const std::string& service, const std::string& lines) const {
        put(folder_.at(service), lines + "\n");
    }

private:
    TempFolder folder_;
};

}  // namespace velmora::compositor::testing

#pragma once
// What one start of a desktop made on disk, removed again when the start fails: a failed
// start leaves nothing behind, and never touches what was there before it.
#include <functional>
#include <string>
#include <vector>

#include "velmora/result.hpp"
#include "velmora/sys_error.hpp"

namespace velmora::launch {

class MadeHere {
public:
    MadeHere() = default;
    MadeHere(const MadeHere&) = delete;
    MadeHere& operator=(const MadeHere&) = delete;
    // Removes everything noted, newest first, unless the start was kept.
    ~MadeHere();

    // Creates `folder` with its missing parents (mode 0777 before the umask). Each folder it
    // made is noted as shared: removed only while empty, since another desktop may have
    // put its own folder there meanwhile.
    Result<Unit, SysError> folders(const std::string& folder);
    // A file, or a folder that holds only this desktop's own things, made by this start.
    void made(std::string path);
    // Runs first when the start fails: stops whatever would still write into what is removed.
    void before_removing(std::function<void()> stop);
    // The start succeeded: everything stays.
    void keep() { kept_ = true; }

private:
    struct Made {
        std::string path;
        bool shared;
    };
    std::vector<Made> made_;
    std::vector<std::function<void()>> stops_;
    bool kept_ = false;
};

}  // namespace velmora::launch

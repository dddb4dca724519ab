#pragma once
// Changes in watched folders, told to a handler on the watcher's own thread, for as long as
// the watcher lives. Folders are watched without their subfolders.
#include <filesystem>
#include <functional>
#include <memory>
#include <variant>

#include "velmora/result.hpp"
#include "velmora/sys_error.hpp"

namespace velmora::launch::app_host {

struct FileEvent {
    // What happened to the entry: Modify covers content, metadata and names (both ends of a
    // rename); Access is an open or a close.
    enum class Kind { Create, Modify, Remove, Access, Other };
    Kind kind = Kind::Other;
    std::filesystem::path path;  // the folder joined with the entry's name
};

// An event, or the watcher's trouble.
using Noticed = std::variant<FileEvent, SysError>;

class FileWatcher {
public:
    using Handler = std::function<void(const Noticed&)>;

    static Result<FileWatcher, SysError> create(Handler handler);
    FileWatcher(FileWatcher&&) noexcept;
    FileWatcher& operator=(FileWatcher&&) noexcept;
    // Stops and joins the thread.
    ~FileWatcher();

    Result<Unit, SysError> watch(const std::filesystem::path& folder);

    struct State;

private:
    explicit FileWatcher(std::unique_ptr<State> state);
    std::unique_ptr<State> state_;
};

}  // namespace velmora::launch::app_host

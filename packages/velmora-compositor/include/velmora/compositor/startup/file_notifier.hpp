#pragma once
// Changes in watched folders, reported to a handler on a thread of the notifier's own. The
// watching lasts as long as the notifier lives.
#include <functional>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "velmora/result.hpp"
#include "velmora/sys_error.hpp"

namespace velmora::compositor {

// Something changed at these paths: the folder joined with the entry's name, or the folder
// itself for a change of the folder.
struct FileEvent {
    std::vector<std::string> paths;
    bool operator==(const FileEvent&) const = default;
};

// What the handler is given: an event, or the notifier's trouble (such as lost events).
using Noticed = std::variant<FileEvent, SysError>;

class FileNotifier {
public:
    using Handler = std::function<void(const Noticed&)>;

    static Result<FileNotifier, SysError> create(Handler handler);
    FileNotifier(FileNotifier&&) noexcept;
    FileNotifier& operator=(FileNotifier&&) noexcept;
    ~FileNotifier();

    // The folder's entries and the folder itself, not its subfolders. Reading an entry is not
    // a change; creating, writing, renaming, removing or changing attributes is.
    Result<Unit, SysError> watch(const std::string& folder);

    struct State;

private:
    explicit FileNotifier(std::unique_ptr<State> state);
    std::unique_ptr<State> state_;
};

}  // namespace velmora::compositor

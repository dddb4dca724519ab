#pragma once
// Changes in watched folders, reported to a handler on a thread of the notifier's own. The
// watching lasts as long as the notifier lives.
#include <functional>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "velmora/host/file_index/file_changes.hpp"
#include "velmora/result.hpp"
#include "velmora/sys_error.hpp"

namespace velmora::compositor {

// Something changed at these paths: the folder joined with the entry's name, or the folder
// itself for a change of the folder. A rename within watched folders comes as one notice with
// the old path first and the new one second; a notice with `rescan` says that the kernel
// dropped notices, so what is known may be out of date.
using FileEvent = host::FileNotice;

// What the handler is given: an event, or the notifier's trouble.
using Noticed = std::variant<FileEvent, SysError>;

class FileNotifier {
public:
    using Handler = std::function<void(const Noticed&)>;

    enum class Interest {
        Everything,  // creating, writing, renaming, removing, changing attributes
        Names,       // creating, removing and renaming entries only
    };

    static Result<FileNotifier, SysError> create(Handler handler);
    FileNotifier(FileNotifier&&) noexcept;
    FileNotifier& operator=(FileNotifier&&) noexcept;
    ~FileNotifier();

    // The folder's entries and, with Everything, the folder itself; not its subfolders. A folder
    // moved away stops being watched, and so does everything watched under it, so that no
    // notice names a path that is no longer there.
    Result<Unit, SysError> watch(const std::string& folder, Interest interest = Interest::Everything);

    struct State;

private:
    explicit FileNotifier(std::unique_ptr<State> state);
    std::unique_ptr<State> state_;
};

}  // namespace velmora::compositor

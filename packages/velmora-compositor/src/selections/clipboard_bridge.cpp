#include "velmora/compositor/selections/clipboard_bridge.hpp"

#include <utility>

namespace velmora::compositor::portal_clipboard {

ClipboardHook hand_the_selection_to_the_loop(Sender<Selection> sender) {
    return [sender = std::move(sender)](Selection selection) -> Result<Unit, std::string> {
        if (!sender.send(std::move(selection))) return fail(std::string("the desktop's clipboard has gone"));
        return Unit{};
    };
}

}  // namespace velmora::compositor::portal_clipboard

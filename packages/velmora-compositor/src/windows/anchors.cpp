/*
 * Passes a window's anchor to the host model. Only when the model returns messages are they logged
 * and told to the chrome.
 */
#include "velmora/compositor/windows/anchors.hpp"

#include "velmora/log.hpp"

namespace velmora::compositor::anchors {

void tell_the_anchor(ChromeHub& hub, const std::string& app_id, const std::optional<std::string>& anchor) {
    Messages told = hub.host.with([&](Model& model) { return model.app_anchored(app_id, anchor); });
    if (told.empty()) return;
    log::debug("velmora_compositor::anchors", "anchor changed -> app_anchored",
               {log::Field::text("app_id", app_id), log::Field::optional_text("anchor", anchor)});
    hub.tell(std::move(told));
}

}  // namespace velmora::compositor::anchors

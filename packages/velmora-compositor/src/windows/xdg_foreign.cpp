/*
 * Forwards xdg-foreign export and unexport requests to the model's exports table, logging each
 * export with the window's app id, which may be absent.
 */
#include "velmora/compositor/windows/xdg_foreign.hpp"

#include "velmora/log.hpp"

namespace velmora::compositor::xdg_foreign {

namespace {
constexpr const char* target = "velmora_compositor::xdg_foreign";
}

std::string export_window(ChromeHub& hub, const std::optional<std::string>& app_id) {
    log::debug(target, "surface exported", {log::Field::optional_text("app_id", app_id)});
    return hub.host.with([&](Model& model) { return model.exports.export_window(app_id); });
}

void unexport(ChromeHub& hub, const std::string& handle) {
    hub.host.with([&](Model& model) { model.exports.unexport(handle); });
}

}  // namespace velmora::compositor::xdg_foreign

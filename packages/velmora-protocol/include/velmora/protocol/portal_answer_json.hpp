#pragma once
// The JSON mapping of the records in portal_answer.hpp: included only by the sources that
// instantiate their reading and writing.
#include "velmora/json.hpp"
#include "velmora/protocol/optional_key.hpp"
#include "velmora/protocol/portal_answer.hpp"
#include "velmora/protocol/print_json.hpp"

namespace velmora::protocol {

constexpr auto json_record(json::Of<FileChooserAnswer>) {
    return json::record("FileChooserAnswer", json::field("paths", &FileChooserAnswer::paths),
                        json::field("choices", &FileChooserAnswer::choices),
                        json::field("current_filter", &FileChooserAnswer::current_filter, optional_key));
}

constexpr auto json_record(json::Of<ChosenTrigger>) {
    return json::record("ChosenTrigger", json::field("id", &ChosenTrigger::id),
                        json::field("trigger", &ChosenTrigger::trigger, optional_key));
}

constexpr auto json_record(json::Of<ShotRect>) {
    return json::record("ShotRect", json::field("x", &ShotRect::x), json::field("y", &ShotRect::y),
                        json::field("width", &ShotRect::width), json::field("height", &ShotRect::height));
}

constexpr auto json_record(json::Of<Devices>) {
    return json::record("Devices", json::field("keyboard", &Devices::keyboard),
                        json::field("pointer", &Devices::pointer),
                        json::field("touchscreen", &Devices::touchscreen));
}

constexpr auto json_tagged(json::Of<PortalAnswer>) { return json::tagged("kind", "PortalAnswer"); }

}  // namespace velmora::protocol

namespace velmora::protocol::portal_answer {

constexpr auto json_variant(json::Of<Access>) { return json::unit_variant("access", "Access"); }

constexpr auto json_variant(json::Of<AppChooser>) {
    return json::variant("app_chooser", "AppChooser", json::field("choice", &AppChooser::choice));
}

constexpr auto json_variant(json::Of<FileChooser>) { return json::wrapping("file_chooser", "FileChooser", &FileChooser::answer); }

constexpr auto json_variant(json::Of<RemoteDesktop>) {
    return json::variant("remote_desktop", "RemoteDesktop", json::field("devices", &RemoteDesktop::devices),
                         json::field("clipboard", &RemoteDesktop::clipboard));
}

constexpr auto json_variant(json::Of<InputCapture>) { return json::unit_variant("input_capture", "InputCapture"); }

constexpr auto json_variant(json::Of<DynamicLauncher>) {
    return json::variant("dynamic_launcher", "DynamicLauncher", json::field("name", &DynamicLauncher::name));
}

constexpr auto json_variant(json::Of<ScreenCast>) {
    return json::variant("screen_cast", "ScreenCast", json::field("sources", &ScreenCast::sources));
}

constexpr auto json_variant(json::Of<Print>) {
    return json::variant("print", "Print", json::field("printer", &Print::printer),
                         json::field("options", &Print::options));
}

constexpr auto json_variant(json::Of<SaveToPdf>) {
    return json::variant("save_to_pdf", "SaveToPdf", json::field("path", &SaveToPdf::path),
                         json::field("options", &SaveToPdf::options));
}

constexpr auto json_variant(json::Of<Stop>) { return json::unit_variant("stop", "Stop"); }

constexpr auto json_variant(json::Of<GlobalShortcuts>) {
    return json::variant("global_shortcuts", "GlobalShortcuts", json::field("triggers", &GlobalShortcuts::triggers));
}

constexpr auto json_variant(json::Of<Screenshot>) {
    return json::variant("screenshot", "Screenshot", json::field("area", &Screenshot::area),
                         json::field("copy", &Screenshot::copy, json::has_default));
}

constexpr auto json_variant(json::Of<ScreenshotWindow>) {
    return json::variant("screenshot_window", "ScreenshotWindow", json::field("id", &ScreenshotWindow::id),
                         json::field("copy", &ScreenshotWindow::copy, json::has_default));
}

constexpr auto json_variant(json::Of<ScreenshotBrowserWindow>) {
    return json::variant("screenshot_browser_window", "ScreenshotBrowserWindow",
                         json::field("id", &ScreenshotBrowserWindow::id),
                         json::field("copy", &ScreenshotBrowserWindow::copy, json::has_default));
}

constexpr auto json_variant(json::Of<PickColor>) {
    return json::variant("pick_color", "PickColor", json::field("x", &PickColor::x), json::field("y", &PickColor::y));
}

constexpr auto json_variant(json::Of<Pressed>) { return json::unit_variant("pressed", "Pressed"); }

constexpr auto json_variant(json::Of<Released>) { return json::unit_variant("released", "Released"); }

constexpr auto json_variant(json::Of<Canceled>) { return json::unit_variant("canceled", "Canceled"); }

constexpr auto json_variant(json::Of<Refused>) { return json::unit_variant("refused", "Refused"); }

}  // namespace velmora::protocol::portal_answer

#pragma once
// What the shell says back about a portal dialog it shows, a bound shortcut pressed or let go,
// or a running capture it stops; with the records those answers hold.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "velmora/json/io.hpp"
#include "velmora/protocol/portal_fields.hpp"
#include "velmora/protocol/print.hpp"
#include "velmora/variant_record.hpp"

namespace velmora::protocol {

struct FileChooserAnswer {
    std::vector<std::string> paths;
    // The dialog's extra choice id -> the chosen option's id.
    std::map<std::string, std::string> choices;
    // Position in the dialog's filter list.
    std::optional<std::uint32_t> current_filter;
    bool operator==(const FileChooserAnswer&) const = default;
};

// The trigger a person chose for one proposed shortcut; none: no trigger.
struct ChosenTrigger {
    std::string id;
    std::optional<std::string> trigger;
    bool operator==(const ChosenTrigger&) const = default;
};

namespace portal_answer {

struct Access {
    bool operator==(const Access&) const = default;
};

struct AppChooser {
    std::string choice;
    bool operator==(const AppChooser&) const = default;
};

struct FileChooser {
    FileChooserAnswer answer;
    bool operator==(const FileChooser&) const = default;
};

struct RemoteDesktop {
    Devices devices;
    bool clipboard = false;
    bool operator==(const RemoteDesktop&) const = default;
};

struct InputCapture {
    bool operator==(const InputCapture&) const = default;
};

struct DynamicLauncher {
    std::string name;
    bool operator==(const DynamicLauncher&) const = default;
};

struct ScreenCast {
    std::vector<CastPick> sources;
    bool operator==(const ScreenCast&) const = default;
};

struct Print {
    std::string printer;
    PrintOptions options;
    bool operator==(const Print&) const = default;
};

struct SaveToPdf {
    std::string path;
    PrintOptions options;
    bool operator==(const SaveToPdf&) const = default;
};

struct Stop {
    bool operator==(const Stop&) const = default;
};

struct GlobalShortcuts {
    std::vector<ChosenTrigger> triggers;
    bool operator==(const GlobalShortcuts&) const = default;
};

// "copy" false saves the shot, true copies it.
struct Screenshot {
    ShotRect area;
    bool copy = false;
    bool operator==(const Screenshot&) const = default;
};

struct ScreenshotWindow {
    std::string id;
    bool copy = false;
    bool operator==(const ScreenshotWindow&) const = default;
};

struct ScreenshotBrowserWindow {
    std::string id;
    bool copy = false;
    bool operator==(const ScreenshotBrowserWindow&) const = default;
};

// A point on the frozen desk.
struct PickColor {
    std::uint32_t x = 0;
    std::uint32_t y = 0;
    bool operator==(const PickColor&) const = default;
};

struct Pressed {
    bool operator==(const Pressed&) const = default;
};

struct Released {
    bool operator==(const Released&) const = default;
};

struct Canceled {
    bool operator==(const Canceled&) const = default;
};

struct Refused {
    bool operator==(const Refused&) const = default;
};

using Alternatives = std::variant<Access, AppChooser, FileChooser, RemoteDesktop, InputCapture, DynamicLauncher,
                                  ScreenCast, Print, SaveToPdf, Stop, GlobalShortcuts, Screenshot, ScreenshotWindow,
                                  ScreenshotBrowserWindow, PickColor, Pressed, Released, Canceled, Refused>;

}  // namespace portal_answer

// The shell's answer about a dialog (by the dialog's id), a bound shortcut ("pressed",
// "released") or a running capture ("stop").
struct PortalAnswer : portal_answer::Alternatives {
    using variant::variant;
    VELMORA_VARIANT_MEMBERS(PortalAnswer);
    using Access = portal_answer::Access;
    using AppChooser = portal_answer::AppChooser;
    using FileChooser = portal_answer::FileChooser;
    using RemoteDesktop = portal_answer::RemoteDesktop;
    using InputCapture = portal_answer::InputCapture;
    using DynamicLauncher = portal_answer::DynamicLauncher;
    using ScreenCast = portal_answer::ScreenCast;
    using Print = portal_answer::Print;
    using SaveToPdf = portal_answer::SaveToPdf;
    using Stop = portal_answer::Stop;
    using GlobalShortcuts = portal_answer::GlobalShortcuts;
    using Screenshot = portal_answer::Screenshot;
    using ScreenshotWindow = portal_answer::ScreenshotWindow;
    using ScreenshotBrowserWindow = portal_answer::ScreenshotBrowserWindow;
    using PickColor = portal_answer::PickColor;
    using Pressed = portal_answer::Pressed;
    using Released = portal_answer::Released;
    using Canceled = portal_answer::Canceled;
    using Refused = portal_answer::Refused;
    bool operator==(const PortalAnswer&) const;
};

}  // namespace velmora::protocol

VELMORA_JSON_EXTERN(velmora::protocol::CastPick);
VELMORA_JSON_EXTERN(std::vector<velmora::protocol::CastPick>);

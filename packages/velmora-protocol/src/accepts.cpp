// Whether a portal answer fits the dialog it answers. A pure table: the event loop calls it
// under the dialog queue's lock before it ends a dialog.
#include <algorithm>
#include <cstdint>
#include <variant>
#include <vector>

#include "velmora/protocol/portal_answer.hpp"
#include "velmora/protocol/portal_request.hpp"

namespace velmora::protocol {

namespace {

template <class K>
const auto* body_of(const PortalKind& dialog) {
    const auto* kind = std::get_if<K>(static_cast<const portal_kind::Alternatives*>(&dialog));
    return kind ? &kind->body : nullptr;
}

template <class K>
bool is(const PortalKind& dialog) {
    return std::holds_alternative<K>(static_cast<const portal_kind::Alternatives&>(dialog));
}

// Page numbers count from 1 and a range never runs backwards; no ranges means every page.
bool pages_fit(const std::vector<PageRange>& pages) {
    return std::all_of(pages.begin(), pages.end(),
                       [](const PageRange& r) { return r.first >= 1 && r.first <= r.last; });
}

// start + length <= limit, summed wide so that a sum past 32 bits never wraps into range.
bool span_fits(std::uint32_t start, std::uint32_t length, std::uint32_t limit) {
    return std::uint64_t{start} + std::uint64_t{length} <= std::uint64_t{limit};
}

struct Fits {
    const PortalKind& dialog;

    bool operator()(const PortalAnswer::Access&) const {
        return is<PortalKind::Access>(dialog) || is<PortalKind::Account>(dialog) || is<PortalKind::Wallpaper>(dialog) ||
               is<PortalKind::Usb>(dialog);
    }
    bool operator()(const PortalAnswer::AppChooser& a) const {
        const auto* body = body_of<PortalKind::AppChooser>(dialog);
        return body && std::find(body->choices.begin(), body->choices.end(), a.choice) != body->choices.end();
    }
    bool operator()(const PortalAnswer::FileChooser&) const { return is<PortalKind::FileChooser>(dialog); }
    bool operator()(const PortalAnswer::RemoteDesktop&) const { return is<PortalKind::RemoteDesktop>(dialog); }
    bool operator()(const PortalAnswer::InputCapture&) const { return is<PortalKind::InputCapture>(dialog); }
    bool operator()(const PortalAnswer::DynamicLauncher& a) const {
        const auto* body = body_of<PortalKind::DynamicLauncher>(dialog);
        return body && !a.name.empty() && (body->editable_name || a.name == body->name);
    }
    bool operator()(const PortalAnswer::ScreenCast&) const { return is<PortalKind::ScreenCast>(dialog); }
    bool operator()(const PortalAnswer::Print& a) const {
        const auto* body = body_of<PortalKind::Print>(dialog);
        if (!body) return false;
        // Only the listed printers count: the PDF "printer" is chosen by save_to_pdf.
        const bool listed = std::any_of(body->printers.begin(), body->printers.end(),
                                        [&](const Printer& p) { return p.name == a.printer; });
        return listed && a.options.copies != 0 && pages_fit(a.options.pages);
    }
    bool operator()(const PortalAnswer::SaveToPdf& a) const {
        return is<PortalKind::Print>(dialog) && !a.path.empty() && a.path.front() == '/' && pages_fit(a.options.pages);
    }
    bool operator()(const PortalAnswer::Stop&) const { return false; }
    bool operator()(const PortalAnswer::GlobalShortcuts&) const { return is<PortalKind::GlobalShortcuts>(dialog); }
    bool operator()(const PortalAnswer::Screenshot& a) const {
        const auto* desk = body_of<PortalKind::Screenshot>(dialog);
        return desk && a.area.width != 0 && a.area.height != 0 && span_fits(a.area.x, a.area.width, desk->width) &&
               span_fits(a.area.y, a.area.height, desk->height);
    }
    bool operator()(const PortalAnswer::ScreenshotWindow& a) const {
        const auto* desk = body_of<PortalKind::Screenshot>(dialog);
        return desk && std::any_of(desk->windows.begin(), desk->windows.end(),
                                   [&](const ShotWindow& w) { return w.id == a.id; });
    }
    bool operator()(const PortalAnswer::ScreenshotBrowserWindow&) const { return is<PortalKind::Screenshot>(dialog); }
    bool operator()(const PortalAnswer::PickColor& a) const {
        const auto* desk = body_of<PortalKind::PickColor>(dialog);
        return desk && a.x < desk->width && a.y < desk->height;
    }
    // These report a bound shortcut, not an answer to a dialog.
    bool operator()(const PortalAnswer::Pressed&) const { return false; }
    bool operator()(const PortalAnswer::Released&) const { return false; }
    bool operator()(const PortalAnswer::Canceled&) const { return true; }
    bool operator()(const PortalAnswer::Refused&) const { return true; }
};

}  // namespace

bool PortalKind::accepts(const PortalAnswer& answer) const {
    // An inhibition is shown until the application lets go; nothing answers it.
    if (is<Inhibit>(*this)) return false;
    return std::visit(Fits{*this}, static_cast<const portal_answer::Alternatives&>(answer));
}

}  // namespace velmora::protocol

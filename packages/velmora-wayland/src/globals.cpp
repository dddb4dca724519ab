// The desktop's globals in creation order, which is also the order of their names in
// every client's registry.
#include "velmora/wayland/globals.hpp"

namespace velmora::wayland {

Result<FirstGlobals, std::string> create_first_globals(Display& display, const SeatSettings& seat,
                                                       ContextCommitted committed,
                                                       FractionalScaleMade fractional_scale_made,
                                                       IdleInhibitHooks idle_inhibit,
                                                       std::shared_ptr<ScreenCopyHandler> screen_copy) {
    std::vector<Global> globals;
    globals.push_back(viewporter_global(display));
    globals.push_back(presentation_global(display));
    globals.push_back(fractional_scale_global(display, std::move(fractional_scale_made)));
    globals.push_back(single_pixel_buffer_global(display));
    globals.push_back(content_type_global(display));
    globals.push_back(idle_inhibit_global(display, std::move(idle_inhibit)));
    globals.push_back(xdg_exporter_v1_global(display));
    globals.push_back(xdg_exporter_v2_global(display));
    globals.push_back(output_capture_source_global(display, screen_copy));
    globals.push_back(image_copy_capture_global(display, screen_copy));
    globals.push_back(screencopy_global(display, std::move(screen_copy)));
    globals.push_back(anchor_global(display));
    Selections selections = Selections::create(display);
    globals.push_back(security_context_global(display, std::move(committed)));
    auto made = Seat::create(display, seat);
    if (!made) return fail(std::move(made).error());
    globals.push_back(xdg_output_global(display));
    return FirstGlobals{std::move(globals), std::move(selections), std::move(made).value()};
}

std::vector<Global> create_last_globals(Display& display, ShortcutsInhibitChanged shortcuts_inhibited) {
    std::vector<Global> globals;
    globals.push_back(compositor_global(display));
    globals.push_back(subcompositor_global(display));
    globals.push_back(xdg_wm_base_global(display));
    globals.push_back(xdg_activation_global(display));
    globals.push_back(xdg_decoration_global(display));
    globals.push_back(server_decoration_global(display));
    globals.push_back(keyboard_shortcuts_inhibit_global(display, std::move(shortcuts_inhibited)));
    globals.push_back(shm_global(display));
    globals.push_back(cursor_shape_global(display));
    return globals;
}

Result<Globals, std::string> create_globals(Display& display, const SeatSettings& seat,
                                            const std::vector<OutputDescription>& outputs,
                                            const std::optional<DmabufSettings>& dmabuf) {
    auto first = create_first_globals(display, seat);
    if (!first) return fail(std::move(first).error());
    Globals globals{std::move(first).value(), {}, std::nullopt, {}};
    for (const OutputDescription& output : outputs) globals.outputs.emplace_back(display, output);
    if (dmabuf) globals.dmabuf = linux_dmabuf_global(display, *dmabuf);
    globals.last = create_last_globals(display);
    return globals;
}

}  // namespace velmora::wayland

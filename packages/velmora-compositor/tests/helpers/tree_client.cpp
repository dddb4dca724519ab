// A Wayland client for the compositor's tests that destroys a window's tree in every order. The
// tree is a toplevel, a desynchronized subsurface of it, a desynchronized subsurface of that one
// and a popup of the toplevel, all drawn: ten objects. For every ordered choice of <count> of
// them (an xdg_surface only after its role object), a fresh tree is made, the chosen objects are
// destroyed one by one, and after each step every surviving surface commits a new buffer. It
// prints "orders <n>" and exits 0 when all went through, 3 when the compositor hung up.
// With "nowhere", a surface of no role and a subsurface of it each draw with a frame callback;
// it prints "answered" once both callbacks are done and both buffers released.
//
//   velmora-tree-client <count> | nowhere
#include <wayland-client.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "client_common.hpp"
#include "xdg-shell-client-protocol.h"

namespace {

using namespace client_common;

struct Globals {
    wl_compositor* compositor = nullptr;
    wl_subcompositor* subcompositor = nullptr;
    wl_shm* shm = nullptr;
    xdg_wm_base* wm_base = nullptr;
};

void global(void* data, wl_registry* registry, uint32_t name, const char* interface, uint32_t) {
    auto& globals = *static_cast<Globals*>(data);
    if (is(interface, wl_compositor_interface))
        globals.compositor = bind<wl_compositor>(registry, name, wl_compositor_interface, 4);
    else if (is(interface, wl_subcompositor_interface))
        globals.subcompositor = bind<wl_subcompositor>(registry, name, wl_subcompositor_interface, 1);
    else if (is(interface, wl_shm_interface))
        globals.shm = bind<wl_shm>(registry, name, wl_shm_interface, 1);
    else if (is(interface, xdg_wm_base_interface))
        globals.wm_base = bind<xdg_wm_base>(registry, name, xdg_wm_base_interface, 3);
}

const wl_registry_listener registry_listener = {global, global_remove};

[[noreturn]] void hung_up() {
    std::fprintf(stderr, "tree-client: the compositor hung up\n");
    std::exit(3);
}

// Whether an xdg_surface was configured, and whether its role object still lives: a configure
// already on its way when the role went is not acknowledged, since nothing is left to take it.
struct Configured {
    bool configured = false;
    bool role_alive = true;
};

const xdg_surface_listener configured_listener = {
    [](void* data, xdg_surface* xdg, uint32_t serial) {
        auto& state = *static_cast<Configured*>(data);
        if (state.role_alive) xdg_surface_ack_configure(xdg, serial);
        state.configured = true;
    }};

// The tree's objects, in the order the choices number them.
enum Object : int {
    toplevel_role,
    toplevel_xdg,
    toplevel_surface,
    outer_role,
    outer_surface,
    inner_role,
    inner_surface,
    popup_role,
    popup_xdg,
    popup_surface,
    objects
};

struct Tree {
    wl_surface* top = nullptr;
    xdg_surface* top_xdg = nullptr;
    xdg_toplevel* top_role = nullptr;
    wl_surface* outer = nullptr;
    wl_subsurface* outer_role = nullptr;
    wl_surface* inner = nullptr;
    wl_subsurface* inner_role = nullptr;
    wl_surface* menu = nullptr;
    xdg_surface* menu_xdg = nullptr;
    xdg_popup* menu_role = nullptr;
    Configured top_configured;
    Configured menu_configured;
    std::vector<wl_buffer*> buffers;
};

class Client {
public:
    Client(wl_display* display, Globals& globals) : display_(display), globals_(globals) {}

    void roundtrip() {
        if (wl_display_roundtrip(display_) < 0) hung_up();
    }

    void draw(Tree& tree, wl_surface* surface, int32_t width, int32_t height) {
        wl_buffer* buffer = shm_buffer(globals_.shm, width, height, 0x40);
        if (buffer == nullptr) std::exit(2);
        tree.buffers.push_back(buffer);
        wl_surface_attach(surface, buffer, 0, 0);
        wl_surface_damage(surface, 0, 0, width, height);
        wl_surface_commit(surface);
    }

    void make(Tree& tree) {
        tree.top = wl_compositor_create_surface(globals_.compositor);
        const Toplevel made = as_toplevel(globals_.wm_base, tree.top, &configured_listener, nullptr, &tree.top_configured);
        tree.top_xdg = made.role;
        tree.top_role = made.toplevel;
        wl_surface_commit(tree.top);
        while (!tree.top_configured.configured)
            if (wl_display_dispatch(display_) < 0) hung_up();
        draw(tree, tree.top, 200, 150);

        tree.outer = wl_compositor_create_surface(globals_.compositor);
        tree.outer_role = wl_subcompositor_get_subsurface(globals_.subcompositor, tree.outer, tree.top);
        wl_subsurface_set_desync(tree.outer_role);
        wl_subsurface_set_position(tree.outer_role, 10, 10);
        draw(tree, tree.outer, 60, 40);
        tree.inner = wl_compositor_create_surface(globals_.compositor);
        tree.inner_role = wl_subcompositor_get_subsurface(globals_.subcompositor, tree.inner, tree.outer);
        wl_subsurface_set_desync(tree.inner_role);
        wl_subsurface_set_position(tree.inner_role, 5, 5);
        draw(tree, tree.inner, 20, 20);
        wl_surface_commit(tree.outer);
        wl_surface_commit(tree.top);

        xdg_positioner* positioner = xdg_wm_base_create_positioner(globals_.wm_base);
        xdg_positioner_set_size(positioner, 50, 30);
        xdg_positioner_set_anchor_rect(positioner, 20, 20, 1, 1);
        tree.menu = wl_compositor_create_surface(globals_.compositor);
        tree.menu_xdg = xdg_wm_base_get_xdg_surface(globals_.wm_base, tree.menu);
        xdg_surface_add_listener(tree.menu_xdg, &configured_listener, &tree.menu_configured);
        tree.menu_role = xdg_surface_get_popup(tree.menu_xdg, tree.top_xdg, positioner);
        xdg_positioner_destroy(positioner);
        wl_surface_commit(tree.menu);
        while (!tree.menu_configured.configured)
            if (wl_display_dispatch(display_) < 0) hung_up();
        draw(tree, tree.menu, 50, 30);
        roundtrip();
    }

    // An object destroyed before is left alone.
    void destroy(Tree& tree, int object) {
        const auto gone = [](auto* proxy, auto destroyer) {
            if (proxy != nullptr) destroyer(proxy);
        };
        switch (object) {
        case toplevel_role:
            tree.top_configured.role_alive = false;
            gone(std::exchange(tree.top_role, nullptr), xdg_toplevel_destroy);
            break;
        case toplevel_xdg: gone(std::exchange(tree.top_xdg, nullptr), xdg_surface_destroy); break;
        case toplevel_surface: gone(std::exchange(tree.top, nullptr), wl_surface_destroy); break;
        case outer_role: gone(std::exchange(tree.outer_role, nullptr), wl_subsurface_destroy); break;
        case outer_surface: gone(std::exchange(tree.outer, nullptr), wl_surface_destroy); break;
        case inner_role: gone(std::exchange(tree.inner_role, nullptr), wl_subsurface_destroy); break;
        case inner_surface: gone(std::exchange(tree.inner, nullptr), wl_surface_destroy); break;
        case popup_role:
            tree.menu_configured.role_alive = false;
            gone(std::exchange(tree.menu_role, nullptr), xdg_popup_destroy);
            break;
        case popup_xdg: gone(std::exchange(tree.menu_xdg, nullptr), xdg_surface_destroy); break;
        case popup_surface: gone(std::exchange(tree.menu, nullptr), wl_surface_destroy); break;
        default: break;
        }
    }

    // Every surviving surface draws again, the innermost first.
    void commit_the_survivors(Tree& tree) {
        if (tree.inner != nullptr) draw(tree, tree.inner, 20, 20);
        if (tree.outer != nullptr) draw(tree, tree.outer, 60, 40);
        if (tree.menu != nullptr) draw(tree, tree.menu, 50, 30);
        if (tree.top != nullptr) draw(tree, tree.top, 200, 150);
        roundtrip();
    }

    // The rest of the tree goes, role objects before their xdg surfaces, then every buffer.
    void end(Tree& tree) {
        for (int object : {popup_role, popup_xdg, popup_surface, inner_role, inner_surface, outer_role, outer_surface,
                           toplevel_role, toplevel_xdg, toplevel_surface})
            destroy(tree, object);
        for (wl_buffer* buffer : tree.buffers) wl_buffer_destroy(buffer);
        roundtrip();
    }

private:
    wl_display* display_;
    Globals& globals_;
};

// Whether the order breaks no protocol rule: an xdg_surface goes only after its role object.
bool allowed(const std::vector<int>& order) {
    auto before = [&](int first, int second) {
        for (int object : order) {
            if (object == first) return true;
            if (object == second) return false;
        }
        return true;
    };
    auto chosen = [&](int object) { return std::find(order.begin(), order.end(), object) != order.end(); };
    if (chosen(toplevel_xdg) && (!chosen(toplevel_role) || !before(toplevel_role, toplevel_xdg))) return false;
    if (chosen(popup_xdg) && (!chosen(popup_role) || !before(popup_role, popup_xdg))) return false;
    return true;
}

// Counts frame callbacks done and buffers released.
int answers = 0;
const wl_callback_listener done_listener = {[](void*, wl_callback* callback, uint32_t) {
    ++answers;
    wl_callback_destroy(callback);
}};
const wl_buffer_listener release_listener = {[](void*, wl_buffer*) { ++answers; }};

int nowhere(wl_display* display, Globals& globals) {
    wl_surface* bare = wl_compositor_create_surface(globals.compositor);
    wl_surface* child = wl_compositor_create_surface(globals.compositor);
    wl_subsurface* role = wl_subcompositor_get_subsurface(globals.subcompositor, child, bare);
    wl_subsurface_set_desync(role);
    std::vector<wl_buffer*> buffers;
    for (wl_surface* surface : {child, bare}) {
        wl_buffer* buffer = shm_buffer(globals.shm, 16, 16, 0x20);
        if (buffer == nullptr) return 2;
        buffers.push_back(buffer);
        wl_buffer_add_listener(buffer, &release_listener, nullptr);
        wl_callback_add_listener(wl_surface_frame(surface), &done_listener, nullptr);
        wl_surface_attach(surface, buffer, 0, 0);
        wl_surface_damage(surface, 0, 0, 16, 16);
        wl_surface_commit(surface);
    }
    while (answers < 4)
        if (wl_display_dispatch(display) < 0) hung_up();
    std::printf("answered\n");
    wl_subsurface_destroy(role);
    wl_surface_destroy(child);
    wl_surface_destroy(bare);
    for (wl_buffer* buffer : buffers) wl_buffer_destroy(buffer);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: velmora-tree-client <count>\n");
        return 2;
    }
    const std::string mode = argv[1];
    const int count = mode == "nowhere" ? 0 : std::atoi(argv[1]);
    if (mode != "nowhere" && (count < 1 || count > objects)) return 2;
    wl_display* display = wl_display_connect(nullptr);
    if (display == nullptr) return 2;
    Globals globals;
    wl_registry* registry = wl_display_get_registry(display);
    wl_registry_add_listener(registry, &registry_listener, &globals);
    wl_display_roundtrip(display);
    if (!globals.compositor || !globals.subcompositor || !globals.shm || !globals.wm_base) return 2;
    xdg_wm_base_add_listener(globals.wm_base, &pong_listener, nullptr);

    // The globals go before the connection: the client frees what it made.
    const auto hang_up = [&](int status) {
        xdg_wm_base_destroy(globals.wm_base);
        wl_shm_destroy(globals.shm);
        wl_subcompositor_destroy(globals.subcompositor);
        wl_compositor_destroy(globals.compositor);
        wl_registry_destroy(registry);
        wl_display_disconnect(display);
        return status;
    };
    if (mode == "nowhere") return hang_up(nowhere(display, globals));
    Client client(display, globals);
    int orders = 0;
    std::vector<int> order;
    std::array<bool, objects> used{};
    std::function<void()> choose = [&] {
        if (int(order.size()) == count) {
            if (!allowed(order)) return;
            Tree tree;
            client.make(tree);
            for (int object : order) {
                client.destroy(tree, object);
                client.commit_the_survivors(tree);
            }
            client.end(tree);
            ++orders;
            return;
        }
        for (int object = 0; object < objects; ++object) {
            if (used[object]) continue;
            used[object] = true;
            order.push_back(object);
            choose();
            order.pop_back();
            used[object] = false;
        }
    };
    choose();
    std::printf("orders %d\n", orders);
    return hang_up(0);
}

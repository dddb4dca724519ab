#pragma once
// The seat's keymap: its text in a sealed memory file that every keyboard is handed, and
// the xkb state that turns held keys into modifiers.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "velmora/result.hpp"
#include "velmora/wayland/seat.hpp"

struct xkb_keymap;
struct xkb_state;

namespace velmora::wayland::detail {

class SeatKeymap {
public:
    // Without a text keyboards are told there is no keymap, with an empty file.
    static Result<SeatKeymap, std::string> load(const std::optional<std::string>& text);

    SeatKeymap(SeatKeymap&&) noexcept;
    SeatKeymap& operator=(SeatKeymap&&) noexcept;
    ~SeatKeymap();

    // wl_keyboard.keymap_format
    uint32_t format() const;
    int fd() const { return fd_; }
    uint32_t size() const { return size_; }

    // A key by its evdev code going down or up.
    void feed(uint32_t code, bool pressed);
    KeyboardModifiers modifiers() const;
    ModifierKeys modifier_keys() const;
    KeyRange key_range() const;

private:
    struct Xkb;
    SeatKeymap(int fd, uint32_t size, std::unique_ptr<Xkb> xkb);

    int fd_ = -1;
    uint32_t size_ = 0;
    // Absent without a keymap.
    std::unique_ptr<Xkb> xkb_;
};

}  // namespace velmora::wayland::detail

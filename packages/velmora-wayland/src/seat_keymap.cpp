#include "seat_keymap.hpp"

#include <fcntl.h>
#include <linux/input-event-codes.h>
#include <sys/mman.h>
#include <unistd.h>
#include <xkbcommon/xkbcommon.h>

#include <cerrno>
#include <utility>

#include "velmora/sys_error.hpp"
#include "wl-seat-v9-server-protocol.h"

namespace velmora::wayland::detail {

namespace {

template <auto Free>
struct Freed {
    template <class T>
    void operator()(T* object) const { Free(object); }
};
using Context = std::unique_ptr<xkb_context, Freed<xkb_context_unref>>;
using Keymap = std::unique_ptr<xkb_keymap, Freed<xkb_keymap_unref>>;
using State = std::unique_ptr<xkb_state, Freed<xkb_state_unref>>;

// The descriptor closes unless it is taken.
struct ClosingFd {
    int fd;
    ~ClosingFd() {
        if (fd >= 0) close(fd);
    }
    int take() { return std::exchange(fd, -1); }
};

// The text with its terminating NUL, as xkb_v1 keymaps are sent, sealed so that no
// client and no later write of ours can change it.
Result<int, SysError> sealed_file(const char* data, size_t size) {
    ClosingFd file{memfd_create("velmora-keymap", MFD_CLOEXEC | MFD_ALLOW_SEALING)};
    if (file.fd < 0) return fail(SysError::last());
    size_t left = size;
    while (left > 0) {
        ssize_t written = write(file.fd, data, left);
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) return fail(written < 0 ? SysError::last() : SysError(EIO));
        data += written;
        left -= static_cast<size_t>(written);
    }
    if (fcntl(file.fd, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE | F_SEAL_SEAL) < 0)
        return fail(SysError::last());
    return file.take();
}

bool active(xkb_state* state, const char* name) {
    return xkb_state_mod_name_is_active(state, name, XKB_STATE_MODS_EFFECTIVE) > 0;
}

}  // namespace

struct SeatKeymap::Xkb {
    Keymap keymap;
    State state;
};

SeatKeymap::SeatKeymap(int fd, uint32_t size, std::unique_ptr<Xkb> xkb)
    : fd_(fd), size_(size), xkb_(std::move(xkb)) {}

SeatKeymap::SeatKeymap(SeatKeymap&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), size_(other.size_), xkb_(std::move(other.xkb_)) {}

SeatKeymap& SeatKeymap::operator=(SeatKeymap&& other) noexcept {
    if (this != &other) {
        if (fd_ >= 0) close(fd_);
        fd_ = std::exchange(other.fd_, -1);
        size_ = other.size_;
        xkb_ = std::move(other.xkb_);
    }
    return *this;
}

SeatKeymap::~SeatKeymap() {
    if (fd_ >= 0) close(fd_);
}

Result<SeatKeymap, std::string> SeatKeymap::load(const std::optional<std::string>& text) {
    std::unique_ptr<Xkb> xkb;
    if (text) {
        Context context(xkb_context_new(XKB_CONTEXT_NO_FLAGS));
        if (!context) return fail(std::string("xkb cannot make a context"));
        Keymap keymap(xkb_keymap_new_from_buffer(context.get(), text->data(), text->size(),
                                                 XKB_KEYMAP_FORMAT_TEXT_V1, XKB_KEYMAP_COMPILE_NO_FLAGS));
        if (!keymap) return fail(std::string("xkb cannot read the keymap"));
        State state(xkb_state_new(keymap.get()));
        if (!state) return fail(std::string("xkb cannot make a keyboard state"));
        xkb = std::make_unique<Xkb>(Xkb{std::move(keymap), std::move(state)});
    }
    const uint32_t size = text ? static_cast<uint32_t>(text->size() + 1) : 0;
    auto fd = sealed_file(text ? text->c_str() : "", size);
    if (!fd) return fail("Failed to create tempfile to share the keymap: " + fd.error().text());
    return SeatKeymap(fd.value(), size, std::move(xkb));
}

uint32_t SeatKeymap::format() const {
    return xkb_ ? VELMORA_WL_KEYBOARD_KEYMAP_FORMAT_XKB_V1 : VELMORA_WL_KEYBOARD_KEYMAP_FORMAT_NO_KEYMAP;
}

void SeatKeymap::feed(uint32_t code, bool pressed) {
    // xkb names keys by their evdev code plus 8.
    if (xkb_) xkb_state_update_key(xkb_->state.get(), code + 8, pressed ? XKB_KEY_DOWN : XKB_KEY_UP);
}

KeyboardModifiers SeatKeymap::modifiers() const {
    if (!xkb_) return {};
    xkb_state* state = xkb_->state.get();
    return {xkb_state_serialize_mods(state, XKB_STATE_MODS_DEPRESSED),
            xkb_state_serialize_mods(state, XKB_STATE_MODS_LATCHED),
            xkb_state_serialize_mods(state, XKB_STATE_MODS_LOCKED),
            xkb_state_serialize_layout(state, XKB_STATE_LAYOUT_EFFECTIVE)};
}

ModifierKeys SeatKeymap::modifier_keys() const {
    if (!xkb_) return {};
    xkb_state* state = xkb_->state.get();
    return {active(state, XKB_MOD_NAME_ALT), active(state, XKB_MOD_NAME_CTRL),
            active(state, XKB_MOD_NAME_SHIFT), active(state, XKB_MOD_NAME_LOGO)};
}

KeyRange SeatKeymap::key_range() const {
    if (!xkb_) return {0, KEY_MAX};
    const xkb_keycode_t lowest = xkb_keymap_min_keycode(xkb_->keymap.get());
    const xkb_keycode_t highest = xkb_keymap_max_keycode(xkb_->keymap.get());
    // xkb names keys by their evdev code plus 8; a keymap of no evdev key has an empty range.
    if (highest < 8) return {1, 0};
    return {lowest < 8 ? 0 : lowest - 8, highest - 8};
}

}  // namespace velmora::wayland::detail

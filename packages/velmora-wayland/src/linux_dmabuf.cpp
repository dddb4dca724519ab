// Buffers from dma-buf descriptors: zwp_linux_dmabuf_v1, only with a GPU renderer; at
// version 5 with a default feedback, else at version 3 announcing its formats on bind. The
// planes a client collects on a params object are checked here; whether the compositor can
// use the finished dmabuf is its handler's answer.
#include "linux-dmabuf-v1-server-protocol.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>
#include <wayland-server-protocol.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <memory>
#include <optional>

#include "resource.hpp"
#include "shell_state.hpp"
#include "velmora/log.hpp"
#include "velmora/sys_error.hpp"
#include "velmora/wayland/buffer.hpp"
#include "velmora/wayland/globals.hpp"

namespace velmora::wayland {

namespace {

constexpr std::array<uint32_t, 4> offered_codes = {
    0x34324241,  // ABGR8888 "AB24"
    0x34324258,  // XBGR8888 "XB24"
    0x34325241,  // ARGB8888 "AR24"
    0x34325258,  // XRGB8888 "XR24"
};

constexpr std::size_t most_planes = 4;

// The planes collected so far, until create or create_immed uses them.
struct Params {
    std::array<std::optional<DmabufPlane>, most_planes> planes;
    std::optional<uint64_t> modifier;
    bool used = false;
};

Params& params_of(wl_resource* resource) { return *static_cast<Params*>(wl_resource_get_user_data(resource)); }

const struct wl_buffer_interface buffer_implementation = {
    .destroy = detail::destroy_request,
};

void add(wl_client*, wl_resource* resource, int32_t fd, uint32_t index, uint32_t offset, uint32_t stride,
         uint32_t modifier_hi, uint32_t modifier_lo) {
    OwnedFd plane_fd(fd);
    Params& params = params_of(resource);
    const uint64_t modifier = (uint64_t(modifier_hi) << 32) | modifier_lo;
    if (params.used) {
        wl_resource_post_error(resource, ZWP_LINUX_BUFFER_PARAMS_V1_ERROR_ALREADY_USED,
                               "the params object was already used to create a wl_buffer");
    } else if (index >= most_planes) {
        wl_resource_post_error(resource, ZWP_LINUX_BUFFER_PARAMS_V1_ERROR_PLANE_IDX, "plane index %u is too high",
                               index);
    } else if (params.planes[index]) {
        wl_resource_post_error(resource, ZWP_LINUX_BUFFER_PARAMS_V1_ERROR_PLANE_SET,
                               "a dmabuf was already added for plane %u", index);
    } else if (params.modifier && *params.modifier != modifier) {
        wl_resource_post_error(resource, ZWP_LINUX_BUFFER_PARAMS_V1_ERROR_INVALID_FORMAT,
                               "the planes' modifiers differ");
    } else {
        params.modifier = modifier;
        params.planes[index] = DmabufPlane{std::move(plane_fd), offset, stride};
    }
}

// The finished dmabuf, or none after an error on the params object.
std::optional<DmabufAttributes> finished(wl_resource* resource, int32_t width, int32_t height, uint32_t format,
                                         uint32_t flags) {
    Params& params = params_of(resource);
    if (params.used) {
        wl_resource_post_error(resource, ZWP_LINUX_BUFFER_PARAMS_V1_ERROR_ALREADY_USED,
                               "the params object was already used to create a wl_buffer");
        return std::nullopt;
    }
    params.used = true;
    std::size_t count = 0;
    while (count < most_planes && params.planes[count]) ++count;
    const bool gap = std::any_of(params.planes.begin() + std::ptrdiff_t(count), params.planes.end(),
                                 [](const auto& plane) { return plane.has_value(); });
    if (count == 0 || gap) {
        wl_resource_post_error(resource, ZWP_LINUX_BUFFER_PARAMS_V1_ERROR_INCOMPLETE, "a plane is missing");
        return std::nullopt;
    }
    if (width <= 0 || height <= 0) {
        wl_resource_post_error(resource, ZWP_LINUX_BUFFER_PARAMS_V1_ERROR_INVALID_DIMENSIONS,
                               "invalid width %d or height %d", width, height);
        return std::nullopt;
    }
    if (!within_the_largest_buffer(width, height, int64_t(width) * height * 4)) {
        wl_resource_post_error(resource, ZWP_LINUX_BUFFER_PARAMS_V1_ERROR_INVALID_DIMENSIONS,
                               "a %dx%d buffer is larger than the desktop takes", width, height);
        return std::nullopt;
    }
    DmabufAttributes dmabuf{width, height, format, params.modifier.value_or(0), flags, {}};
    for (std::size_t i = 0; i < count; ++i) dmabuf.planes.push_back(std::move(*params.planes[i]));
    return dmabuf;
}

bool imported(wl_resource* resource, const DmabufAttributes& dmabuf) {
    return detail::shell_of(wl_client_get_display(wl_resource_get_client(resource)))->hooks().dmabuf_imported(dmabuf);
}

wl_resource* made_buffer(wl_client* client, uint32_t id, DmabufAttributes dmabuf) {
    wl_resource* buffer = detail::make_resource(client, wl_buffer_interface, 1, id);
    if (buffer != nullptr)
        detail::implement(buffer, &buffer_implementation, std::make_unique<DmabufBuffer>(buffer, std::move(dmabuf)));
    return buffer;
}

void create(wl_client* client, wl_resource* resource, int32_t width, int32_t height, uint32_t format, uint32_t flags) {
    auto dmabuf = finished(resource, width, height, format, flags);
    if (!dmabuf) return;
    if (!imported(resource, *dmabuf)) {
        zwp_linux_buffer_params_v1_send_failed(resource);
        return;
    }
    if (wl_resource* buffer = made_buffer(client, 0, std::move(*dmabuf)))
        zwp_linux_buffer_params_v1_send_created(resource, buffer);
}

void create_immed(wl_client* client, wl_resource* resource, uint32_t id, int32_t width, int32_t height,
                  uint32_t format, uint32_t flags) {
    auto dmabuf = finished(resource, width, height, format, flags);
    if (!dmabuf) return;
    if (!imported(resource, *dmabuf)) {
        wl_resource_post_error(resource, ZWP_LINUX_BUFFER_PARAMS_V1_ERROR_INVALID_WL_BUFFER,
                               "importing the dmabuf failed");
        return;
    }
    made_buffer(client, id, std::move(*dmabuf));
}

const struct zwp_linux_buffer_params_v1_interface params_implementation = {
    .destroy = detail::destroy_request,
    .add = add,
    .create = create,
    .create_immed = create_immed,
};

const struct zwp_linux_dmabuf_feedback_v1_interface feedback_implementation = {
    .destroy = detail::destroy_request,
};

// What a bound zwp_linux_dmabuf_v1 serves its feedback objects from; none at version 3.
struct Bound {
    std::optional<DmabufFeedback> feedback;
};

// One tranche on the main device with every format of the table, the same for the default
// feedback and for every surface: the desktop has one GPU.
void send_feedback(wl_client* client, wl_resource* dmabuf, uint32_t id) {
    wl_resource* resource =
        detail::make_resource(client, zwp_linux_dmabuf_feedback_v1_interface, wl_resource_get_version(dmabuf), id);
    if (resource == nullptr) return;
    wl_resource_set_implementation(resource, &feedback_implementation, nullptr, nullptr);
    const auto* bound = static_cast<const Bound*>(wl_resource_get_user_data(dmabuf));
    if (bound == nullptr || !bound->feedback) return;
    const DmabufFeedback& feedback = *bound->feedback;
    zwp_linux_dmabuf_feedback_v1_send_format_table(resource, feedback.table->get(), feedback.table_size);
    dev_t device = dev_t(feedback.main_device);
    wl_array device_array{.size = sizeof device, .alloc = sizeof device, .data = &device};
    zwp_linux_dmabuf_feedback_v1_send_main_device(resource, &device_array);
    zwp_linux_dmabuf_feedback_v1_send_tranche_target_device(resource, &device_array);
    std::vector<uint16_t> indices(feedback.entries);
    for (std::size_t i = 0; i < indices.size(); ++i) indices[i] = uint16_t(i);
    wl_array index_array{.size = indices.size() * sizeof(uint16_t),
                         .alloc = indices.size() * sizeof(uint16_t),
                         .data = indices.data()};
    zwp_linux_dmabuf_feedback_v1_send_tranche_formats(resource, &index_array);
    zwp_linux_dmabuf_feedback_v1_send_tranche_flags(resource, 0);
    zwp_linux_dmabuf_feedback_v1_send_tranche_done(resource);
    zwp_linux_dmabuf_feedback_v1_send_done(resource);
}

const struct zwp_linux_dmabuf_v1_interface linux_dmabuf_implementation = {
    .destroy = detail::destroy_request,
    .create_params =
        [](wl_client* client, wl_resource* resource, uint32_t id) {
            wl_resource* params = detail::make_resource(client, zwp_linux_buffer_params_v1_interface,
                                                        wl_resource_get_version(resource), id);
            if (params != nullptr) detail::implement(params, &params_implementation, std::make_unique<Params>());
        },
    .get_default_feedback = [](wl_client* client, wl_resource* resource,
                               uint32_t id) { send_feedback(client, resource, id); },
    .get_surface_feedback = [](wl_client* client, wl_resource* resource, uint32_t id,
                               wl_resource*) { send_feedback(client, resource, id); },
};

// Objects older than version 4 learn the formats on bind: version 3 with modifiers,
// older ones one format event per code.
void announce(wl_resource* resource, const std::vector<DmabufFormat>& formats) {
    int version = wl_resource_get_version(resource);
    if (version >= ZWP_LINUX_DMABUF_V1_GET_DEFAULT_FEEDBACK_SINCE_VERSION) return;
    std::vector<uint32_t> announced;
    for (const DmabufFormat& format : formats) {
        if (version >= ZWP_LINUX_DMABUF_V1_MODIFIER_SINCE_VERSION) {
            zwp_linux_dmabuf_v1_send_modifier(resource, format.code,
                                              static_cast<uint32_t>(format.modifier >> 32),
                                              static_cast<uint32_t>(format.modifier));
        } else if (std::find(announced.begin(), announced.end(), format.code) == announced.end()) {
            zwp_linux_dmabuf_v1_send_format(resource, format.code);
            announced.push_back(format.code);
        }
    }
}

}  // namespace

std::vector<DmabufFormat> offered_dmabuf_formats(std::span<const DmabufFormat> importable) {
    std::vector<DmabufFormat> offered;
    for (const DmabufFormat& format : importable) {
        bool wanted = std::find(offered_codes.begin(), offered_codes.end(), format.code) != offered_codes.end();
        if (wanted && std::find(offered.begin(), offered.end(), format) == offered.end())
            offered.push_back(format);
    }
    return offered;
}

Result<DmabufFeedback, std::string> dmabuf_feedback(std::optional<uint64_t> main_device,
                                                    std::span<const DmabufFormat> formats) {
    if (!main_device) return fail(std::string("the renderer sits on no device node"));
    if (formats.empty()) return fail(std::string("the renderer imports none of the offered formats"));
    // Tranches name formats by 16-bit index.
    if (formats.size() > 0x10000) return fail(std::string("more formats than a tranche can index"));
    struct Entry {
        uint32_t format;
        uint32_t padding;
        uint64_t modifier;
    };
    static_assert(sizeof(Entry) == 16);
    std::vector<Entry> entries;
    for (const DmabufFormat& format : formats) entries.push_back({format.code, 0, format.modifier});
    const std::size_t size = entries.size() * sizeof(Entry);
    OwnedFd table(memfd_create("velmora-dmabuf-formats", MFD_CLOEXEC | MFD_ALLOW_SEALING));
    if (!table.valid()) return fail("no memory for the format table: " + SysError::last().text());
    const char* bytes = reinterpret_cast<const char*>(entries.data());
    for (std::size_t written = 0; written < size;) {
        const ssize_t n = ::write(table.get(), bytes + written, size - written);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return fail("the format table would not be written: " + SysError::last().text());
        written += std::size_t(n);
    }
    // Every client maps the same table: none may change it.
    if (::fcntl(table.get(), F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE | F_SEAL_SEAL) != 0)
        return fail("the format table would not be sealed: " + SysError::last().text());
    return DmabufFeedback{*main_device, std::make_shared<const OwnedFd>(std::move(table)), uint32_t(size),
                          entries.size()};
}

DmabufSettings dmabuf_settings(std::optional<uint64_t> main_device, std::vector<DmabufFormat> formats) {
    auto feedback = dmabuf_feedback(main_device, formats);
    if (!feedback) {
        log::warn("velmora_compositor", "cannot build dmabuf feedback; falling back to v3",
                  {log::Field::plain("err", feedback.error())});
        return DmabufSettings{3, std::move(formats), std::nullopt};
    }
    return DmabufSettings{5, std::move(formats), std::move(feedback).value()};
}

Global linux_dmabuf_global(Display& display, const DmabufSettings& settings) {
    log::debug("velmora_compositor", "advertising zwp_linux_dmabuf_v1",
               {log::Field::plain("count", settings.formats.size()),
                log::Field::plain("feedback", settings.feedback.has_value() && settings.version >= 4)});
    auto formats = std::make_shared<const std::vector<DmabufFormat>>(settings.formats);
    std::optional<DmabufFeedback> feedback = settings.version >= 4 ? settings.feedback : std::nullopt;
    return Global(display, zwp_linux_dmabuf_v1_interface, settings.version, Visibility::everyone,
                  [formats, feedback](wl_client* client, uint32_t version, uint32_t id) {
                      wl_resource* resource =
                          detail::make_resource(client, zwp_linux_dmabuf_v1_interface, version, id);
                      if (resource == nullptr) return;
                      detail::implement(resource, &linux_dmabuf_implementation, std::make_unique<Bound>(Bound{feedback}));
                      announce(resource, *formats);
                  });
}

}  // namespace velmora::wayland

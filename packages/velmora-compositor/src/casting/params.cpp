/*
 * Builds and parses the SPA pods that negotiate a PipeWire video stream: offered formats, buffer
 * requirements and metadata. Every pod is built through serialize(), which grows its buffer until
 * the object fits. read_format() pulls the pixel, size, modifiers and maximum frame rate out of
 * the consumer's chosen format, and negotiation settles the result. Pods are plain byte vectors,
 * and whole() checks that one holds its full header and padded body.
 */
#include "velmora/compositor/casting/params.hpp"

#include <spa/param/buffers.h>
#include <spa/param/format.h>
#include <spa/param/param.h>
#include <spa/param/video/raw.h>
#include <spa/buffer/buffer.h>
#include <spa/buffer/meta.h>
#include <spa/pod/builder.h>
#include <spa/pod/iter.h>

#include <algorithm>
#include <cstring>
#include <limits>

namespace velmora::compositor::casting::params {

namespace {

using negotiation::Pixel;

// Builds one object into a buffer that grows until the object fits.
template <class F>
Pod serialize(F&& build) {
    // The loop relies on the SPA builder advancing its offset past the buffer size when it
    // overflows. The offset then gives the size needed, and the room doubles until it fits.
    std::size_t room = 1024;
    for (;;) {
        Pod bytes(room);
        spa_pod_builder builder = SPA_POD_BUILDER_INIT(bytes.data(), std::uint32_t(bytes.size()));
        build(builder);
        if (builder.state.offset <= builder.size) {
            // The buffer is cut down to the bytes actually written.
            bytes.resize(builder.state.offset);
            check(whole(bytes), "an object of plain values always serializes into memory");
            return bytes;
        }
        room *= 2;
    }
}

void int_property(spa_pod_builder& b, std::uint32_t key, std::int32_t value) {
    spa_pod_builder_prop(&b, key, 0);
    spa_pod_builder_int(&b, value);
}

const spa_pod* as_pod(std::span<const std::uint8_t> bytes) {
    // Bytes too short for the pod they claim to hold yield null, so callers fail before reading
    // past the end.
    if (!whole(bytes)) return nullptr;
    return reinterpret_cast<const spa_pod*>(bytes.data());
}

// The property's value, a choice of kind None counting as its one value.
const spa_pod* plain_value(const spa_pod_prop* prop) {
    if (!prop) return nullptr;
    std::uint32_t count = 0, choice = 0;
    const spa_pod* value = spa_pod_get_values(&prop->value, &count, &choice);
    // A range or enum choice, or a choice with no values, counts as having no plain value.
    if (choice != SPA_CHOICE_None || count < 1) return nullptr;
    return value;
}

}  // namespace

bool whole(std::span<const std::uint8_t> pod) {
    // A pod is an 8-byte header followed by a body padded to 8 bytes. A header size of 12 needs 8
    // + 16 = 24 bytes. Fewer bytes than a header is never whole.
    if (pod.size() < sizeof(spa_pod)) return false;
    spa_pod header;
    std::memcpy(&header, pod.data(), sizeof header);
    // The addition is done in 64 bits, so a header size near the 32-bit limit cannot wrap.
    const std::uint64_t padded = (std::uint64_t(header.size) + 7) / 8 * 8;
    return sizeof(spa_pod) + padded <= pod.size();
}

Pod format(Pixel pixel, std::uint32_t width, std::uint32_t height, const std::optional<Modifier>& modifier) {
    return serialize([&](spa_pod_builder& b) {
        spa_pod_frame object, choice;
        spa_pod_builder_push_object(&b, &object, SPA_TYPE_OBJECT_Format, SPA_PARAM_EnumFormat);
        spa_pod_builder_prop(&b, SPA_FORMAT_mediaType, 0);
        spa_pod_builder_id(&b, SPA_MEDIA_TYPE_video);
        spa_pod_builder_prop(&b, SPA_FORMAT_mediaSubtype, 0);
        spa_pod_builder_id(&b, SPA_MEDIA_SUBTYPE_raw);
        spa_pod_builder_prop(&b, SPA_FORMAT_VIDEO_format, 0);
        spa_pod_builder_id(&b, negotiation::spa_format(pixel));
        spa_pod_builder_prop(&b, SPA_FORMAT_VIDEO_size, 0);
        spa_pod_builder_rectangle(&b, width, height);
        // A framerate of 0/1 leaves the rate variable, and the maximum frame rate is offered as a
        // range.
        spa_pod_builder_prop(&b, SPA_FORMAT_VIDEO_framerate, 0);
        spa_pod_builder_fraction(&b, 0, 1);
        spa_pod_builder_prop(&b, SPA_FORMAT_VIDEO_maxFramerate, 0);
        // A range lists its default first, then its minimum and maximum: 60/1 by default, from 1/1
        // to 60/1.
        spa_pod_builder_push_choice(&b, &choice, SPA_CHOICE_Range, 0);
        spa_pod_builder_fraction(&b, 60, 1);
        spa_pod_builder_fraction(&b, 1, 1);
        spa_pod_builder_fraction(&b, 60, 1);
        spa_pod_builder_pop(&b, &choice);
        // With no modifier the format carries no modifier property, which read_format later reads
        // as shared memory.
        if (modifier) {
            if (const auto* offered = std::get_if<ModifierChoice>(&*modifier)) {
                // Mandatory keeps consumers without modifier support from matching this format,
                // and DONT_FIXATE leaves the list for the consumer to narrow.
                spa_pod_builder_prop(&b, SPA_FORMAT_VIDEO_modifier,
                                     SPA_POD_PROP_FLAG_MANDATORY | SPA_POD_PROP_FLAG_DONT_FIXATE);
                spa_pod_builder_push_choice(&b, &choice, SPA_CHOICE_Enum, 0);
                // An enum choice's first value is its default, so the first modifier is written
                // twice: once as the default and once as the first alternative.
                spa_pod_builder_long(&b, std::int64_t(offered->modifiers.front()));
                for (std::uint64_t m : offered->modifiers) spa_pod_builder_long(&b, std::int64_t(m));
                spa_pod_builder_pop(&b, &choice);
            } else {
                // A fixed modifier is a single mandatory value with no choice.
                spa_pod_builder_prop(&b, SPA_FORMAT_VIDEO_modifier, SPA_POD_PROP_FLAG_MANDATORY);
                spa_pod_builder_long(&b, std::int64_t(std::get<ModifierFixed>(*modifier).modifier));
            }
        }
        spa_pod_builder_pop(&b, &object);
    });
}

// Gives one format pod per offered entry, in offer order. An entry with an empty modifier list is
// offered as shared memory.
std::vector<Pod> enum_formats(const std::vector<negotiation::Offered>& offered, std::uint32_t width,
                              std::uint32_t height) {
    std::vector<Pod> pods;
    for (const auto& entry : offered) {
        std::optional<Modifier> modifier;
        if (entry.modifiers && !entry.modifiers->empty()) modifier = ModifierChoice{*entry.modifiers};
        pods.push_back(format(entry.pixel, width, height, modifier));
    }
    return pods;
}

Result<std::int32_t, std::string> shm_frame_bytes(std::uint32_t width, std::uint32_t height) {
    // Frames are 4 bytes per pixel with no row padding: 1920x1080 needs 8,294,400 bytes. The
    // product is computed in 64 bits, and 32768x16384 reaches 2^31, one more than the limit, so it
    // is refused.
    const std::uint64_t bytes = std::uint64_t(width) * 4 * height;
    if (bytes > std::uint64_t(std::numeric_limits<std::int32_t>::max()))
        return fail("a cast frame of " + std::to_string(width) + "x" + std::to_string(height) +
                    " is too large for a shared-memory buffer");
    return std::int32_t(bytes);
}

Result<Pod, std::string> buffers(const std::variant<ShmBuffers, DmabufBuffers>& kind) {
    std::int32_t size = 0;
    // The shm size is worked out before building, so an oversized frame fails without building a
    // pod.
    if (const auto* shm = std::get_if<ShmBuffers>(&kind)) {
        auto bytes = shm_frame_bytes(shm->width, shm->height);
        if (!bytes) return fail(std::move(bytes).error());
        size = *bytes;
    }
    return serialize([&](spa_pod_builder& b) {
        spa_pod_frame object, choice;
        spa_pod_builder_push_object(&b, &object, SPA_TYPE_OBJECT_ParamBuffers, SPA_PARAM_Buffers);
        spa_pod_builder_prop(&b, SPA_PARAM_BUFFERS_buffers, 0);
        // The buffer count is a range written as preferred, least and most, in that order.
        spa_pod_builder_push_choice(&b, &choice, SPA_CHOICE_Range, 0);
        spa_pod_builder_int(&b, buffers_preferred);
        spa_pod_builder_int(&b, buffers_least);
        spa_pod_builder_int(&b, buffers_most);
        spa_pod_builder_pop(&b, &choice);
        // Shm buffers use one memfd block of the whole frame with rows width * 4 bytes apart.
        // Dmabufs ask for one block per plane, as the test allocation reported.
        if (const auto* shm = std::get_if<ShmBuffers>(&kind)) {
            int_property(b, SPA_PARAM_BUFFERS_blocks, 1);
            int_property(b, SPA_PARAM_BUFFERS_size, size);
            int_property(b, SPA_PARAM_BUFFERS_stride, std::int32_t(shm->width * 4));
            // dataType is a bit mask of accepted data types, so each kind of buffer accepts
            // exactly one type.
            int_property(b, SPA_PARAM_BUFFERS_dataType, 1 << SPA_DATA_MemFd);
        } else {
            int_property(b, SPA_PARAM_BUFFERS_blocks, std::int32_t(std::get<DmabufBuffers>(kind).planes));
            int_property(b, SPA_PARAM_BUFFERS_dataType, 1 << SPA_DATA_DmaBuf);
        }
        spa_pod_builder_pop(&b, &object);
    });
}

std::vector<Pod> metas(bool cursor, std::size_t cursor_image_bytes) {
    auto meta = [](std::uint32_t type, std::size_t size) {
        return serialize([&](spa_pod_builder& b) {
            spa_pod_frame object;
            spa_pod_builder_push_object(&b, &object, SPA_TYPE_OBJECT_ParamMeta, SPA_PARAM_Meta);
            spa_pod_builder_prop(&b, SPA_PARAM_META_type, 0);
            spa_pod_builder_id(&b, type);
            int_property(b, SPA_PARAM_META_size, std::int32_t(size));
            spa_pod_builder_pop(&b, &object);
        });
    };
    // Every stream asks for a header meta and a damage meta with room for damage_regions regions.
    // The cursor meta is added only when asked for.
    std::vector<Pod> pods{meta(SPA_META_Header, sizeof(spa_meta_header)),
                          meta(SPA_META_VideoDamage, damage_regions * sizeof(spa_meta_region))};
    if (cursor)
        pods.push_back(meta(SPA_META_Cursor, sizeof(spa_meta_cursor) + sizeof(spa_meta_bitmap) + cursor_image_bytes));
    return pods;
}

Result<negotiation::ReadFormat, std::string> read_format(std::span<const std::uint8_t> bytes) {
    const spa_pod* pod = as_pod(bytes);
    // Bytes that are not a whole pod, or a pod that is not an object, are refused before any
    // property is looked up.
    if (!pod || !spa_pod_is_object(pod)) return fail(std::string("the format is not a pod"));
    auto has_no = [](const char* what) { return fail(std::string("the format has no ") + what); };
    negotiation::ReadFormat read;

    const spa_pod* pixel = plain_value(spa_pod_find_prop(pod, nullptr, SPA_FORMAT_VIDEO_format));
    std::uint32_t id = 0;
    // The pixel format must be a single plain id. Only BGRx and BGRA are accepted, and any other
    // id is reported by number.
    if (!pixel || !spa_pod_is_id(pixel) || spa_pod_get_id(pixel, &id) < 0) return has_no("pixel format");
    if (id == SPA_VIDEO_FORMAT_BGRx) read.pixel = Pixel::Bgrx;
    else if (id == SPA_VIDEO_FORMAT_BGRA) read.pixel = Pixel::Bgra;
    else return fail("the format names pixel format " + std::to_string(id) + ", which streams do not offer");

    const spa_pod* size = plain_value(spa_pod_find_prop(pod, nullptr, SPA_FORMAT_VIDEO_size));
    spa_rectangle rectangle{};
    // The size must be a single plain rectangle. A range or list of sizes is refused.
    if (!size || !spa_pod_is_rectangle(size) || spa_pod_get_rectangle(size, &rectangle) < 0) return has_no("size");
    read.width = rectangle.width;
    read.height = rectangle.height;

    // A missing modifier property leaves modifiers empty of value, which settle() reads as shared
    // memory.
    if (const spa_pod_prop* modifier = spa_pod_find_prop(pod, nullptr, SPA_FORMAT_VIDEO_modifier)) {
        std::uint32_t count = 0, choice = 0;
        const spa_pod* values = spa_pod_get_values(&modifier->value, &count, &choice);
        // Whether plain or a choice, the values must be 64-bit longs. Each element is read at that
        // width from the body.
        if (SPA_POD_TYPE(values) != SPA_TYPE_Long || SPA_POD_BODY_SIZE(values) != sizeof(std::int64_t))
            return has_no("modifier");
        const auto* longs = static_cast<const std::int64_t*>(SPA_POD_BODY_CONST(values));
        std::vector<std::uint64_t> modifiers;
        if (choice == SPA_CHOICE_None) {
            if (count < 1) return has_no("modifier");
            modifiers.push_back(std::uint64_t(longs[0]));
        } else if (choice == SPA_CHOICE_Enum) {
            // An enum's first value is only its default, so the modifiers are taken from index 1
            // on. An enum holding just its default gives an empty list, which settle() turns into
            // dropping dmabufs.
            for (std::uint32_t i = 1; i < count; ++i) modifiers.push_back(std::uint64_t(longs[i]));
            read.listed = true;
        } else {
            return has_no("modifier");
        }
        read.modifiers = std::move(modifiers);
    }

    // Without a usable plain maximum frame rate, including one sent as a range, the rate stays at
    // 60.
    read.rate = 60;
    const spa_pod* rate = plain_value(spa_pod_find_prop(pod, nullptr, SPA_FORMAT_VIDEO_maxFramerate));
    spa_fraction fraction{};
    if (rate && spa_pod_is_fraction(rate) && spa_pod_get_fraction(rate, &fraction) >= 0 && fraction.num != 0 && fraction.denom != 0)
        read.rate = fraction.num < fraction.denom ? 1 : std::min<std::uint32_t>(fraction.num / fraction.denom, 60);
    return read;
}

}  // namespace velmora::compositor::casting::params

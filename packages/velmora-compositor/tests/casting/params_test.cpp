/*
 * Checks the SPA pods the cast builds for PipeWire (the EnumFormat offer, the Buffers param and
 * the Meta params) and the reading of a consumer's Format pod. The parsed helper walks a built
 * object pod into its type, id and properties, keeping each value's raw body. The words helper
 * lays out the bytes a body should hold, so each property is compared byte for byte. Reading tests
 * build their input with libspa's pod builder through Consumer and consumer_format, where an unset
 * field leaves its property out. They feed it to params::read_format and compare either the
 * ReadFormat it yields or its error text.
 */
#include "velmora/compositor/casting/params.hpp"

#include <gtest/gtest.h>
#include <spa/buffer/buffer.h>
#include <spa/buffer/meta.h>
#include <spa/param/buffers.h>
#include <spa/param/format.h>
#include <spa/param/param.h>
#include <spa/param/video/raw.h>
#include <spa/pod/builder.h>
#include <spa/pod/iter.h>

#include <cstring>
#include <functional>
#include <optional>
#include <vector>

namespace velmora::compositor::casting {
namespace {

using negotiation::Pixel;

// One property of an object pod as it lies in memory.
struct Prop {
    std::uint32_t key;
    std::uint32_t flags;
    std::uint32_t type;                // of the value, a choice included
    std::vector<std::uint8_t> body;    // the value's body
};

// An object pod's body type and id, with its properties in the order they lie in memory.
struct Object {
    std::uint32_t type;
    std::uint32_t id;
    std::vector<Prop> props;
};

// Checks with params::whole that the bytes form one whole pod and that it is an object, then
// copies out each property in order.
Object parsed(const params::Pod& pod) {
    EXPECT_TRUE(params::whole(pod));
    const auto* object = reinterpret_cast<const spa_pod_object*>(pod.data());
    EXPECT_EQ(object->pod.type, SPA_TYPE_Object);
    Object out{object->body.type, object->body.id, {}};
    const spa_pod_prop* prop;
    SPA_POD_OBJECT_FOREACH(object, prop) {
        // The value's body starts after its own size and type header, so Prop::body holds
        // value.size bytes and no header.
        const auto* body = static_cast<const std::uint8_t*>(SPA_POD_BODY_CONST(&prop->value));
        out.props.push_back({prop->key, prop->flags, prop->value.type, {body, body + prop->value.size}});
    }
    return out;
}

template <class... Words>
std::vector<std::uint8_t> words(Words... values) {
    // The byte count is the sum of the argument sizes with no padding between them:
    // words(std::uint32_t, std::uint64_t) is 12 bytes.
    std::vector<std::uint8_t> bytes((sizeof(Words) + ... + 0));
    std::size_t at = 0;
    auto append = [&](auto value) {
        std::memcpy(bytes.data() + at, &value, sizeof value);
        at += sizeof value;
    };
    (append(values), ...);
    return bytes;
}

std::vector<std::uint32_t> keys(const Object& object) {
    std::vector<std::uint32_t> out;
    for (const auto& prop : object.props) out.push_back(prop.key);
    return out;
}

TEST(CastParams, AnEnumFormatCarriesTheOfferedLayoutSizeAndRatesInOrder) {
    const Object shm = parsed(params::format(Pixel::Bgra, 1280, 800, std::nullopt));
    EXPECT_EQ(shm.type, SPA_TYPE_OBJECT_Format);
    EXPECT_EQ(shm.id, SPA_PARAM_EnumFormat);
    ASSERT_EQ(keys(shm), (std::vector<std::uint32_t>{SPA_FORMAT_mediaType, SPA_FORMAT_mediaSubtype, SPA_FORMAT_VIDEO_format,
                                                     SPA_FORMAT_VIDEO_size, SPA_FORMAT_VIDEO_framerate,
                                                     SPA_FORMAT_VIDEO_maxFramerate}));
    for (const auto& prop : shm.props) EXPECT_EQ(prop.flags, 0u) << prop.key;
    EXPECT_EQ(shm.props[0].body, words(std::uint32_t(SPA_MEDIA_TYPE_video)));
    EXPECT_EQ(shm.props[1].body, words(std::uint32_t(SPA_MEDIA_SUBTYPE_raw)));
    // The pixel layout is compared as the raw id the builder writes for it.
    EXPECT_EQ(shm.props[2].body, words(std::uint32_t(12)));
    EXPECT_EQ(shm.props[3].type, SPA_TYPE_Rectangle);
    EXPECT_EQ(shm.props[3].body, words(std::uint32_t(1280), std::uint32_t(800)));
    // A fraction body is numerator then denominator, so this is 0/1.
    EXPECT_EQ(shm.props[4].body, words(std::uint32_t(0), std::uint32_t(1)));
    // A range choice of fractions: kind, flags, child size and type, then default, min, max.
    EXPECT_EQ(shm.props[5].type, SPA_TYPE_Choice);
    // Child size 8 is one fraction's two 32-bit words; the default is 60/1 and the range runs from
    // 1/1 to 60/1.
    EXPECT_EQ(shm.props[5].body, words(std::uint32_t(SPA_CHOICE_Range), std::uint32_t(0), std::uint32_t(8),
                                       std::uint32_t(SPA_TYPE_Fraction), std::uint32_t(60), std::uint32_t(1),
                                       std::uint32_t(1), std::uint32_t(1), std::uint32_t(60), std::uint32_t(1)));

    // With a modifier choice a seventh property follows. Its Enum lists the default, 7, and then
    // each alternative, so 7 appears twice; each entry is a 64-bit Long of child size 8.
    const Object offered = parsed(params::format(Pixel::Bgrx, 64, 48, params::ModifierChoice{{7, 9}}));
    ASSERT_EQ(offered.props.size(), 7u);
    EXPECT_EQ(offered.props[2].body, words(std::uint32_t(8)));
    const Prop& choice = offered.props[6];
    EXPECT_EQ(choice.key, SPA_FORMAT_VIDEO_modifier);
    EXPECT_EQ(choice.flags, SPA_POD_PROP_FLAG_MANDATORY | SPA_POD_PROP_FLAG_DONT_FIXATE);
    EXPECT_EQ(choice.body, words(std::uint32_t(SPA_CHOICE_Enum), std::uint32_t(0), std::uint32_t(8),
                                 std::uint32_t(SPA_TYPE_Long), std::uint64_t(7), std::uint64_t(7), std::uint64_t(9)));

    // A fixed modifier is a plain Long marked mandatory only, not a choice.
    const Object fixed = parsed(params::format(Pixel::Bgrx, 64, 48, params::ModifierFixed{0x0100000000000002}));
    EXPECT_EQ(fixed.props[6].flags, SPA_POD_PROP_FLAG_MANDATORY);
    EXPECT_EQ(fixed.props[6].type, SPA_TYPE_Long);
    EXPECT_EQ(fixed.props[6].body, words(std::uint64_t(0x0100000000000002)));
}

// Each entry gives one pod equal to building that format alone at the shared size. A list of
// modifiers becomes a ModifierChoice, and an absent list gives no modifier property.
TEST(CastParams, TheOfferIsOnePodPerEntryAndOnlyDmabufEntriesNameModifiers) {
    const auto pods = params::enum_formats(
        {{Pixel::Bgrx, std::vector<std::uint64_t>{1, 2}}, {Pixel::Bgrx, std::nullopt}, {Pixel::Bgra, std::nullopt}}, 10, 20);
    ASSERT_EQ(pods.size(), 3u);
    EXPECT_EQ(pods[0], params::format(Pixel::Bgrx, 10, 20, params::ModifierChoice{{1, 2}}));
    EXPECT_EQ(pods[1], params::format(Pixel::Bgrx, 10, 20, std::nullopt));
    EXPECT_EQ(pods[2], params::format(Pixel::Bgra, 10, 20, std::nullopt));
}

TEST(CastParams, BuffersAskForARangeAroundFourAndDescribeTheMemory) {
    auto shm = params::buffers(params::ShmBuffers{1280, 800});
    ASSERT_TRUE(shm.ok());
    const Object object = parsed(*shm);
    EXPECT_EQ(object.type, SPA_TYPE_OBJECT_ParamBuffers);
    EXPECT_EQ(object.id, SPA_PARAM_Buffers);
    ASSERT_EQ(keys(object), (std::vector<std::uint32_t>{SPA_PARAM_BUFFERS_buffers, SPA_PARAM_BUFFERS_blocks,
                                                        SPA_PARAM_BUFFERS_size, SPA_PARAM_BUFFERS_stride,
                                                        SPA_PARAM_BUFFERS_dataType}));
    // pipewiresrc wants at least 8: a fixed count would never settle with it.
    EXPECT_EQ(object.props[0].body, words(std::uint32_t(SPA_CHOICE_Range), std::uint32_t(0), std::uint32_t(4),
                                          std::uint32_t(SPA_TYPE_Int), std::int32_t(4), std::int32_t(2), std::int32_t(16)));
    EXPECT_EQ(object.props[1].body, words(std::int32_t(1)));
    // The size is width × 4 bytes × height, 1280 × 4 × 800 = 4'096'000, and the stride that
    // follows is 1280 × 4 = 5120.
    EXPECT_EQ(object.props[2].body, words(std::int32_t(1280 * 4 * 800)));
    EXPECT_EQ(object.props[3].body, words(std::int32_t(1280 * 4)));
    // dataType is a bit mask with one bit per SPA data type; shared memory offers only MemFd.
    EXPECT_EQ(object.props[4].body, words(std::int32_t(1 << SPA_DATA_MemFd)));

    // For dmabuf the given count becomes blocks, and size and stride are left out.
    auto dmabuf = params::buffers(params::DmabufBuffers{2});
    ASSERT_TRUE(dmabuf.ok());
    const Object gpu = parsed(*dmabuf);
    ASSERT_EQ(keys(gpu), (std::vector<std::uint32_t>{SPA_PARAM_BUFFERS_buffers, SPA_PARAM_BUFFERS_blocks,
                                                     SPA_PARAM_BUFFERS_dataType}));
    EXPECT_EQ(gpu.props[1].body, words(std::int32_t(2)));
    EXPECT_EQ(gpu.props[2].body, words(std::int32_t(1 << SPA_DATA_DmaBuf)));
}

TEST(CastParams, AFrameBeyondThirtyTwoBitsIsRefusedNotWrapped) {
    // 40000 x 4 x 40000 wraps to a small number in 32 bits.
    auto huge = params::buffers(params::ShmBuffers{40000, 40000});
    ASSERT_FALSE(huge.ok());
    EXPECT_EQ(huge.error(), "a cast frame of 40000x40000 is too large for a shared-memory buffer");
    // 16384 × 4 × 8191 = 536'805'376 bytes is still accepted.
    EXPECT_TRUE(params::shm_frame_bytes(16384, 8191).ok());
}

TEST(CastParams, MetasAreHeaderDamageAndTheCursorOnlyWhenAsked) {
    auto described = [](const params::Pod& pod) {
        const Object object = parsed(pod);
        EXPECT_EQ(object.type, SPA_TYPE_OBJECT_ParamMeta);
        EXPECT_EQ(object.id, SPA_PARAM_Meta);
        EXPECT_EQ(keys(object), (std::vector<std::uint32_t>{SPA_PARAM_META_type, SPA_PARAM_META_size}));
        // Bodies are byte vectors, so the 32-bit values are copied out instead of read through a
        // cast pointer.
        std::uint32_t type, size;
        std::memcpy(&type, object.props[0].body.data(), 4);
        std::memcpy(&size, object.props[1].body.data(), 4);
        return std::pair{type, size};
    };
    const auto plain = params::metas(false, 912);
    ASSERT_EQ(plain.size(), 2u);
    EXPECT_EQ(described(plain[0]), std::pair(std::uint32_t(SPA_META_Header), 32u));
    EXPECT_EQ(described(plain[1]), std::pair(std::uint32_t(SPA_META_VideoDamage), 256u));
    // Asked for the cursor, a third meta follows with a size of 960, 48 more than the 912 passed.
    const auto cursor = params::metas(true, 912);
    ASSERT_EQ(cursor.size(), 3u);
    EXPECT_EQ(described(cursor[2]), std::pair(std::uint32_t(SPA_META_Cursor), 960u));
}

// A consumer's Format, with what the case leaves out left out.
struct Consumer {
    // The defaults give a BGRx 320 × 240 format. Setting pixel or size to nullopt, or leaving a
    // function empty, leaves that property out.
    std::optional<std::uint32_t> pixel = SPA_VIDEO_FORMAT_BGRx;
    std::optional<spa_rectangle> size = spa_rectangle{320, 240};
    // Each function writes one property's value into the builder after its key.
    std::function<void(spa_pod_builder&)> modifier;
    std::function<void(spa_pod_builder&)> rate;
};

// Builds into 1024 bytes, then trims to the builder's offset so the pod ends where its bytes end.
// Only mediaType, format, size, modifier and maxFramerate are ever written, in that order, and
// never a mediaSubtype.
params::Pod consumer_format(const Consumer& consumer) {
    params::Pod bytes(1024);
    spa_pod_builder b = SPA_POD_BUILDER_INIT(bytes.data(), std::uint32_t(bytes.size()));
    spa_pod_frame object;
    spa_pod_builder_push_object(&b, &object, SPA_TYPE_OBJECT_Format, SPA_PARAM_Format);
    spa_pod_builder_prop(&b, SPA_FORMAT_mediaType, 0);
    spa_pod_builder_id(&b, SPA_MEDIA_TYPE_video);
    if (consumer.pixel) {
        spa_pod_builder_prop(&b, SPA_FORMAT_VIDEO_format, 0);
        spa_pod_builder_id(&b, *consumer.pixel);
    }
    if (consumer.size) {
        spa_pod_builder_prop(&b, SPA_FORMAT_VIDEO_size, 0);
        spa_pod_builder_rectangle(&b, consumer.size->width, consumer.size->height);
    }
    if (consumer.modifier) {
        spa_pod_builder_prop(&b, SPA_FORMAT_VIDEO_modifier, 0);
        consumer.modifier(b);
    }
    if (consumer.rate) {
        spa_pod_builder_prop(&b, SPA_FORMAT_VIDEO_maxFramerate, 0);
        consumer.rate(b);
    }
    spa_pod_builder_pop(&b, &object);
    bytes.resize(b.state.offset);
    return bytes;
}

std::function<void(spa_pod_builder&)> fraction(std::uint32_t num, std::uint32_t denom) {
    return [=](spa_pod_builder& b) { spa_pod_builder_fraction(&b, num, denom); };
}

// The first value pushed is the choice's default; the rest are its alternatives.
std::function<void(spa_pod_builder&)> modifier_enum(std::vector<std::int64_t> values) {
    return [=](spa_pod_builder& b) {
        spa_pod_frame choice;
        spa_pod_builder_push_choice(&b, &choice, SPA_CHOICE_Enum, 0);
        for (auto value : values) spa_pod_builder_long(&b, value);
        spa_pod_builder_pop(&b, &choice);
    };
}

// Rates are clamped to 1..60: 1/2 reads as 1 and 120/1 as 60, while a zero rate, a non-fraction or
// no rate at all gives 60. A fixed Long of -1 reads as its bits, ~0. An Enum choice drops its
// default and keeps the alternatives, so {5, 6, 7} gives 6 and 7 and {5} gives none, and the
// trailing true marks it as a choice. A None choice reads as its one value, unmarked.
TEST(CastParams, AConsumersFormatReadsAsLayoutSizeModifiersAndRate) {
    struct Case {
        const char* name;
        Consumer consumer;
        negotiation::ReadFormat expected;
    };
    const Case cases[] = {
        {"shared memory at the default rate", {}, {Pixel::Bgrx, 320, 240, std::nullopt, 60}},
        {"BGRA at 30/1", {.pixel = SPA_VIDEO_FORMAT_BGRA, .rate = fraction(30, 1)}, {Pixel::Bgra, 320, 240, std::nullopt, 30}},
        {"a rate below one", {.rate = fraction(1, 2)}, {Pixel::Bgrx, 320, 240, std::nullopt, 1}},
        {"a rate above sixty", {.rate = fraction(120, 1)}, {Pixel::Bgrx, 320, 240, std::nullopt, 60}},
        {"a zero rate", {.rate = fraction(0, 1)}, {Pixel::Bgrx, 320, 240, std::nullopt, 60}},
        {"a rate of another type", {.rate = [](spa_pod_builder& b) { spa_pod_builder_int(&b, 30); }},
         {Pixel::Bgrx, 320, 240, std::nullopt, 60}},
        {"one fixed modifier", {.modifier = [](spa_pod_builder& b) { spa_pod_builder_long(&b, -1); }},
         {Pixel::Bgrx, 320, 240, std::vector<std::uint64_t>{~0ull}, 60}},
        {"a choice: its alternatives, the default not added", {.modifier = modifier_enum({5, 6, 7})},
         {Pixel::Bgrx, 320, 240, std::vector<std::uint64_t>{6, 7}, 60, true}},
        {"a choice of one is still a choice", {.modifier = modifier_enum({6, 6})},
         {Pixel::Bgrx, 320, 240, std::vector<std::uint64_t>{6}, 60, true}},
        {"an empty choice", {.modifier = modifier_enum({5})},
         {Pixel::Bgrx, 320, 240, std::vector<std::uint64_t>{}, 60, true}},
        {"a choice of kind none is its value",
         {.modifier = [](spa_pod_builder& b) {
              spa_pod_frame choice;
              spa_pod_builder_push_choice(&b, &choice, SPA_CHOICE_None, 0);
              spa_pod_builder_long(&b, 9);
              spa_pod_builder_pop(&b, &choice);
          }},
         {Pixel::Bgrx, 320, 240, std::vector<std::uint64_t>{9}, 60}},
    };
    for (const auto& c : cases) {
        auto read = params::read_format(consumer_format(c.consumer));
        ASSERT_TRUE(read.ok()) << c.name << ": " << read.error();
        EXPECT_EQ(*read, c.expected) << c.name;
    }
}

// A missing pixel format or size and a pixel format that streams do not offer each give their own
// message. An Int modifier and a Range choice of Longs both read as no modifier.
TEST(CastParams, AnUnusableFormatNamesWhatItLacks) {
    struct Case {
        Consumer consumer;
        const char* error;
    };
    const Case cases[] = {
        {{.pixel = std::nullopt}, "the format has no pixel format"},
        {{.pixel = 2}, "the format names pixel format 2, which streams do not offer"},
        {{.size = std::nullopt}, "the format has no size"},
        {{.modifier = [](spa_pod_builder& b) { spa_pod_builder_int(&b, 3); }}, "the format has no modifier"},
        {{.modifier = [](spa_pod_builder& b) {
              spa_pod_frame choice;
              spa_pod_builder_push_choice(&b, &choice, SPA_CHOICE_Range, 0);
              spa_pod_builder_long(&b, 1);
              spa_pod_builder_long(&b, 0);
              spa_pod_builder_long(&b, 2);
              spa_pod_builder_pop(&b, &choice);
          }},
         "the format has no modifier"},
    };
    for (const auto& c : cases) {
        auto read = params::read_format(consumer_format(c.consumer));
        ASSERT_FALSE(read.ok()) << c.error;
        EXPECT_EQ(read.error(), c.error);
    }
    // A whole 16-byte Int pod: size 4, type Int, value 1 and four padding bytes. It is a pod, but
    // not an object, and still gets the "not a pod" error.
    const std::vector<std::uint8_t> not_an_object = words(std::uint32_t(4), std::uint32_t(SPA_TYPE_Int), std::int32_t(1), std::int32_t(0));
    EXPECT_EQ(params::read_format(not_an_object).error(), "the format is not a pod");
    EXPECT_EQ(params::read_format({}).error(), "the format is not a pod");
    // A header that claims more than the bytes hold is not read past their end.
    const auto cut = words(std::uint32_t(4096), std::uint32_t(SPA_TYPE_Object), std::uint32_t(0), std::uint32_t(0));
    EXPECT_EQ(params::read_format(cut).error(), "the format is not a pod");
}

// A format the stream builds is read back: a fixed modifier gives a one-element list, and the rate
// reads as 60.
TEST(CastParams, WhatTheStreamAnnouncesReadsBackAsAConsumerWouldFixIt) {
    auto read = params::read_format(params::format(Pixel::Bgra, 64, 48, params::ModifierFixed{42}));
    ASSERT_TRUE(read.ok()) << read.error();
    EXPECT_EQ(*read, (negotiation::ReadFormat{Pixel::Bgra, 64, 48, std::vector<std::uint64_t>{42}, 60}));
    // The offer's choice repeats its default first; reading it gives each modifier once.
    auto offered = params::read_format(params::format(Pixel::Bgrx, 64, 48, params::ModifierChoice{{3, 4}}));
    ASSERT_TRUE(offered.ok());
    EXPECT_EQ(offered->modifiers, (std::vector<std::uint64_t>{3, 4}));
}

}  // namespace
}  // namespace velmora::compositor::casting

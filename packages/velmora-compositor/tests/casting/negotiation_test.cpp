/*
 * Covers cast format negotiation. offer() lists pixel formats, with GPU dmabuf entries carrying
 * modifiers placed before plain shared-memory Bgrx and Bgra. settle() takes the consumer's chosen
 * pixel, size and modifiers and tries each modifier through an allocation callback, returning one
 * of the Shm, Fixate, Dmabuf or DropDmabuf settlements, or an error. debug() prints a settlement
 * in log form.
 */
#include "velmora/compositor/casting/negotiation.hpp"

#include <gtest/gtest.h>

#include <set>

namespace velmora::compositor::casting::negotiation {
namespace {

using Modifiers = std::vector<std::uint64_t>;

TEST(CastNegotiation, TheOfferPutsTheGpusModifiersBeforeSharedMemory) {
    const std::vector<Offered> shm_only{{Pixel::Bgrx, std::nullopt}, {Pixel::Bgra, std::nullopt}};
    EXPECT_EQ(offer(std::nullopt), shm_only);
    EXPECT_EQ(offer(Gpu{"/dev/dri/renderD128", {}}), shm_only);
    // A GPU format with no modifiers is left out, and dmabuf entries come Bgrx before Bgra
    // whatever order the GPU lists them in.
    EXPECT_EQ(offer(Gpu{"n", {{Pixel::Bgrx, {}}, {Pixel::Bgra, {5}}}}),
              (std::vector<Offered>{{Pixel::Bgra, Modifiers{5}}, {Pixel::Bgrx, std::nullopt}, {Pixel::Bgra, std::nullopt}}));
    EXPECT_EQ(offer(Gpu{"n", {{Pixel::Bgra, {5}}, {Pixel::Bgrx, {1, 2}}}}),
              (std::vector<Offered>{{Pixel::Bgrx, Modifiers{1, 2}}, {Pixel::Bgra, Modifiers{5}},
                                    {Pixel::Bgrx, std::nullopt}, {Pixel::Bgra, std::nullopt}}));
    EXPECT_EQ(without_dmabufs(offer(Gpu{"n", {{Pixel::Bgrx, {1}}}})), shm_only);
    EXPECT_EQ(spa_format(Pixel::Bgrx), 8u);
    EXPECT_EQ(spa_format(Pixel::Bgra), 12u);
}

TEST(CastNegotiation, SettlingTriesTheConsumersModifiersInItsOrder) {
    // Only modifier 2 allocates, with two planes.
    std::vector<std::uint64_t> tried;
    // Records every modifier tried and allocates only modifier 2, reporting two planes.
    const TestAllocation gpu = [&](std::uint64_t modifier) -> std::optional<std::uint32_t> {
        tried.push_back(modifier);
        if (modifier == 2) return 2u;
        return std::nullopt;
    };
    struct Case {
        const char* name;
        std::optional<Modifiers> modifiers;
        bool has_gpu;
        Settled settled;
        bool listed = false;
    };
    // The last field is the listed flag. With it set, even a single allocating modifier first
    // yields Fixate, and one that does not allocate is dropped. Unset, a lone allocating modifier
    // settles as Dmabuf with its plane count.
    const Case cases[] = {
        {"no modifiers", std::nullopt, true, {Settled::Shm{Pixel::Bgra, 64, 48}}},
        {"three, the second allocates", Modifiers{1, 2, 3}, true, {Settled::Fixate{Pixel::Bgra, 2}}},
        {"none allocates", Modifiers{1, 3}, true, {Settled::DropDmabuf{}}},
        {"an empty list", Modifiers{}, true, {Settled::DropDmabuf{}}},
        {"a list without a GPU", Modifiers{1, 2}, false, {Settled::DropDmabuf{}}},
        {"the fixed one", Modifiers{2}, true, {Settled::Dmabuf{Pixel::Bgra, 64, 48, 2, 2}}},
        {"a choice of one is fixed first", Modifiers{2}, true, {Settled::Fixate{Pixel::Bgra, 2}}, true},
        {"a choice of one that does not allocate", Modifiers{3}, true, {Settled::DropDmabuf{}}, true},
    };
    for (const auto& c : cases) {
        // An empty TestAllocation stands for having no GPU, which makes any modifier list drop
        // dmabufs.
        auto settled = settle({Pixel::Bgra, 64, 48, c.modifiers, 30, c.listed}, c.has_gpu ? gpu : TestAllocation{});
        ASSERT_TRUE(settled.ok()) << c.name;
        EXPECT_EQ(*settled, c.settled) << c.name << ": " << settled->debug();
    }
    tried.clear();
    (void)settle({Pixel::Bgrx, 64, 48, Modifiers{1, 2, 3}, 60}, gpu);
    // With modifiers 1, 2, 3, trying 1 fails and 2 allocates, so 3 is never tried.
    EXPECT_EQ(tried, (Modifiers{1, 2})) << "stops at the first that allocates";

    // An unlisted single modifier that does not allocate is an error, GPU or not, unlike the
    // listed case, which drops dmabufs.
    for (bool has_gpu : {true, false}) {
        auto refused = settle({Pixel::Bgrx, 64, 48, Modifiers{3}, 60}, has_gpu ? gpu : TestAllocation{});
        ASSERT_FALSE(refused.ok());
        EXPECT_EQ(refused.error(), "the consumer's modifier does not allocate");
    }
}

// Shm prints its pixel and size, Fixate its pixel and modifier, and DropDmabuf just its name.
TEST(CastNegotiation, SettlementsPrintAsLogsShowThem) {
    EXPECT_EQ((Settled{Settled::Shm{Pixel::Bgrx, 1280, 800}}).debug(), "Shm { pixel: Bgrx, size: (1280, 800) }");
    EXPECT_EQ((Settled{Settled::Fixate{Pixel::Bgra, 7}}).debug(), "Fixate { pixel: Bgra, modifier: 7 }");
    EXPECT_EQ((Settled{Settled::DropDmabuf{}}).debug(), "DropDmabuf");
}

}  // namespace
}  // namespace velmora::compositor::casting::negotiation

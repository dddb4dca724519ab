/*
 * Decides which pixel formats and buffer kinds a stream offers, and settles the format a consumer
 * picks into a concrete buffer plan. offer() lists dmabuf choices with the GPU's modifiers ahead
 * of the plain shm choices. settle() turns a read format into shm buffers, a fixed dmabuf, a
 * modifier to fixate, or a request to drop dmabufs. without_dmabufs() removes the dmabuf entries
 * from an offer.
 */
#include "velmora/compositor/casting/negotiation.hpp"

#include "velmora/compositor/engine/gbm.hpp"

namespace velmora::compositor::casting::negotiation {

// Dmabuf entries come first, Bgrx before Bgra. They appear only for a present GPU with a non-empty
// modifier list for that pixel. The two shm entries are always appended, so even without a GPU the
// offer has two entries.
std::vector<Offered> offer(const std::optional<Gpu>& gpu) {
    std::vector<Offered> offered;
    if (gpu) {
        for (Pixel pixel : {Pixel::Bgrx, Pixel::Bgra}) {
            auto listed = gpu->modifiers.find(pixel);
            if (listed != gpu->modifiers.end() && !listed->second.empty())
                offered.push_back({pixel, listed->second});
        }
    }
    offered.push_back({Pixel::Bgrx, std::nullopt});
    offered.push_back({Pixel::Bgra, std::nullopt});
    return offered;
}

// Bgrx gives 8 and Bgra gives 12. These are the ids that params::format writes as the video format
// property.
std::uint32_t spa_format(Pixel pixel) { return 8 + 4 * (pixel == Pixel::Bgra ? 1 : 0); }

// The alpha pixel maps to ARGB8888 and the opaque one to XRGB8888.
std::uint32_t drm_fourcc(Pixel pixel) { return pixel == Pixel::Bgra ? fourcc::argb8888 : fourcc::xrgb8888; }

std::string pixel_name(Pixel pixel) { return pixel == Pixel::Bgra ? "Bgra" : "Bgrx"; }

namespace {
std::string size_text(std::uint32_t width, std::uint32_t height) {
    return "(" + std::to_string(width) + ", " + std::to_string(height) + ")";
}
}  // namespace

// Shows the settled variant as text, naming its pixel, size and modifier as each case has them.
std::string Settled::debug() const {
    struct Show {
        std::string operator()(const Shm& s) const {
            return "Shm { pixel: " + pixel_name(s.pixel) + ", size: " + size_text(s.width, s.height) + " }";
        }
        std::string operator()(const Dmabuf& d) const {
            return "Dmabuf { pixel: " + pixel_name(d.pixel) + ", size: " + size_text(d.width, d.height) +
                   ", modifier: " + std::to_string(d.modifier) + " }";
        }
        std::string operator()(const Fixate& f) const {
            return "Fixate { pixel: " + pixel_name(f.pixel) + ", modifier: " + std::to_string(f.modifier) + " }";
        }
        std::string operator()(const DropDmabuf&) const { return "DropDmabuf"; }
    };
    return std::visit(Show{}, what);
}

// With no modifier property, the consumer chose shared memory. A single fixed modifier must
// test-allocate, and its plane count is carried into Dmabuf. A missing allocator or a failed
// allocation is an error.
Result<Settled, std::string> settle(const ReadFormat& format, const TestAllocation& allocate) {
    if (!format.modifiers) return Settled{Settled::Shm{format.pixel, format.width, format.height}};
    const auto& modifiers = *format.modifiers;
    // A choice of one is not yet fixed: settled as it is, the link would wait for ever for a
    // fixed format, so it is announced like any other choice.
    if (modifiers.size() == 1 && !format.listed) {
        std::optional<std::uint32_t> planes;
        if (allocate) planes = allocate(modifiers.front());
        if (!planes) return fail(std::string("the consumer's modifier does not allocate"));
        return Settled{Settled::Dmabuf{format.pixel, format.width, format.height, modifiers.front(), *planes}};
    }
    // From a list, the first modifier that test-allocates is fixated. If none does, including when
    // the list is empty, the dmabuf formats are to be dropped.
    if (allocate) {
        for (std::uint64_t modifier : modifiers)
            if (allocate(modifier)) return Settled{Settled::Fixate{format.pixel, modifier}};
    }
    return Settled{Settled::DropDmabuf{}};
}

// Keeps only the entries without a modifier list, the shm ones, in their original order.
std::vector<Offered> without_dmabufs(const std::vector<Offered>& offered) {
    std::vector<Offered> kept;
    for (const auto& entry : offered)
        if (!entry.modifiers) kept.push_back(entry);
    return kept;
}

}  // namespace velmora::compositor::casting::negotiation

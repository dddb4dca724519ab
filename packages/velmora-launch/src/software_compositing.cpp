/*
 * Decides whether the compositor composites on the CPU. A non-empty VELMORA_SOFTWARE_COMPOSITING
 * value of yes or no decides directly, and any other non-empty value fails. Otherwise each renderD
 * entry under the DRM folder is examined. Any card that is not a virtio GPU, or whose virtio
 * features text begins with '1', turns software compositing off. With no render nodes, or only
 * virtio cards lacking that '1', it stays on. Undecided explains both failures.
 */
#include <unistd.h>

#include <cerrno>
#include <climits>

#include "velmora/launch/environment.hpp"
#include "velmora/launch/path_names.hpp"
#include "velmora/launch/platform.hpp"
#include "velmora/launch/shell_source.hpp"
#include "velmora/text.hpp"
#include "velmora/utf8.hpp"

namespace velmora::launch {
namespace {

constexpr std::string_view variable = "VELMORA_SOFTWARE_COMPOSITING";

// A sysfs attribute holds at most a page.
constexpr std::size_t largest_features = 64 * 1024;

}  // namespace

std::string Undecided::message() const {
    if (kind == Kind::Unreadable) {
        return "cannot list " + text + " to see whether a card has 3D: " + error + ". " + std::string(variable) +
               "=yes or no decides without it";
    }
    return std::string(variable) + " is " + text::quoted(text) + "; it takes yes or no";
}

std::optional<std::string> driver(const std::string& device) {
    char target[PATH_MAX];
    // readlink does not null-terminate, so the name is built from the returned length n.
    const ssize_t n = ::readlink(joined(device, "driver").c_str(), target, sizeof target);
    if (n < 0) return std::nullopt;
    // Only the last component of the link target, the driver's own name, is compared.
    auto name = file_name(std::string_view(target, static_cast<std::size_t>(n)));
    if (!name) return std::nullopt;
    return utf8::sanitized(*name);
}

// Returns the device itself when its own driver is virtio_gpu. Otherwise it returns the first
// child whose sanitized name starts with "virtio" and whose driver is virtio_gpu.
std::optional<std::string> virtio_gpu(const std::string& device) {
    if (driver(device) == "virtio_gpu") return device;
    auto children = listing(device);
    if (!children) return std::nullopt;
    for (const auto& name : *children) {
        const std::string text = utf8::sanitized(name);
        if (text.size() < 6 || !text.starts_with("virtio")) continue;
        const std::string child = joined(device, name);
        if (driver(child) == "virtio_gpu") return child;
    }
    return std::nullopt;
}

Result<bool, Undecided> composites_on_the_cpu(const std::optional<std::string>& given, const std::string& drm_folder) {
    // An empty value counts as unset, so detection runs.
    if (given && !given->empty()) {
        if (*given == "yes") return true;
        if (*given == "no") return false;
        return fail(Undecided{Undecided::Kind::NotYesOrNo, *given, {}});
    }
    auto entries = listing(drm_folder);
    // An unreadable DRM folder cannot be judged, so the error names the folder and tells how to
    // decide by the variable instead.
    if (!entries) return fail(Undecided{Undecided::Kind::Unreadable, shown(drm_folder), entries.error().text()});
    for (const auto& name : *entries) {
        if (!utf8::sanitized(name).starts_with("renderD")) continue;
        auto gpu = virtio_gpu(joined(joined(drm_folder, name), "device"));
        // One render node that is not a virtio GPU is enough to keep compositing off the CPU.
        if (!gpu) return false;
        auto features = read_here(joined(*gpu, "features"), largest_features);
        if (features && !features->empty() && features->front() == '1') return false;
    }
    return true;
}

}  // namespace velmora::launch

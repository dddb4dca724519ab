/*
 * Builds the engine's description of a submitted buffer and the key an import is filed under, and
 * lets a key be forgotten across every stage of importing.
 */
#include "velmora/compositor/engine/engine_imports.hpp"

namespace velmora::compositor {

DmabufDescriptor descriptor_from(const Dmabuf& dmabuf) {
    DmabufDescriptor descriptor{.planes = {},
                                .modifier = dmabuf.modifier,
                                .width = dmabuf.width,
                                .height = dmabuf.height,
                                .fourcc = dmabuf.fourcc};
    for (const DmabufPlane& plane : dmabuf.planes)
        descriptor.planes.push_back(c_abi::RawPlane{plane.fd.get(), plane.offset, plane.stride});
    return descriptor;
}

// A BufferRef is keyed by what get() returns; anything else must hold an UploadId.
ImportKey key_of(const Submitted& submitted) {
    if (const auto* buffer = std::get_if<BufferRef>(&submitted)) return ImportKey(buffer->get());
    return ImportKey(std::get<UploadId>(submitted));
}

// Imports still running are only marked unwanted, because their answer has yet to arrive. Finished
// imports and parked frames for the key are removed on every surface and handed back, so the
// caller can free them.
Imports::Forgotten Imports::forget(const ImportKey& key) {
    Forgotten forgotten;
    for (auto& [ticket, running] : importing) {
        if (running.wanted && running.key == key) running.wanted = false;
    }
    for (auto entry = done.begin(); entry != done.end();) {
        if (entry->first.second == key) {
            forgotten.buffers.emplace_back(entry->first.first, entry->second);
            entry = done.erase(entry);
        } else {
            ++entry;
        }
    }
    for (auto entry = parked.begin(); entry != parked.end();) {
        if (entry->second.first == key) {
            forgotten.parked.emplace_back(entry->first, std::move(entry->second));
            entry = parked.erase(entry);
        } else {
            ++entry;
        }
    }
    return forgotten;
}

}  // namespace velmora::compositor

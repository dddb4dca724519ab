/*
 * Checks the server's shared-memory pools through a real client connection. In the table test,
 * each case opens a fresh client with a 64-byte pool and sends one bad request. It then expects
 * the connection to end with the given interface's error code. The second test reads a buffer's
 * bytes through the server's buffer object on the loop thread. It then shrinks the backing file
 * under the buffer and expects reads to report failure, and to keep failing after the file grows
 * back.
 */
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstring>
#include <functional>

#include "shell_fixture.hpp"

namespace velmora::wayland {
namespace {

using testing::ShellTest;
using testing::TestClient;

// A memory file of `size` bytes, each one `fill`.
int memory_file(int32_t size, unsigned char fill) {
    int fd = memfd_create("velmora-test-pool", MFD_CLOEXEC);
    std::vector<unsigned char> bytes(static_cast<size_t>(size), fill);
    // A short write counts as failure just as a missing descriptor does, so a returned file holds
    // exactly `size` bytes.
    if (fd < 0 || write(fd, bytes.data(), bytes.size()) != size) throw std::runtime_error("no memory file");
    return fd;
}

TEST_F(ShellTest, PoolsRefuseBuffersOutsideThemAndUnknownFormats) {
    struct Case {
        const char* what;
        // Returns the object it made, if any, for the client to destroy.
        std::function<void*(wl_shm*, wl_shm_pool*)> requests;
        std::string interface;
        uint32_t code;
    };
    // Sizes are measured against the 64-byte pool each case gets. Four pixels of 4 bytes need a
    // stride of at least 16, so 12 is too small. Offset 16 plus 4 rows of 16 bytes ends at 80,
    // past 64. A resize to 32 asks the pool to shrink.
    const Case cases[] = {
        {"an unknown format",
         [](wl_shm*, wl_shm_pool* pool) { return wl_shm_pool_create_buffer(pool, 0, 4, 4, 16, WL_SHM_FORMAT_RGB565); },
         "wl_shm_pool", 0},
        {"a stride below the width",
         [](wl_shm*, wl_shm_pool* pool) { return wl_shm_pool_create_buffer(pool, 0, 4, 4, 12, WL_SHM_FORMAT_XRGB8888); },
         "wl_shm_pool", 1},
        {"a buffer past the pool's end",
         [](wl_shm*, wl_shm_pool* pool) { return wl_shm_pool_create_buffer(pool, 16, 4, 4, 16, WL_SHM_FORMAT_ARGB8888); },
         "wl_shm_pool", 1},
        {"a shrinking pool", [](wl_shm*, wl_shm_pool* pool) {
             wl_shm_pool_resize(pool, 32);
             return nullptr;
         }, "wl_shm_pool", 1},
        {"an empty pool",
         [](wl_shm* shm, wl_shm_pool*) {
             int fd = memory_file(4, 0);
             wl_shm_pool* empty = wl_shm_create_pool(shm, fd, 0);
             close(fd);
             return empty;
         },
         "wl_shm", 1},
    };
    // Each case needs a new client, because each case ends its connection with a protocol error.
    for (const Case& c : cases) {
        TestClient client(tasks, server.display());
        auto* shm = client.bind<wl_shm>(wl_shm_interface, 1);
        int fd = memory_file(64, 0);
        wl_shm_pool* pool = client.adopt(wl_shm_create_pool(shm, fd, 64));
        close(fd);
        // Only a non-null object is adopted, for the client to destroy at teardown; the resize
        // case makes none.
        if (void* made = c.requests(shm, pool); made != nullptr) client.adopt(made);
        // The roundtrip fails once the error has been sent; the interface and code tell which
        // check fired.
        EXPECT_FALSE(client.roundtrip()) << c.what;
        EXPECT_EQ(client.protocol_error(), std::pair(c.interface, c.code)) << c.what;
    }
}

TEST_F(ShellTest, ReadingABufferWhoseFileShrankFailsInsteadOfCrashing) {
    TestClient client(tasks, server.display());
    auto* shm = client.bind<wl_shm>(wl_shm_interface, 1);
    // Eight 4096-byte pages with every byte 0xab, so the buffer's last byte reads back as 0xab
    // while the file is whole.
    const int32_t size = 8 * 4096;
    int fd = memory_file(size, 0xab);
    wl_shm_pool* pool = client.adopt(wl_shm_create_pool(shm, fd, size));
    // The buffer starts one page in and spans 64 rows of 256 bytes, ending at 4096 + 16384 =
    // 20480. That end lies inside the 32768-byte pool but past the 4096 bytes left after
    // truncation.
    wl_buffer* buffer = client.adopt(wl_shm_pool_create_buffer(pool, 4096, 64, 64, 256, WL_SHM_FORMAT_ARGB8888));
    ASSERT_TRUE(client.roundtrip());
    wl_resource* resource = client.server_object(buffer);
    // Reads run on the loop thread, where the server objects live; `last` stays 0 if the callback
    // never runs.
    auto read = [&] {
        return tasks.run([&] {
            const ShmBuffer* shm_buffer = Buffer::from_resource(resource)->as_shm();
            unsigned char last = 0;
            bool whole = shm_buffer->read([&](std::span<const std::byte> bytes) {
                EXPECT_EQ(bytes.size(), 64u * 256u);
                last = static_cast<unsigned char>(bytes.back());
            });
            return std::pair(whole, last);
        });
    };
    EXPECT_EQ(read(), std::pair(true, static_cast<unsigned char>(0xab)));
    // After truncation to one page, none of the buffer's range is backed by the file, so the read
    // must not report it whole.
    ASSERT_EQ(ftruncate(fd, 4096), 0);
    EXPECT_FALSE(read().first);
    // The pool stays broken even once the file is long again.
    ASSERT_EQ(ftruncate(fd, size), 0);
    EXPECT_FALSE(read().first);
    close(fd);
}

}  // namespace
}  // namespace velmora::wayland

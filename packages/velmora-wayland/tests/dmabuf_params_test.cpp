// Dmabuf buffers from zwp_linux_buffer_params_v1: the planes a client collects are checked
// here, the finished dmabuf is the handler's to take or refuse, and a taken one is a wl_buffer
// like any other, told to the handler when its client destroys it.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>

#include "linux-dmabuf-v1-client-protocol.h"
#include "shell_fixture.hpp"

namespace velmora::wayland {
namespace {

using ::testing::HasSubstr;
using testing::last_client_error;
using testing::TestClient;

constexpr uint32_t ARGB8888 = 0x34325241, NV12 = 0x3231564e;

// Takes only ARGB8888, as a renderer with that one format would.
class DmabufHandler : public testing::RecordingHandler {
public:
    bool dmabuf_imported(const DmabufAttributes& dmabuf) override {
        seen.push_back(dmabuf.width);
        return dmabuf.format == ARGB8888;
    }
    void buffer_destroyed(Buffer& buffer) override {
        if (const DmabufBuffer* gpu = buffer.as_dmabuf()) destroyed.push_back(gpu->attributes().planes.size());
    }
    std::vector<int32_t> seen;
    std::vector<std::size_t> destroyed;
};

class DmabufParams : public testing::ShellTestBase<DmabufHandler> {
public:
    DmabufParams()
        : global(tasks.run([&] {
              return linux_dmabuf_global(server.display(), DmabufSettings{3, {{ARGB8888, 0}}});
          })) {}

    // A params object of the client with `planes` planes of memfds.
    zwp_linux_buffer_params_v1* params(TestClient& client, int planes = 1, uint64_t modifier = 0) {
        auto* dmabuf = client.bind<zwp_linux_dmabuf_v1>(zwp_linux_dmabuf_v1_interface, 3);
        zwp_linux_buffer_params_v1* made = client.adopt(zwp_linux_dmabuf_v1_create_params(dmabuf));
        for (int i = 0; i < planes; ++i) add(made, uint32_t(i), modifier);
        return made;
    }
    static void add(zwp_linux_buffer_params_v1* params, uint32_t index, uint64_t modifier = 0) {
        const int fd = memfd_create("velmora-test-plane", MFD_CLOEXEC);
        zwp_linux_buffer_params_v1_add(params, fd, index, 0, 256, uint32_t(modifier >> 32), uint32_t(modifier));
        close(fd);
    }

    Global global;
};

struct Answer {
    wl_buffer* created = nullptr;
    bool failed = false;
};

void created(void* data, zwp_linux_buffer_params_v1*, wl_buffer* buffer) { static_cast<Answer*>(data)->created = buffer; }
void failed(void* data, zwp_linux_buffer_params_v1*) { static_cast<Answer*>(data)->failed = true; }
const zwp_linux_buffer_params_v1_listener answer_listener{created, failed};
// Hands a buffer the server made to the client, which destroys it.
const zwp_linux_buffer_params_v1_listener adopting_listener{
    [](void* client, zwp_linux_buffer_params_v1*, wl_buffer* buffer) { static_cast<TestClient*>(client)->adopt(buffer); },
    [](void*, zwp_linux_buffer_params_v1*) {}};

TEST_F(DmabufParams, ATakenDmabufIsCreatedAndCommittedLikeAnyBufferAndARefusedOneFails) {
    TestClient client(tasks, server.display());
    Answer taken;
    auto* good = params(client, 2);
    zwp_linux_buffer_params_v1_add_listener(good, &answer_listener, &taken);
    zwp_linux_buffer_params_v1_create(good, 64, 32, ARGB8888, 0);
    Answer refused;
    auto* bad = params(client);
    zwp_linux_buffer_params_v1_add_listener(bad, &answer_listener, &refused);
    zwp_linux_buffer_params_v1_create(bad, 64, 32, NV12, 0);
    ASSERT_TRUE(client.roundtrip());
    ASSERT_NE(taken.created, nullptr);
    EXPECT_FALSE(taken.failed);
    EXPECT_TRUE(refused.failed);
    EXPECT_EQ(refused.created, nullptr);
    EXPECT_EQ(handler.seen, (std::vector<int32_t>{64, 64}));

    wl_surface* surface = client.surface();
    wl_surface_attach(surface, taken.created, 0, 0);
    wl_surface_commit(surface);
    ASSERT_TRUE(client.roundtrip());
    ASSERT_EQ(handler.commits().size(), 1u);
    wl_buffer_destroy(taken.created);
    ASSERT_TRUE(client.roundtrip());
    EXPECT_EQ(handler.destroyed, (std::vector<std::size_t>{2}));

    // create_immed: the buffer exists at once, and a refused one ends the client.
    auto* immediate = params(client);
    wl_buffer* buffer = zwp_linux_buffer_params_v1_create_immed(immediate, 8, 8, ARGB8888, 0);
    ASSERT_TRUE(client.roundtrip());
    wl_buffer_destroy(buffer);
    client.adopt(zwp_linux_buffer_params_v1_create_immed(params(client), 8, 8, NV12, 0));
    EXPECT_FALSE(client.roundtrip());
    EXPECT_EQ(client.protocol_error(), std::pair(std::string("zwp_linux_buffer_params_v1"), 7u));
}

TEST_F(DmabufParams, MalformedPlanesEndTheClientWithTheProtocolsErrors) {
    struct Case {
        uint32_t code;
        const char* text;
        std::function<void(DmabufParams&, TestClient&)> provoke;
    };
    const Case cases[] = {
        {0, "already used", [](DmabufParams& t, TestClient& c) {
             auto* p = t.params(c);
             zwp_linux_buffer_params_v1_add_listener(p, &adopting_listener, &c);
             zwp_linux_buffer_params_v1_create(p, 8, 8, ARGB8888, 0);
             // The buffer made arrives first: a client sent an error never sees it.
             c.roundtrip();
             zwp_linux_buffer_params_v1_create(p, 8, 8, ARGB8888, 0);
         }},
        {1, "plane index 4 is too high", [](DmabufParams& t, TestClient& c) { add(t.params(c, 0), 4); }},
        {2, "already added for plane 0", [](DmabufParams& t, TestClient& c) { add(t.params(c), 0); }},
        {3, "a plane is missing", [](DmabufParams& t, TestClient& c) {
             auto* p = t.params(c, 0);
             add(p, 1);
             zwp_linux_buffer_params_v1_create(p, 8, 8, ARGB8888, 0);
         }},
        {4, "modifiers differ", [](DmabufParams& t, TestClient& c) { add(t.params(c, 1, 0), 1, 5); }},
        {5, "invalid width 0", [](DmabufParams& t, TestClient& c) {
             zwp_linux_buffer_params_v1_create(t.params(c), 0, 8, ARGB8888, 0);
         }},
    };
    for (const Case& c : cases) {
        TestClient client(tasks, server.display());
        c.provoke(*this, client);
        EXPECT_FALSE(client.roundtrip()) << c.text;
        EXPECT_EQ(client.protocol_error(), std::pair(std::string("zwp_linux_buffer_params_v1"), c.code)) << c.text;
        EXPECT_THAT(last_client_error(), HasSubstr(c.text));
    }
}

}  // namespace
}  // namespace velmora::wayland

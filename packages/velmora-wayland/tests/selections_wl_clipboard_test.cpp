// wl-clipboard's wl-copy and wl-paste against the selections: they use the data-control
// protocol when the display offers it to them.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "selection_clients.hpp"
#include "velmora/testing/eventually.hpp"

namespace velmora::wayland {
namespace {

using testing::Program;
using testing::SelectionsTest;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;

// The real wl-copy and wl-paste programs run as clients of the test display, so the tests check
// both what the selections record and what the programs print or return.
class WlClipboard : public SelectionsTest {
protected:
    // By default the program gets a default `Owner`. The sandbox test passes its own state
    // instead.
    Program run(std::vector<std::string> arguments, ClientState record = {Owner{}, false}) {
        return Program(tasks, server.display(), std::move(arguments), std::move(record));
    }

    // The program name and `--no-newline` go in front of the caller's options, so the output can
    // be compared exactly.
    std::string paste(std::vector<std::string> options = {}) {
        options.insert(options.begin(), {"wl-paste", "--no-newline"});
        auto ended = run(options).wait();
        // On failure the exit status becomes the result, so a paste of an empty selection reads
        // "exit 1".
        return ended.status == 0 ? ended.output : "exit " + std::to_string(ended.status);
    }

    // Each type is one line of the output. Text after the last newline is dropped.
    std::vector<std::string> list_types(bool primary = false) {
        std::vector<std::string> arguments = {"wl-paste", "--list-types"};
        if (primary) arguments.push_back("--primary");
        std::string output = run(arguments).wait().output;
        std::vector<std::string> types;
        // For "a\nb\n": the first find gives end 1 and pushes "a", then at 2 it finds end 3 and
        // pushes "b". At 4 nothing more is found, so the loop ends.
        for (size_t at = 0, end = 0; (end = output.find('\n', at)) != std::string::npos; at = end + 1)
            types.push_back(output.substr(at, end - at));
        return types;
    }

    // Waits until a client owns the selection.
    void wait_for_client(SelectionKind kind) {
        // wl-copy runs apart from the test, so the owner is polled until a client holds the
        // selection.
        EXPECT_TRUE(velmora::testing::eventually([&] {
            return on_selections([&](Selections& s) { return s.owner(kind); }) == SelectionOwner::client;
        })) << "no client took the selection";
    }
};

TEST_F(WlClipboard, WhatWlCopyCopiedIsPastedAndReadByTheDesktop) {
    // `--foreground` keeps wl-copy running to serve the paste requests.
    Program copy = run({"wl-copy", "--foreground", "--type", "text/plain", "copied by wl-copy"});
    wait_for_client(SelectionKind::clipboard);
    // The types are read from the server, because wl-copy may offer more than the one named with
    // `--type`.
    std::vector<std::string> offered = on_selections([](Selections& s) { return s.mime_types(SelectionKind::clipboard); });
    EXPECT_THAT(offered, ::testing::Contains("text/plain"));
    EXPECT_THAT(set, ElementsAre("clipboard " + testing::joined(offered)));

    EXPECT_EQ(list_types(), offered);
    EXPECT_EQ(paste(), "copied by wl-copy");
    EXPECT_EQ(paste({"--type", "text/plain"}), "copied by wl-copy");

    // A server-side read gives a descriptor that wl-copy fills.
    auto read = on_selections([](Selections& s) { return s.read_from_client(SelectionKind::clipboard, "text/plain"); });
    ASSERT_TRUE(read);
    EXPECT_EQ(testing::read_all(read->get()), "copied by wl-copy");
    EXPECT_EQ(paste({"--primary"}), "exit 1") << "the primary selection stays empty";
}

TEST_F(WlClipboard, ThePrimarySelectionIsItsOwn) {
    Program copy = run({"wl-copy", "--foreground", "--primary", "--type", "text/plain", "selected text"});
    wait_for_client(SelectionKind::primary);
    EXPECT_THAT(set, ElementsAre(::testing::StartsWith("primary ")));
    EXPECT_EQ(paste({"--primary"}), "selected text");
    EXPECT_EQ(paste(), "exit 1");
    auto read = on_selections([](Selections& s) { return s.read_from_client(SelectionKind::primary, "text/plain"); });
    ASSERT_TRUE(read);
    EXPECT_EQ(testing::read_all(read->get()), "selected text");
}

TEST_F(WlClipboard, ADesktopHeldSelectionIsPastedThroughItsReceive) {
    const std::vector<std::string> types = {"text/plain;charset=utf-8", "text/plain", "UTF8_STRING", "STRING",
                                            "image/png"};
    // Both selections are held by the desktop before any program runs.
    hold(SelectionKind::clipboard, types, "held");
    hold(SelectionKind::primary, {"text/plain"}, "primary held");
    EXPECT_THAT(list_types(), ElementsAreArray(types));
    EXPECT_THAT(list_types(true), ElementsAre("text/plain"));
    for (const char* type : {"text/plain", "image/png", "STRING"})
        EXPECT_EQ(paste({"--type", type}), std::string(type) + ":held");
    EXPECT_EQ(paste({"--primary", "--type", "text/plain"}), "text/plain:primary held");
    // Every paste above called the desktop's receive once with its type, in order, the primary
    // selection's last.
    EXPECT_THAT(received, ElementsAre("text/plain", "image/png", "STRING", "text/plain"));
    EXPECT_THAT(set, IsEmpty()) << "the desktop's own holding is not a client's set";

    auto refused = on_selections([](Selections& s) { return s.read_from_client(SelectionKind::clipboard, "text/plain"); });
    ASSERT_FALSE(refused);
    // A client-side read is refused when the desktop holds the selection.
    EXPECT_EQ(std::get<SourceRefusal>(refused.error()), SourceRefusal::held_by_desktop);
}

TEST_F(WlClipboard, AReplacedCopyIsCancelledAndWlCopyEnds) {
    Program first = run({"wl-copy", "--foreground", "--type", "text/plain", "first"});
    wait_for_client(SelectionKind::clipboard);
    Program second = run({"wl-copy", "--foreground", "--type", "text/plain", "second"});
    // The second copy replaces the first, whose source is cancelled. wl-copy then exits with
    // status 0.
    EXPECT_EQ(first.wait().status, 0) << "cancelled, the first copy ends";
    EXPECT_EQ(paste(), "second");

    hold(SelectionKind::clipboard, {"text/plain"}, "desktop");
    EXPECT_EQ(second.wait().status, 0) << "the desktop's holding cancels a client's copy too";
    EXPECT_EQ(paste(), "text/plain:desktop");
}

TEST_F(WlClipboard, ASandboxedClientSeesNoDataControl) {
    // A state with a sandbox is what hides the data-control globals from the client.
    ClientState sandboxed{Owner{.pid = 5, .sandbox = Sandbox{"flatpak", "org.example.App", "1"}}, false};
    testing::TestClient client(tasks, server.display(), sandboxed);
    // Binding fails because neither data-control global is offered to this client.
    EXPECT_THROW(client.bind(zwlr_data_control_manager_v1_interface, 2), std::runtime_error);
    EXPECT_THROW(client.bind(ext_data_control_manager_v1_interface, 1), std::runtime_error);
    // The core data device manager is still offered to it.
    client.bind(wl_data_device_manager_interface, 3);

    hold(SelectionKind::clipboard, {"text/plain"}, "secret");
    // wl-paste, run with the same sandboxed state and without focus, cannot read the clipboard.
    auto ended = run({"wl-paste", "--no-newline"}, sandboxed).wait();
    EXPECT_NE(ended.status, 0);
    EXPECT_EQ(ended.output, "");
    // The desktop's receive was never called, so the held content never left it.
    EXPECT_THAT(received, IsEmpty());
}

}  // namespace
}  // namespace velmora::wayland

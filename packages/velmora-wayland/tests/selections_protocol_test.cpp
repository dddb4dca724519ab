// The selection protocols with clients of our own: the focus rule, who is told what, the
// cancelling of replaced sources and the protocol errors.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include "selection_clients.hpp"

namespace velmora::wayland {
namespace {

using testing::ControlDevice;
using testing::ControlSource;
using testing::DataDevice;
using testing::DataSource;
using testing::Ext;
using testing::PrimaryDevice;
using testing::PrimarySource;
using testing::TestClient;
using testing::Wlr;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// A client with the selection managers it may bind.
struct Client {
    // Binds the seat at version 9, the data device manager at version 3 and the primary selection
    // manager at version 1 at once. The data-control managers are left to `control`, so each test
    // decides whether a client gets one and at which version.
    Client(testing::LoopTasks& tasks, Display& display)
        : connection(tasks, display),
          seat(connection.bind<velmora_wl_seat>(velmora_wl_seat_interface, 9)),
          data(connection.bind<wl_data_device_manager>(wl_data_device_manager_interface, 3)),
          primary(connection.bind<zwp_primary_selection_device_manager_v1>(
              zwp_primary_selection_device_manager_v1_interface, 1)) {}

    // Each call makes a new binding, so a `ControlDevice` and a `ControlSource` built in one test
    // get separate manager objects. The default version is the one the protocol's interface
    // declares, and passing 1 asks for an older one.
    template <class Protocol>
    typename Protocol::Manager* control(uint32_t version = Protocol::manager_interface.version) {
        return connection.bind<typename Protocol::Manager>(Protocol::manager_interface, version);
    }

    // The protocol error cases expect this to be false once the server has sent the client an
    // error.
    bool roundtrip() { return connection.roundtrip(); }

    TestClient connection;
    // Every device constructor takes this seat proxy along with its manager.
    velmora_wl_seat* seat;
    wl_data_device_manager* data;
    zwp_primary_selection_device_manager_v1* primary;
};

// Each test connects its own clients through `client()`. The `set` and `received` logs and `hold`,
// `focus` and `on_selections` come from the `SelectionsTest` base.
class SelectionProtocols : public testing::SelectionsTest {
public:
    // Every client shares the fixture's loop tasks and display, so any number of them connect to
    // the one server. The heap allocation keeps each Client at a fixed address while the test uses
    // it.
    std::unique_ptr<Client> client() { return std::make_unique<Client>(tasks, server.display()); }

    // A surface of the client with the keyboard focus.
    void give_focus(Client& c) { focus(c.connection.server_object(c.connection.surface())); }

    // Reads what an offer's receive brings, letting the source's client answer.
    template <class Receive>
    std::string paste(Client& receiver, Client* source, Receive receive) {
        // The order of the roundtrips matters. The receiver's roundtrip delivers the receive
        // request, then the source client's roundtrip lets that client answer the send event, and
        // only then is the pipe read. The source is null when the receiver's own roundtrip also
        // serves the source, or when the desktop holds the selection.
        OwnedFd fd = testing::ask(receive);
        receiver.roundtrip();
        if (source != nullptr) source->roundtrip();
        return testing::read_all(fd.get());
    }
};

TEST_F(SelectionProtocols, OnlyTheFocusedClientSetsTheClipboardAndItFollowsTheFocus) {
    auto a = client(), b = client();
    DataDevice device_a(a->data, a->seat), device_b(b->data, b->seat);
    give_focus(*a);
    // Gaining focus makes a's device report the current (empty) selection, while the unfocused b
    // hears nothing.
    ASSERT_TRUE(a->roundtrip() && b->roundtrip());
    EXPECT_THAT(device_a.log, ElementsAre("selection none"));
    EXPECT_THAT(device_b.log, IsEmpty());

    // b has no focus, so its set_selection is ignored: nothing reaches `set` and the clipboard
    // stays without an owner.
    DataSource from_b(b->data, {"text/plain"}, "from b");
    wl_data_device_set_selection(device_b.proxy, from_b.proxy, 0);
    ASSERT_TRUE(b->roundtrip());
    EXPECT_THAT(set, IsEmpty());
    EXPECT_EQ(on_selections([](Selections& s) { return s.owner(SelectionKind::clipboard); }), SelectionOwner::nobody);

    DataSource from_a(a->data, {"text/plain", "text/html"}, "from a");
    wl_data_device_set_selection(device_a.proxy, from_a.proxy, 0);
    ASSERT_TRUE(a->roundtrip() && b->roundtrip());
    // The focused client's set is recorded with every type the source offered, joined by commas.
    EXPECT_THAT(set, ElementsAre("clipboard text/plain,text/html"));
    EXPECT_THAT(device_a.log, ElementsAre("selection none", "selection text/plain,text/html"));
    // The selection's own client hears of it, but the unfocused b is not told until it gains
    // focus.
    EXPECT_THAT(device_b.log, IsEmpty());

    give_focus(*b);
    ASSERT_TRUE(b->roundtrip());
    // Focus moving to b is what delivers the offer with both types.
    EXPECT_THAT(device_b.log, ElementsAre("selection text/plain,text/html"));
    auto* offer = static_cast<wl_data_offer*>(device_b.offers.clipboard);
    EXPECT_EQ(paste(*b, a.get(), [&](int fd) { wl_data_offer_receive(offer, "text/html", fd); }), "from a");
    EXPECT_THAT(from_a.log, ElementsAre("send text/html"));
    EXPECT_EQ(paste(*b, a.get(), [&](int fd) { wl_data_offer_receive(offer, "image/png", fd); }), "")
        << "a type the selection does not offer gets nothing";
    // The log still holds one send, so the receive of a type that was never offered did not reach
    // a's source.
    EXPECT_THAT(from_a.log, ElementsAre("send text/html"));
}

TEST_F(SelectionProtocols, ThePrimarySelectionKeepsTheSameFocusRule) {
    auto a = client(), b = client();
    PrimaryDevice device_a(a->primary, a->seat), device_b(b->primary, b->seat);
    DataDevice clipboard_b(b->data, b->seat);
    give_focus(*a);
    PrimarySource from_b(b->primary, {"UTF8_STRING"}, "b");
    zwp_primary_selection_device_v1_set_selection(device_b.proxy, from_b.proxy, 0);
    PrimarySource from_a(a->primary, {"UTF8_STRING"}, "a");
    zwp_primary_selection_device_v1_set_selection(device_a.proxy, from_a.proxy, 0);
    // Both sets are sent before any roundtrip. b's is dropped because a holds the focus, so `set`
    // records only a's.
    ASSERT_TRUE(b->roundtrip() && a->roundtrip());
    EXPECT_THAT(set, ElementsAre("primary UTF8_STRING"));
    EXPECT_THAT(device_a.log, ElementsAre("primary none", "primary UTF8_STRING"));

    give_focus(*b);
    ASSERT_TRUE(b->roundtrip());
    EXPECT_THAT(clipboard_b.log, ElementsAre("selection none")) << "the clipboard first, then the primary selection";
    EXPECT_THAT(device_b.log, ElementsAre("primary UTF8_STRING"));
    auto* offer = static_cast<zwp_primary_selection_offer_v1*>(device_b.offers.primary);
    EXPECT_EQ(paste(*b, a.get(), [&](int fd) { zwp_primary_selection_offer_v1_receive(offer, "UTF8_STRING", fd); }),
              "a");
}

TEST_F(SelectionProtocols, AReplacedSourceIsCancelledAndItsOffersGoQuiet) {
    auto a = client(), manager = client();
    DataDevice device(a->data, a->seat);
    // The watcher's client never has focus, yet its data-control device still receives each new
    // clipboard offer.
    ControlDevice<Wlr> watcher(manager->control<Wlr>(), manager->seat);
    give_focus(*a);
    DataSource first(a->data, {"text/plain"}, "first");
    wl_data_device_set_selection(device.proxy, first.proxy, 0);
    ASSERT_TRUE(a->roundtrip() && manager->roundtrip());
    // This offer belongs to the first source and is kept so it can be read after the source is
    // replaced.
    auto* stale = static_cast<zwlr_data_control_offer_v1*>(watcher.offers.clipboard);

    DataSource second(a->data, {"text/plain"}, "second");
    wl_data_device_set_selection(device.proxy, second.proxy, 0);
    ASSERT_TRUE(a->roundtrip() && manager->roundtrip());
    // Replacing the clipboard cancels the source it replaced.
    EXPECT_THAT(first.log, ElementsAre("cancelled"));
    // Reading the stale offer brings nothing, and `first.log` below confirms that no send reached
    // the cancelled source.
    EXPECT_EQ(paste(*manager, a.get(), [&](int fd) { zwlr_data_control_offer_v1_receive(stale, "text/plain", fd); }),
              "");
    auto* current = static_cast<zwlr_data_control_offer_v1*>(watcher.offers.clipboard);
    EXPECT_EQ(paste(*manager, a.get(), [&](int fd) { zwlr_data_control_offer_v1_receive(current, "text/plain", fd); }),
              "second");
    EXPECT_THAT(first.log, ElementsAre("cancelled"));

    // The desktop taking the clipboard cancels the client's source too. The log first shows the
    // send from the paste just above.
    hold(SelectionKind::clipboard, {"text/plain"}, "desktop");
    ASSERT_TRUE(a->roundtrip());
    EXPECT_THAT(second.log, ElementsAre("send text/plain", "cancelled"));
}

TEST_F(SelectionProtocols, ControlDevicesSeeAndSetBothSelectionsWhateverTheFocus) {
    auto focused = client(), wlr = client(), ext = client(), old = client();
    DataDevice clipboard(focused->data, focused->seat);
    PrimaryDevice primary(focused->primary, focused->seat);
    give_focus(*focused);
    ControlDevice<Wlr> wlr_device(wlr->control<Wlr>(), wlr->seat);
    ControlDevice<Ext> ext_device(ext->control<Ext>(), ext->seat);
    // At version 1 this binding gets only clipboard events, as the first log check shows.
    ControlDevice<Wlr> old_device(old->control<Wlr>(1), old->seat);
    ASSERT_TRUE(wlr->roundtrip() && ext->roundtrip() && old->roundtrip());
    EXPECT_THAT(wlr_device.log, ElementsAre("selection none", "primary none"));
    EXPECT_THAT(ext_device.log, ElementsAre("selection none", "primary none"));
    EXPECT_THAT(old_device.log, ElementsAre("selection none")) << "version 1 has no primary selection";

    // Neither data-control client has focus, yet one sets the clipboard and the other the primary
    // selection.
    ControlSource<Wlr> copied(wlr->control<Wlr>(), {"text/plain"}, "set by wlr");
    zwlr_data_control_device_v1_set_selection(wlr_device.proxy, copied.proxy);
    ControlSource<Ext> selected(ext->control<Ext>(), {"STRING"}, "set by ext");
    ext_data_control_device_v1_set_primary_selection(ext_device.proxy, selected.proxy);
    ASSERT_TRUE(wlr->roundtrip() && ext->roundtrip() && focused->roundtrip() && old->roundtrip());
    // `set` records both selections, in the order the two requests were handled.
    EXPECT_THAT(set, ElementsAre("clipboard text/plain", "primary STRING"));
    EXPECT_THAT(clipboard.log, ElementsAre("selection none", "selection text/plain"));
    EXPECT_THAT(primary.log, ElementsAre("primary none", "primary STRING"));
    // The ext device also hears about its own source's primary selection.
    EXPECT_THAT(ext_device.log, ElementsAre("selection none", "primary none", "selection text/plain", "primary STRING"));
    EXPECT_THAT(old_device.log, ElementsAre("selection none", "selection text/plain"));

    // The ext client both owns this source and reads from it, so its one roundtrip serves both
    // sides and no source client is passed.
    auto* offer = static_cast<ext_data_control_offer_v1*>(ext_device.offers.primary);
    EXPECT_EQ(paste(*ext, nullptr, [&](int fd) { ext_data_control_offer_v1_receive(offer, "STRING", fd); }),
              "set by ext");

    // A data-control client reading a desktop-held selection is served by the desktop.
    hold(SelectionKind::clipboard, {"text/plain", "image/png"}, "held");
    // Only wlr's roundtrip is needed for its source to receive the cancel that the desktop's
    // holding caused.
    ASSERT_TRUE(wlr->roundtrip());
    EXPECT_THAT(copied.log, ElementsAre("cancelled"));
    auto* held = static_cast<zwlr_data_control_offer_v1*>(wlr_device.offers.clipboard);
    EXPECT_EQ(paste(*wlr, nullptr, [&](int fd) { zwlr_data_control_offer_v1_receive(held, "image/png", fd); }),
              "image/png:held");
    EXPECT_EQ(paste(*wlr, nullptr, [&](int fd) { zwlr_data_control_offer_v1_receive(held, "text/html", fd); }), "")
        << "a type the desktop does not hold is refused before its receive";
    // Only the held type reached the desktop's receive; the refused text/html never did.
    EXPECT_THAT(received, ElementsAre("image/png"));
}

TEST_F(SelectionProtocols, ASelectionWhoseSourceGoesIsCleared) {
    auto a = client(), manager = client();
    // No client has focus here; the data-control device sets the selection regardless.
    ControlDevice<Ext> watcher(manager->control<Ext>(), manager->seat);
    ControlSource<Ext> source(manager->control<Ext>(), {"text/plain"}, "gone soon");
    ext_data_control_device_v1_set_selection(watcher.proxy, source.proxy);
    ASSERT_TRUE(manager->roundtrip());
    // The destroy request is sent, and `source.proxy` is left null.
    ext_data_control_source_v1_destroy(std::exchange(source.proxy, nullptr));
    ASSERT_TRUE(manager->roundtrip());
    // The source going away makes the watcher see the clipboard cleared.
    EXPECT_THAT(watcher.log, ElementsAre("selection none", "primary none", "selection text/plain", "selection none"));
    EXPECT_EQ(on_selections([](Selections& s) { return s.owner(SelectionKind::clipboard); }), SelectionOwner::nobody);
    // A server-side read of the cleared clipboard fails, and the error variant holds a
    // `SourceRefusal`.
    auto refused = on_selections([](Selections& s) { return s.read_from_client(SelectionKind::clipboard, "text/plain"); });
    ASSERT_FALSE(refused);
    EXPECT_EQ(std::get<SourceRefusal>(refused.error()), SourceRefusal::no_selection);
}

TEST_F(SelectionProtocols, ClientMistakesAreProtocolErrors) {
    // `name` labels the failure trace, `act` makes the mistake on a fresh client, and `interface`
    // and `code` are the protocol error the case expects.
    struct Case {
        const char* name;
        std::function<void(Client&, SelectionProtocols&)> act;
        std::string interface;
        uint32_t code;
    };
    const Case cases[] = {
        {"a data-control source set twice",
         [](Client& c, SelectionProtocols&) {
             ControlDevice<Wlr> device(c.control<Wlr>(), c.seat);
             ControlSource<Wlr> source(c.control<Wlr>(), {"text/plain"}, "");
             zwlr_data_control_device_v1_set_selection(device.proxy, source.proxy);
             // The offer made for the selection arrives first: a client sent an error never sees it.
             c.roundtrip();
             // The source already serves the clipboard, so setting it as the primary selection as
             // well is the used-source error.
             zwlr_data_control_device_v1_set_primary_selection(device.proxy, source.proxy);
             c.roundtrip();
         },
         "zwlr_data_control_device_v1", ZWLR_DATA_CONTROL_DEVICE_V1_ERROR_USED_SOURCE},
        {"a type offered by a used data-control source",
         [](Client& c, SelectionProtocols&) {
             ControlDevice<Ext> device(c.control<Ext>(), c.seat);
             ControlSource<Ext> source(c.control<Ext>(), {"text/plain"}, "");
             ext_data_control_device_v1_set_selection(device.proxy, source.proxy);
             c.roundtrip();
             // The source was already set as the selection, so any later offer is an invalid
             // offer.
             ext_data_control_source_v1_offer(source.proxy, "text/html");
             c.roundtrip();
         },
         "ext_data_control_source_v1", EXT_DATA_CONTROL_SOURCE_V1_ERROR_INVALID_OFFER},
        {"drag actions with unknown bits",
         [](Client& c, SelectionProtocols&) {
             DataSource source(c.data, {}, "");
             wl_data_source_set_actions(source.proxy, 8);
             c.roundtrip();
         },
         "wl_data_source", WL_DATA_SOURCE_ERROR_INVALID_ACTION_MASK},
        {"a drag's source set as the clipboard",
         [](Client& c, SelectionProtocols& test) {
             DataDevice device(c.data, c.seat);
             test.give_focus(c);
             DataSource source(c.data, {"text/plain"}, "");
             // Setting actions on the source is what makes the following set_selection fail, as
             // the case name says.
             wl_data_source_set_actions(source.proxy, 1);
             wl_data_device_set_selection(device.proxy, source.proxy, 0);
             c.roundtrip();
         },
         "wl_data_source", WL_DATA_SOURCE_ERROR_INVALID_SOURCE},
        {"a source set as the clipboard twice",
         [](Client& c, SelectionProtocols& test) {
             DataDevice device(c.data, c.seat);
             test.give_focus(c);
             DataSource source(c.data, {"text/plain"}, "");
             wl_data_device_set_selection(device.proxy, source.proxy, 0);
             c.roundtrip();
             // Setting the same source a second time fails even though it is still the current
             // selection.
             wl_data_device_set_selection(device.proxy, source.proxy, 0);
             c.roundtrip();
         },
         "wl_data_source", WL_DATA_SOURCE_ERROR_INVALID_SOURCE},
        {"finish on a selection's offer",
         [](Client& c, SelectionProtocols& test) {
             // The desktop holds the clipboard before the focus, so focusing hands the client an
             // offer to misuse.
             test.hold(SelectionKind::clipboard, {"text/plain"}, "");
             DataDevice device(c.data, c.seat);
             test.give_focus(c);
             c.roundtrip();
             wl_data_offer_finish(static_cast<wl_data_offer*>(device.offers.clipboard));
             c.roundtrip();
         },
         "wl_data_offer", WL_DATA_OFFER_ERROR_INVALID_FINISH},
        {"drag actions on a selection's offer",
         [](Client& c, SelectionProtocols& test) {
             test.hold(SelectionKind::clipboard, {"text/plain"}, "");
             DataDevice device(c.data, c.seat);
             test.give_focus(c);
             c.roundtrip();
             // Drag actions on a selection's offer draw a different error code than finish does,
             // though both errors come from wl_data_offer.
             wl_data_offer_set_actions(static_cast<wl_data_offer*>(device.offers.clipboard), 1, 1);
             c.roundtrip();
         },
         "wl_data_offer", WL_DATA_OFFER_ERROR_INVALID_OFFER},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A protocol error ends the connection, so each case needs a new client.
        auto mistaken = client();
        c.act(*mistaken, *this);
        // The final roundtrip flushes anything the case left unsent and must fail because of the
        // error.
        EXPECT_FALSE(mistaken->roundtrip());
        // Both the interface name and the code must match, as one pair.
        EXPECT_EQ(mistaken->connection.protocol_error(), std::make_pair(c.interface, c.code));
    }
}

}  // namespace
}  // namespace velmora::wayland

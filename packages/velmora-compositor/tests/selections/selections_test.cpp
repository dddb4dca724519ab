// The desktop's clipboards without clients: copies recorded by generation, history entries put
// back, and the portal sessions' offers, reads and copies.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include "support/png_header.hpp"
#include "velmora/compositor/portals/told.hpp"
#include "velmora/compositor/requests/client_request.hpp"
#include "velmora/compositor/selections/clipboard.hpp"
#include "velmora/compositor/selections/selections.hpp"
#include "velmora/log.hpp"

namespace velmora::compositor {
namespace {

using host::clipboard::Contents;
using wayland::SelectionKind;
using Mimes = std::vector<std::string>;
using testing::png_header;

// Builds contents that hold only the given text; the second argument is the optional mime type and
// bytes pair, which the image tests fill in.
Contents text(std::string t) { return Contents::of(std::move(t), std::nullopt); }

// Returns only once read reports end of stream or an error, so a test reading this way relies on
// whoever received the write end closing it.
std::string selections_read_all(int fd) {
    std::string out;
    char chunk[4096];
    for (ssize_t got; (got = ::read(fd, chunk, sizeof chunk)) > 0;) out.append(chunk, static_cast<std::size_t>(got));
    return out;
}

// Wires a real Clipboards to recording neighbours: requests are dropped, host messages collect in
// told_, engine hand-offs in engine_ and portal notices in portals_, so each test checks what went
// where.
class ClipboardsTest : public ::testing::Test {
protected:
    // Members are built in declaration order, so the recording vectors exist before
    // Clipboards::create receives the lambdas that push into them; SIGPIPE is ignored so a write
    // into a pipe whose reader is gone fails instead of ending the test process.
    ClipboardsTest()
        : display_(std::move(wayland::Display::create()).value()),
          selections_(wayland::Selections::create(display_)),
          clipboards_(Clipboards::create(selections_, ClipboardNeighbours{
                                                          .send_request = [](ClientRequest) {},
                                                          .tell = [this](protocol::HostMessage m) { told_.push_back(m); },
                                                          .engine = [this](Clipboard c, const Contents& contents) {
                                                              engine_.emplace_back(c, contents);
                                                          },
                                                          .portals = [this](Told t) {
                                                              portals_.push_back(std::move(t));
                                                          },
                                                      })) {
        ::signal(SIGPIPE, SIG_IGN);
    }

    // The previews of the last clipboard message.
    std::vector<std::string> previews() const {
        // Walks told_ from the newest message back, so only the latest Clipboard message counts;
        // when none was told the result is empty, the same as a message with no entries.
        for (auto at = told_.rbegin(); at != told_.rend(); ++at)
            if (auto* clipboard = std::get_if<protocol::HostMessage::Clipboard>(&*at)) {
                std::vector<std::string> out;
                for (const auto& entry : clipboard->entries) out.push_back(entry.preview);
                return out;
            }
        return {};
    }

    // A paste of the clipboard the desktop holds, as a portal session reads it.
    std::string portal_read(const std::string& mime) {
        // The write end is moved into the Read request, so only the party that received it can
        // close it and end the read below.
        auto [read_end, write_end] = std::move(clipboard::pipe()).value();
        clipboards_->hear_the_clipboard_portal(portal_clipboard::Read{mime, std::move(write_end)});
        return selections_read_all(read_end.get());
    }

    wayland::Display display_;
    wayland::Selections selections_;
    std::vector<protocol::HostMessage> told_;
    std::vector<std::pair<Clipboard, Contents>> engine_;
    std::vector<Told> portals_;
    // Declared last, so it is built after every vector its lambdas write to and destroyed before
    // them.
    std::shared_ptr<Clipboards> clipboards_;
};

// Copies carry the generation of the selection they belong to: the two new_selection calls make
// generations 1 and 2, and a copy whose generation is older than the one already kept is dropped.
TEST_F(ClipboardsTest, ASlowCopyOfAnOlderSelectionNeverOverwritesANewerOne) {
    clipboards_->new_selection(SelectionKind::clipboard, Mimes{"text/plain"});
    clipboards_->new_selection(SelectionKind::clipboard, Mimes{"text/plain"});
    // The first selection's copy arrives after the second's.
    clipboards_->copy_taken({Clipboard::Clipboard, text("second"), 2});
    // Generation 1 is older than the 2 already recorded, so no history entry, engine call or kept
    // copy changes; engine_ stays at one entry.
    clipboards_->copy_taken({Clipboard::Clipboard, text("first"), 1});
    EXPECT_EQ(previews(), (std::vector<std::string>{"second"}));
    ASSERT_EQ(engine_.size(), 1u);
    EXPECT_EQ(*engine_[0].second.text(), "second");
    EXPECT_EQ(*clipboards_->copy_of(Clipboard::Clipboard)->text(), "second");

    // The desktop's own holding is newer than a copy still on its way.
    clipboards_->new_selection(SelectionKind::clipboard, Mimes{"text/plain"});
    // Putting a history entry back makes the desktop the holder after the third selection, so the
    // copy for generation 3 that arrives later must not replace what the desktop serves.
    clipboards_->copy_clipboard_entry(1);
    clipboards_->copy_taken({Clipboard::Clipboard, text("late"), 3});
    EXPECT_EQ(*clipboards_->copy_of(Clipboard::Clipboard)->text(), "second");
    // The late copy adds no history entry, so the latest clipboard message still lists only
    // "second".
    EXPECT_EQ(previews(), (std::vector<std::string>{"second"}));
}

// A primary copy is kept and handed to the engine under Clipboard::Primary, yet sends no host
// message and no portal notice.
TEST_F(ClipboardsTest, APrimaryCopyIsKeptAndGivenToTheEngineButNeverInTheHistory) {
    clipboards_->new_selection(SelectionKind::primary, Mimes{"UTF8_STRING"});
    clipboards_->copy_taken({Clipboard::Primary, text("selected"), 1});
    EXPECT_TRUE(told_.empty());
    EXPECT_TRUE(portals_.empty()) << "the primary selection's owner is never told";
    ASSERT_EQ(engine_.size(), 1u);
    EXPECT_EQ(engine_[0].first, Clipboard::Primary);
    EXPECT_EQ(*clipboards_->copy_of(Clipboard::Primary)->text(), "selected");
    // The primary and the clipboard are kept apart: a primary copy leaves the clipboard's copy
    // empty.
    EXPECT_FALSE(clipboards_->copy_of(Clipboard::Clipboard).has_value());

    // With no clipboard history, putting back entry 9 finds nothing, and the clipboard stays
    // unowned.
    clipboards_->copy_clipboard_entry(9);
    EXPECT_EQ(selections_.owner(SelectionKind::clipboard), wayland::SelectionOwner::nobody);
}

TEST_F(ClipboardsTest, AHistoryEntryPutBackIsHeldServedAndGivenToTheEngine) {
    clipboards_->new_selection(SelectionKind::clipboard, Mimes{"text/plain", "image/png"});
    clipboards_->copy_taken({Clipboard::Clipboard, Contents::of("both", std::pair("image/png", png_header(2, 3))), 1});
    clipboards_->new_selection(SelectionKind::clipboard, Mimes{"text/plain"});
    clipboards_->copy_taken({Clipboard::Clipboard, text("other"), 2});
    // Clearing here leaves only the put-back's hand-off to count below.
    engine_.clear();

    // The desktop takes ownership and offers the held text under four text mime types ahead of the
    // image's own type, as the expected list shows.
    clipboards_->copy_clipboard_entry(1);
    EXPECT_EQ(selections_.owner(SelectionKind::clipboard), wayland::SelectionOwner::desktop);
    EXPECT_EQ(selections_.mime_types(SelectionKind::clipboard),
              (Mimes{"text/plain;charset=utf-8", "text/plain", "UTF8_STRING", "STRING", "image/png"}));
    ASSERT_EQ(engine_.size(), 1u);
    EXPECT_EQ(*engine_[0].second.text(), "both");
    // Reads match the offered text types regardless of case: "string" and "TEXT/PLAIN" both give
    // the text.
    for (const char* mime : {"UTF8_STRING", "string", "TEXT/PLAIN"}) EXPECT_EQ(portal_read(mime), "both") << mime;
    EXPECT_EQ(portal_read("image/png"), png_header(2, 3));
    // The capture collects log events from here on, so the one expected event comes from the
    // unheld read below.
    log::Capture capture;
    EXPECT_EQ(portal_read("image/jpeg"), "") << "what the desktop does not hold ends at once";
    const auto events = capture.events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].message, "a client is pasting something this desktop does not hold, so it gets nothing");
    // The first field names the clipboard kind, the second the requested mime type as a quoted
    // string.
    EXPECT_EQ(events[0].fields[0].value, "Copy");
    EXPECT_EQ(events[0].fields[1].value, "\"image/jpeg\"");
}

// A portal session's offer makes the session the holder; reads go to it, and a copy by the
// desktop's services takes the clipboard back.
TEST_F(ClipboardsTest, PortalSessionsOfferReadAndCopyThroughTheLoop) {
    // Unlike a put-back history entry, a session's offer is published with exactly the mime types
    // it named, without extra text types.
    clipboards_->hear_the_clipboard_portal(portal_clipboard::Offer{"/session/1", {"text/plain", "image/png"}});
    EXPECT_EQ(selections_.mime_types(SelectionKind::clipboard), (Mimes{"text/plain", "image/png"}));
    ASSERT_EQ(portals_.size(), 1u);
    const auto& owner = std::get<told::SelectionOwner>(portals_[0]);
    EXPECT_EQ(owner.session, "/session/1");
    // The session's data never reaches the desktop: no host message is sent and the engine is not
    // called.
    EXPECT_TRUE(told_.empty() && engine_.empty()) << "the desktop never sees a session's data";

    // Another session's read goes to the holding session with the reader's own descriptor.
    auto [read_end, write_end] = std::move(clipboard::pipe()).value();
    // Keeps the raw descriptor number before the write end is moved, so the check below proves the
    // Paste carries this same descriptor.
    const int reader = write_end.get();
    // With a session holding the clipboard, a read is not served locally but forwarded as a Paste
    // to that session.
    clipboards_->hear_the_clipboard_portal(portal_clipboard::Read{"text/plain", std::move(write_end)});
    ASSERT_EQ(portals_.size(), 2u);
    auto& transfer = std::get<told::Paste>(portals_[1]);
    EXPECT_EQ(transfer.session, "/session/1");
    EXPECT_EQ(transfer.mime_type, "text/plain");
    EXPECT_EQ(transfer.fd.get(), reader);

    // A screenshot copied by the desktop's services.
    clipboards_->hear_the_clipboard_portal(
        portal_clipboard::Hold{Contents::of(std::nullopt, std::pair("image/png", png_header(1920, 1080)))});
    // A Hold makes the desktop the holder: its history shows an image preview built from the PNG
    // header's width and height, the engine gets one copy, and the sessions are told the new owner
    // with only image/png.
    EXPECT_EQ(previews(), (std::vector<std::string>{"Image, 1920 \u00d7 1080"}));
    ASSERT_EQ(engine_.size(), 1u);
    EXPECT_EQ(std::get<told::SelectionOwner>(portals_.back()).mime_types, (Mimes{"image/png"}));
    EXPECT_EQ(portal_read("image/png"), png_header(1920, 1080));

    // A client cleared the clipboard: the desktop serves it no more, and the read ends at once.
    clipboards_->new_selection(SelectionKind::clipboard, std::nullopt);
    // After a client cleared the clipboard the desktop holds nothing, so the read gets no bytes
    // and ends at once.
    EXPECT_EQ(portal_read("text/plain"), "");
}

}  // namespace
}  // namespace velmora::compositor

// The loop's cast state against a fake PipeWire thread and fake pictures: what each offer,
// deadline and message from the thread sends back, and how desk casts follow the screens.
#include "velmora/compositor/casting/streams.hpp"

#include "velmora/compositor/casting/requests.hpp"
#include "velmora/compositor/casting/shots.hpp"
#include "velmora/compositor/engine/engine_buffers.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <set>

#include "velmora/log.hpp"

namespace velmora::compositor::casting {
namespace {

using namespace std::chrono_literals;
using Kind = lifecycle::Ended::Kind;

// Records each call the streams make on their pictures and answers from its fields, so a test
// steers the outcome by setting shown, refuse_fill or refuse_show before the call.
struct FakePictures : Pictures {
    // Defaults to 64x32, the size settled() negotiates, so offers fill without asking a resize. A
    // test sets another size to force a Resize, or nullopt to keep the first frame from taking a
    // buffer.
    std::optional<View> shown = View{std::nullopt, {}, 64, 32};
    // When set, fill fails with this text, and the cast is ended as Failed with that same text.
    std::optional<std::string> refuse_fill;
    // When set, both show and start_browser_window fail with this text. The desk and request tests
    // then see it as the error or the end reason.
    std::optional<std::string> refuse_show;
    // One entry per fill, holding the drawing's cursor, so the vector's size counts how often a
    // frame was recomposed.
    std::vector<CursorState> fills;
    std::vector<std::uint64_t> forgotten;
    std::vector<std::uint32_t> stopped;
    // Keyed by stream id; each show replaces the sizes kept for that owner instead of adding to
    // them.
    std::map<std::uint64_t, std::vector<captures::Wanted>> captured;

    std::optional<View> view(const Streams&, const Cast&) override { return shown; }
    Result<std::optional<OwnedFd>, std::string> fill(const View&, const Drawing& drawing) override {
        if (refuse_fill) return velmora::fail(*refuse_fill);
        fills.push_back(drawing.cursor);
        // An empty optional means no fence, which is why the frames sent here carry none.
        return std::optional<OwnedFd>();
    }
    Result<Unit, std::string> show(StreamId owner,
                                   std::span<const captures::Wanted> sizes) override {
        if (refuse_show) return velmora::fail(*refuse_show);
        captured[owner.value] = {sizes.begin(), sizes.end()};
        return Unit{};
    }
    void forget(StreamId owner) override { forgotten.push_back(owner.value); }
    void stop(std::uint32_t handle) override { stopped.push_back(handle); }
    Result<std::uint32_t, std::string> start_browser_window(const std::string& window) override {
        if (refuse_show) return velmora::fail(*refuse_show);
        // The handle is 40 plus the name's length, so the window "page" gets 44, the value a
        // request test checks.
        return std::uint32_t(40 + window.size());
    }
    std::vector<std::pair<std::uint64_t, Result<BufferRect, std::string>>> shots_asked;
    std::vector<std::vector<Candidate>> shot_windows;
    void shoot(std::uint64_t id, const Result<BufferRect, std::string>& part, std::vector<Candidate> windows,
               DeskReply reply, std::span<const region::Screen>) override {
        shots_asked.emplace_back(id, part);
        shot_windows.push_back(std::move(windows));
        // Every shot is answered at once with a failure, so nothing waits on pixels; only the
        // asked part and the windows are kept.
        reply(velmora::fail(std::string("shot")));
    }
    std::set<std::uint64_t> waiting_shots;
    // Returns true only when the id was in waiting_shots, and that id is then dropped from it.
    bool fail_shot(std::uint64_t id, const std::string&) override { return waiting_shots.erase(id) > 0; }
    std::vector<std::string> window_shots;
    // Browser-window shots get a "page " prefix, so they stay distinct from plain window shots in
    // the one list.
    void shoot_browser_window(const std::string& window, ShotReply) override { window_shots.push_back("page " + window); }
    void shoot_window(const std::string& window, ShotReply) override { window_shots.push_back(window); }
};

// Builds one Streams per test. Its launcher counts each start and returns a link that appends
// every ToPipewire message to sent, so tests read what would have gone to the PipeWire thread.
struct StreamsFixture : ::testing::Test {
    std::vector<ToPipewire> sent;
    int started = 0;
    FakePictures* pictures = nullptr;
    // Held in an optional so it can be built in the constructor body, after the pictures pointer
    // is taken.
    std::optional<Streams> streams;
    // Equal to hear's default instant, so messages heard without a time and offers at start share
    // one clock.
    const Instant start{100s};

    StreamsFixture() {
        auto [tell, told] = channel<ToWayland>();
        auto made = std::make_unique<FakePictures>();
        // The pointer is taken before the unique_ptr is moved into Streams, so tests can still
        // steer and read the pictures that Streams now owns.
        pictures = made.get();
        streams.emplace(
            std::move(tell), std::nullopt,
            [this](Sender<ToWayland>, std::optional<std::string>) -> Link {
                ++started;
                return [this](ToPipewire message) {
                    sent.push_back(std::move(message));
                    // Every message is accepted, so no test here sees a send fail.
                    return true;
                };
            },
            std::move(made));
    }

    // A cast of a window, settled at 64x32 and streaming, with buffers 0 and 1 added.
    void settled(std::uint64_t id, std::uint8_t cursor_mode = 0, std::uint32_t rate = 60) {
        Cast cast;
        cast.shows.what = Shows::Window{"w"};
        cast.asked = Size{64, 32};
        cast.cursor_mode = cursor_mode;
        // insert_or_assign lets a test settle the same id again, replacing the old record.
        streams->casts.insert_or_assign(StreamId{id}, std::move(cast));
        // The rate sets the pacing interval in whole nanoseconds of one second over the rate: 60
        // gives 16,666,666 ns and 30 gives 33,333,333 ns.
        hear(ToWayland::Format{negotiation::Negotiated{negotiation::Negotiated::Shm{64, 32, negotiation::Pixel::Bgrx}},
                               StreamId{id}, rate});
        // Buffers are only added here, not lent, so no frame can go out until a test lends one.
        for (BufferId buffer : {0u, 1u})
            hear(ToWayland::Added{producer::Target(std::make_shared<const Dmabuf>()), StreamId{id}, buffer});
        hear(ToWayland::Streaming{StreamId{id}, true});
    }
    // Returns what heard returns: true for the end of a known cast and false once that cast is
    // forgotten.
    bool hear(auto message, Instant at = Instant{100s}) { return streams->heard(ToWayland{std::move(message)}, at); }

    // The pointers point into sent, so they go stale when a test clears sent or adds to it.
    template <class T>
    std::vector<const T*> sent_of() const {
        std::vector<const T*> found;
        for (const ToPipewire& message : sent)
            if (const auto* one = std::get_if<T>(&message.what)) found.push_back(one);
        return found;
    }
};

TEST_F(StreamsFixture, TheFirstLentBufferCarriesTheWholeFrameAtOnce) {
    settled(1);
    EXPECT_EQ(started, 0);  // nothing sent yet, so no thread
    hear(ToWayland::Lent{StreamId{1}, 0}, start);
    const auto frames = sent_of<ToPipewire::Frame>();
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0]->buffer, 0u);
    EXPECT_EQ(frames[0]->damage, (std::vector<BufferRect>{{0, 0, 64, 32}}));
    // Cursor mode 0 gives {2, 0, 0}, the same value cursor_state returns for mode 0.
    EXPECT_EQ(frames[0]->cursor, (CursorState{2, 0, 0}));
    // The thread starts with the first message sent, not when the cast settles.
    EXPECT_EQ(started, 1);
}

TEST_F(StreamsFixture, DamageWithoutABufferAsksForOneAndWaitsForIt) {
    settled(1);
    hear(ToWayland::Lent{StreamId{1}, 0}, start);
    // Buffer 0 went out with the first frame and buffer 1 was never lent, so the next offer has
    // nothing to draw into.
    sent.clear();
    streams->offer(StreamId{1}, {BufferRect{1, 2, 3, 4}}, start + 20ms);
    ASSERT_EQ(sent_of<ToPipewire::NeedBuffer>().size(), 1u);
    EXPECT_TRUE(sent_of<ToPipewire::Frame>().empty());
    // Lending buffer 1 at 30 ms sends the damage held since the offer, with no further offer
    // needed.
    hear(ToWayland::Lent{StreamId{1}, 1}, start + 30ms);
    const auto frames = sent_of<ToPipewire::Frame>();
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0]->buffer, 1u);
    EXPECT_EQ(frames[0]->damage, (std::vector<BufferRect>{{1, 2, 3, 4}}));
}

TEST_F(StreamsFixture, AnEarlyFrameIsHeldRecomposedAndSentByTheDeadlineWithAllItsDamage) {
    settled(1);
    hear(ToWayland::Lent{StreamId{1}, 0}, start);
    // Both buffers are lent at start: the first frame takes buffer 0 and leaves buffer 1 free.
    hear(ToWayland::Lent{StreamId{1}, 1}, start);
    sent.clear();
    // At 60 frames a second the next frame is not due until start plus 16,666,666 ns, so the
    // offers at 10 and 12 ms are drawn into buffer 1 and kept back.
    streams->offer(StreamId{1}, {BufferRect{0, 0, 1, 1}}, start + 10ms);
    streams->offer(StreamId{1}, {BufferRect{5, 5, 1, 1}}, start + 12ms);
    streams->offer(StreamId{1}, {}, start + 13ms);  // nothing new: no recomposition
    EXPECT_TRUE(sent.empty());
    EXPECT_EQ(pictures->fills.size(), 3u);  // the first frame, then both offers
    // The deadline is the first frame's time plus one interval, not the time of any offer.
    ASSERT_EQ(streams->next_due(), start + 16'666'666ns);

    // 15 ms is still before the deadline, so nothing goes out.
    streams->send_the_due(start + 15ms);
    EXPECT_TRUE(sent.empty());
    streams->send_the_due(start + 16'666'666ns);
    const auto frames = sent_of<ToPipewire::Frame>();
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0]->buffer, 1u);
    // The damage of both offers is sent together, in the order it was offered.
    EXPECT_EQ(frames[0]->damage, (std::vector<BufferRect>{{0, 0, 1, 1}, {5, 5, 1, 1}}));
    EXPECT_FALSE(frames[0]->fence.has_value());
    // With the held frame sent and no damage left, nothing is due.
    EXPECT_EQ(streams->next_due(), std::nullopt);
}

TEST_F(StreamsFixture, ASourceOfANewSizeAsksOneResizePerSize) {
    settled(1);
    hear(ToWayland::Lent{StreamId{1}, 0}, start);
    sent.clear();
    // The source now shows 100x50 while the cast asked for 64x32, so the next offer asks for a
    // resize instead of sending a frame.
    pictures->shown = View{std::nullopt, {}, 100, 50};
    streams->offer(StreamId{1}, {BufferRect{0, 0, 1, 1}}, start + 1s);
    // asked is now 100x50, so a second offer at that size asks nothing more, and sent holds only
    // the one Resize.
    streams->offer(StreamId{1}, {BufferRect{0, 0, 1, 1}}, start + 2s);
    const auto resizes = sent_of<ToPipewire::Resize>();
    ASSERT_EQ(resizes.size(), 1u);
    EXPECT_EQ(resizes[0]->width, 100u);
    EXPECT_EQ(resizes[0]->height, 50u);
    EXPECT_EQ(sent.size(), 1u);
    EXPECT_EQ(streams->casts.at(StreamId{1}).asked, (Size{100, 50}));
}

TEST_F(StreamsFixture, OffersBeforeTheStreamRunsAreDropped) {
    // This cast was never given a format and never started streaming, so its offer is dropped, as
    // is an offer for an id with no cast.
    Cast cast;
    cast.shows.what = Shows::Window{"w"};
    streams->casts.insert_or_assign(StreamId{1}, std::move(cast));
    streams->offer(StreamId{1}, {BufferRect{0, 0, 1, 1}}, start);
    streams->offer(StreamId{9}, {BufferRect{0, 0, 1, 1}}, start);  // no such cast
    EXPECT_TRUE(sent.empty());

    settled(2);
    // Cast 2 is negotiated and has buffers but has stopped streaming: a lent buffer is not filled
    // and an offer is not sent.
    hear(ToWayland::Streaming{StreamId{2}, false});
    hear(ToWayland::Lent{StreamId{2}, 0}, start);
    streams->offer(StreamId{2}, {BufferRect{7, 7, 1, 1}}, start);
    EXPECT_TRUE(sent.empty());
    // The pacing damage is still only the whole frame the format set; the rect at (7, 7) offered
    // while stopped is not in it.
    EXPECT_EQ(streams->casts.at(StreamId{2}).pacing->damage(), (std::vector<BufferRect>{{0, 0, 64, 32}}));
}

TEST_F(StreamsFixture, ABufferLentBeforeTheStreamRanIsFilledOnceItRuns) {
    settled(1);
    hear(ToWayland::Streaming{StreamId{1}, false});
    // The lent buffer waits while the stream is stopped.
    hear(ToWayland::Lent{StreamId{1}, 0}, start);
    EXPECT_TRUE(sent.empty());
    // The source does not redraw: the stream's start alone sends its picture.
    hear(ToWayland::Streaming{StreamId{1}, true}, start);
    const auto frames = sent_of<ToPipewire::Frame>();
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0]->buffer, 0u);
    EXPECT_EQ(frames[0]->damage, (std::vector<BufferRect>{{0, 0, 64, 32}}));
}

TEST_F(StreamsFixture, AFrameThatCannotBeFilledEndsTheCast) {
    settled(1);
    pictures->refuse_fill = "the frame needs the GPU, and there is no EGL renderer";
    // Collects the log events from this point on, so the warning can be checked.
    log::Capture capture;
    hear(ToWayland::Lent{StreamId{1}, 0}, start);
    const auto ends = sent_of<ToPipewire::End>();
    ASSERT_EQ(ends.size(), 1u);
    // The end's kind is Failed and its text is the fill's own error.
    EXPECT_EQ(ends[0]->ended, (lifecycle::Ended{Kind::Failed, *pictures->refuse_fill}));
    EXPECT_TRUE(sent_of<ToPipewire::Frame>().empty());
    const auto events = capture.events();
    EXPECT_TRUE(std::any_of(events.begin(), events.end(), [](const log::Captured& e) {
        return e.level == log::Level::Warn && e.message == "a cast frame could not be filled";
    }));
}

TEST_F(StreamsFixture, ANewFormatForgetsTheOldBuffersAndStartsWithTheWholeFrame) {
    settled(1, 0, 30);
    // 30 frames a second gives an interval of 33,333,333 ns.
    EXPECT_EQ(streams->casts.at(StreamId{1}).pacing->interval(), 33'333'333ns);
    hear(ToWayland::Lent{StreamId{1}, 0}, start);
    hear(ToWayland::Format{negotiation::Negotiated{negotiation::Negotiated::Shm{64, 32, negotiation::Pixel::Bgra}},
                           StreamId{1}, 60});
    const Cast& cast = streams->casts.at(StreamId{1});
    // A new pixel clears the targets and stores the new pixel. The damage goes back to the whole
    // 64x32 frame and last() is cleared, as at a fresh start.
    EXPECT_TRUE(cast.targets.empty());
    EXPECT_EQ(cast.pixel, negotiation::Pixel::Bgra);
    EXPECT_EQ(cast.pacing->damage(), (std::vector<BufferRect>{{0, 0, 64, 32}}));
    EXPECT_EQ(cast.pacing->last(), std::nullopt);
}

TEST_F(StreamsFixture, ARemovedBufferEmptiesTheFreeQueue) {
    settled(1);
    // Keep the first frame from taking a buffer: the source is of another size for now.
    pictures->shown = std::nullopt;
    // With no view, neither lent buffer is taken by a first frame, so both sit in the free queue.
    hear(ToWayland::Lent{StreamId{1}, 0});
    hear(ToWayland::Lent{StreamId{1}, 1});
    // Removing buffer 0 empties the whole free queue, buffer 1 included, and drops any held
    // buffer, while buffer 1's target is kept.
    hear(ToWayland::Removed{StreamId{1}, 0});
    const Cast& cast = streams->casts.at(StreamId{1});
    EXPECT_TRUE(cast.pacing->free().empty());
    EXPECT_EQ(cast.pacing->held(), std::nullopt);
    EXPECT_EQ(cast.targets.size(), 1u);
    // Lending buffer 1 again puts it back in the free queue, since its target is still known.
    hear(ToWayland::Lent{StreamId{1}, 1});
    EXPECT_EQ(cast.pacing->free().size(), 1u);
}

TEST_F(StreamsFixture, AnEndedCastLetsGoOfWhatItShowed) {
    settled(1);
    settled(2);
    // A shot record for window "w", which both casts show.
    streams->shots["w"] = Shot{};
    EXPECT_TRUE(hear(ToWayland::Ended{StreamId{1}}));
    EXPECT_TRUE(streams->shots.contains("w"));  // cast 2 still shows it
    // Ending the last cast that shows "w" drops its shot, and ending an id already gone returns
    // false.
    EXPECT_TRUE(hear(ToWayland::Ended{StreamId{2}}));
    EXPECT_FALSE(streams->shots.contains("w"));
    EXPECT_FALSE(hear(ToWayland::Ended{StreamId{2}}));
    // A buffer lent to a cast the loop has forgotten is not kept.
    hear(ToWayland::Lent{StreamId{2}, 0});
    EXPECT_TRUE(sent.empty());

    Cast page;
    page.shows.what = Shows::BrowserWindow{7};
    streams->casts.insert_or_assign(StreamId{3}, std::move(page));
    Cast desk;
    desk.shows.what = Shows::Desk{};
    streams->casts.insert_or_assign(StreamId{4}, std::move(desk));
    // Ending a browser-window cast stops its handle, and ending a desk cast makes the pictures
    // forget its id; window casts call neither.
    hear(ToWayland::Ended{StreamId{3}});
    hear(ToWayland::Ended{StreamId{4}});
    EXPECT_EQ(pictures->stopped, (std::vector<std::uint32_t>{7}));
    EXPECT_EQ(pictures->forgotten, (std::vector<std::uint64_t>{4}));
    EXPECT_TRUE(streams->casts.empty());
}

TEST_F(StreamsFixture, AClosedWindowsCastsEndAsSourceGoneAndItsRecordsGo) {
    settled(1);
    settled(2);
    Cast desk;
    desk.shows.what = Shows::Desk{};
    streams->casts.insert_or_assign(StreamId{3}, std::move(desk));
    // Three kinds of record for "w", plus one for another window that must survive.
    streams->sizes["w"] = Size{64, 32};
    streams->shots["w"] = Shot{};
    streams->latest["w"] = Latest{};
    streams->shots["other"] = Shot{};

    // Only the casts of window "w" end, as SourceGone; desk cast 3 is left alone.
    streams->forget_window("w");
    std::vector<std::uint64_t> ended;
    for (const auto* end : sent_of<ToPipewire::End>()) {
        EXPECT_EQ(end->ended.kind, Kind::SourceGone);
        ended.push_back(end->id.value);
    }
    // Sorted so the check does not depend on the order of the ends.
    std::sort(ended.begin(), ended.end());
    EXPECT_EQ(ended, (std::vector<std::uint64_t>{1, 2}));
    EXPECT_FALSE(streams->sizes.contains("w") || streams->shots.contains("w") || streams->latest.contains("w"));
    EXPECT_TRUE(streams->shots.contains("other"));
    // The casts stay until the PipeWire thread says they ended.
    EXPECT_EQ(streams->casts.size(), 3u);
}

TEST_F(StreamsFixture, DeskCastsFollowTheScreens) {
    // Each screen is given as name, a number, x, y, width, height and scale; B sits right of A at
    // scale 2.
    streams->screens = {region::Screen{"A", 1, 0, 0, 100, 100, 1.0}, region::Screen{"B", 2, 100, 0, 100, 100, 2.0}};
    // A part covering all of B gives 200x200 at B's scale of 2, and the pictures are shown B's
    // number with that size.
    auto monitor = streams->desk(StreamId{1}, std::string("B"), BufferRect{100, 0, 100, 100});
    ASSERT_TRUE(monitor.ok());
    EXPECT_EQ(monitor.value().size, (Size{200, 200}));
    EXPECT_EQ(pictures->captured[1], (std::vector<captures::Wanted>{{2, 200, 200}}));
    // This region spans both screens, half on A and half on B.
    auto region = streams->desk(StreamId{2}, std::nullopt, BufferRect{50, 0, 100, 50});
    ASSERT_TRUE(region.ok());
    for (auto [id, shows] : {std::pair{1u, monitor.value()}, std::pair{2u, region.value()}}) {
        Cast cast;
        cast.shows.what = shows;
        streams->casts.insert_or_assign(StreamId{id}, std::move(cast));
    }

    // With B unplugged, the monitor cast ends as SourceGone and the region cast is laid out again
    // on A alone.
    streams->change_screens({region::Screen{"A", 1, 0, 0, 100, 100, 1.0}});
    const auto ends = sent_of<ToPipewire::End>();
    ASSERT_EQ(ends.size(), 1u);
    EXPECT_EQ(ends[0]->id, StreamId{1});
    EXPECT_EQ(ends[0]->ended.kind, Kind::SourceGone);
    const auto& relaid = std::get<Shows::Desk>(streams->casts.at(StreamId{2}).shows.what);
    // On A at scale 1 the region's size is 100x50, and the pictures are shown A's number at A's
    // 100x100.
    EXPECT_EQ(relaid.size, (Size{100, 50}));
    EXPECT_EQ(pictures->captured[2], (std::vector<captures::Wanted>{{1, 100, 100}}));

    sent.clear();
    streams->change_screens({region::Screen{"C", 3, 500, 500, 10, 10, 1.0}});
    // Cast 1 ends again: it stays until the PipeWire thread says it ended.
    const auto failed = sent_of<ToPipewire::End>();
    ASSERT_EQ(failed.size(), 2u);
    // The two ends may come in either order, so cast 2's end is picked by its id.
    const auto* second = failed[0]->id == StreamId{2} ? failed[0] : failed[1];
    EXPECT_EQ(second->id, StreamId{2});
    EXPECT_EQ(second->ended, (lifecycle::Ended{Kind::Failed, "the rectangle is on no monitor"}));

    pictures->refuse_show = "no engine is connected to capture the desktop";
    // This region lies on screen C, so the request reaches the pictures, and their refusal comes
    // back as the error.
    auto refused = streams->desk(StreamId{5}, std::nullopt, BufferRect{500, 500, 5, 5});
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error(), *pictures->refuse_show);
}

TEST(CastStreams, MonitorPartsAreClippedToTheMonitor) {
    // Monitor A's origin is (100, 50); parts are given relative to it and come back in desk
    // coordinates.
    const std::vector<region::Screen> screens = {region::Screen{"A", 1, 100, 50, 200, 100, 1.0}};
    struct Case {
        const char* name;
        std::optional<BufferRect> part;
        std::variant<BufferRect, std::string> expected;
    };
    // The third case spans x -10 to 40 and y 90 to 140. Cut to the monitor's 200x100, that is x 0
    // to 40 and y 90 to 100, so (100, 140, 40, 10) on the desk. A zero width and parts at the int
    // limits count as off the monitor.
    const Case cases[] = {
        {"A", std::nullopt, BufferRect{100, 50, 200, 100}},
        {"A", BufferRect{10, 10, 20, 20}, BufferRect{110, 60, 20, 20}},
        {"A", BufferRect{-10, 90, 50, 50}, BufferRect{100, 140, 40, 10}},
        {"A", BufferRect{200, 0, 10, 10}, std::string("the region is off monitor A")},
        {"A", BufferRect{0, 0, 0, 10}, std::string("the region is off monitor A")},
        {"A", BufferRect{2147483647, 0, 2147483647, 10}, std::string("the region is off monitor A")},
        {"A", BufferRect{-2147483647 - 1, 0, 2147483647, 10}, std::string("the region is off monitor A")},
        {"B", std::nullopt, std::string("monitor B is not plugged in")},
    };
    for (const Case& c : cases) {
        const auto part = shots::monitor_part(screens, c.name, c.part);
        if (const auto* rect = std::get_if<BufferRect>(&c.expected)) {
            ASSERT_TRUE(part.ok()) << part.error();
            EXPECT_EQ(part.value(), *rect);
        } else {
            ASSERT_FALSE(part.ok());
            EXPECT_EQ(part.error(), std::get<std::string>(c.expected));
        }
    }
}

TEST(CastStreams, CursorStateFollowsTheModeAndThePointer) {
    const std::optional<std::pair<double, double>> over = std::pair(3.5, -2.4);
    // Mode 0 gives {2, 0, 0} whether or not there is a pointer.
    EXPECT_EQ(cursor_state(0, over), (CursorState{2, 0, 0}));
    EXPECT_EQ(cursor_state(0, std::nullopt), (CursorState{2, 0, 0}));
    // Mode 1 with a pointer rounds each coordinate to the nearest whole number: 3.5 becomes 4 and
    // -2.4 becomes -2.
    EXPECT_EQ(cursor_state(1, over), (CursorState{3, 4, -2}));
    EXPECT_EQ(cursor_state(1, std::nullopt), (CursorState{2, 0, 0}));
    // Mode 2 gives 1 with a pointer and {0, 0, 0} without, where mode 1 without a pointer gives 2.
    EXPECT_EQ(cursor_state(2, over), (CursorState{1, 4, -2}));
    EXPECT_EQ(cursor_state(2, std::nullopt), (CursorState{0, 0, 0}));
    // A NaN coordinate becomes 0, and 1e20 is held at the largest int, 2147483647.
    EXPECT_EQ(cursor_state(2, std::pair(std::nan(""), 1e20)), (CursorState{1, 0, 2147483647}));
}

TEST_F(StreamsFixture, PointerMovesRepaintArrowBoxesWhereItWasAndWhereItIs) {
    settled(1, 1);  // a window cast with the cursor drawn
    settled(2, 0);  // no cursor: never touched
    Shot shot;
    shot.frame = BufferRect{0, 0, 64, 32};
    shot.scale = 2;
    // Window "w" is drawn at scale 2 into a 64x32 frame, so the pointer at (10, 5) in the window
    // lands at (20, 10).
    streams->shots["w"] = shot;
    Cast desk;
    desk.cursor_mode = 2;
    // A 100x50 desk rectangle at (1000, 0) is shown in a 200x100 picture, a scale of 2, so the
    // pointer at (1010, 5) also lands at (20, 10).
    desk.shows.what = Shows::Desk{{}, Size{200, 100}, std::nullopt, BufferRect{1000, 0, 100, 50}};
    streams->casts.insert_or_assign(StreamId{3}, std::move(desk));

    auto touched = streams->moved(PointerReport{"w", 10, 5}, std::pair(1010.0, 5.0));
    std::map<std::uint64_t, std::vector<BufferRect>> by_id;
    for (auto& [id, rects] : touched) by_id[id.value] = rects;
    const auto& arrow = streams->arrow;
    ASSERT_EQ(by_id.size(), 2u);
    // At (20, 10) in the window's frame, clipped to its 64x32.
    EXPECT_EQ(by_id[1], (std::vector<BufferRect>{{20 - arrow.hotspot_x, 10 - arrow.hotspot_y,
                                                  std::min(arrow.width, 44 + arrow.hotspot_x),
                                                  std::min(arrow.height, 22 + arrow.hotspot_y)}}));
    EXPECT_EQ(by_id[3], (std::vector<BufferRect>{{20 - arrow.hotspot_x, 10 - arrow.hotspot_y, arrow.width, arrow.height}}));

    // Leaving repaints only where it was.
    touched = streams->moved(std::nullopt, std::nullopt);
    // Casts 1 and 3 each get one rect, the box where the arrow was; cast 2, with cursor mode 0,
    // never appears.
    ASSERT_EQ(touched.size(), 2u);
    for (const auto& [id, rects] : touched) EXPECT_EQ(rects.size(), 1u);
    // With the pointer already gone, a second leave has nothing to repaint.
    EXPECT_TRUE(streams->moved(std::nullopt, std::nullopt).empty());
}

// Requests carried out against the same fake thread.
struct RequestsFixture : StreamsFixture {
    // The debug text of each event a cast request reports.
    std::vector<std::string> events;
    Events listen() {
        return [this](Event event) { events.push_back(event.debug()); };
    }
    // Two windows and one monitor; the second window has empty strings and no rectangle.
    std::vector<Candidate> candidates = {
        Candidate{"Editor", "org.editor", Source{Source::Window{"app-1"}}, BufferRect{0, 0, 10, 10}},
        Candidate{"", "", Source{Source::Window{"app-2"}}, std::nullopt},
        Candidate{"Some Monitor", "", Source{Source::Monitor{"A"}}, BufferRect{0, 0, 100, 100}},
    };
    void cast(std::uint64_t id, Source source, std::uint8_t mode = 1) {
        // Each call gets a fresh listener, and all of them write into events.
        carry_out(*streams, Request{Request::Cast{StreamId{id}, std::move(source), mode, listen()}}, candidates);
    }
};

TEST_F(RequestsFixture, CastsOfWhatIsNotThereEndAtOnceAndLeaveNoRecord) {
    streams->screens = {region::Screen{"A", 1, 0, 0, 100, 100, 1.0}};
    pictures->refuse_show = "no engine is connected to capture the desktop";
    // app-9 is not among the candidates and monitor B is not plugged in, so both casts end as
    // SourceGone.
    cast(1, Source{Source::Window{"app-9"}});
    cast(2, Source{Source::Monitor{"B"}});
    // Monitor A exists, so the show refusal is what ends this cast, as Failed.
    cast(3, Source{Source::Monitor{"A"}});
    cast(4, Source{Source::Region{BufferRect{500, 500, 10, 10}}});
    // The browser window fails to start with the same refusal.
    cast(5, Source{Source::BrowserWindow{"7"}});
    EXPECT_EQ(events, (std::vector<std::string>{
                          "Ended(SourceGone)", "Ended(SourceGone)",
                          "Ended(Failed(\"no engine is connected to capture the desktop\"))",
                          "Ended(Failed(\"the rectangle is on no monitor\"))",
                          "Ended(Failed(\"no engine is connected to capture the desktop\"))"}));
    // A failed cast leaves no record, sends nothing and never starts the thread.
    EXPECT_TRUE(streams->casts.empty());
    EXPECT_TRUE(sent.empty());
    EXPECT_EQ(started, 0);
}

TEST_F(RequestsFixture, ACastIsRecordedAndHandedToThePipewireThread) {
    streams->sizes["app-1"] = Size{300, 200};
    // app-2 has no known size, so its cast is offered at 1x1, with cursor mode 2 passed on.
    cast(1, Source{Source::Window{"app-2"}}, 2);
    cast(2, Source{Source::Window{"app-1"}});
    cast(2, Source{Source::BrowserWindow{"page"}});  // the same id again: the record is replaced
    EXPECT_TRUE(events.empty());
    const auto casts = sent_of<ToPipewire::Cast>();
    ASSERT_EQ(casts.size(), 3u);
    EXPECT_EQ(casts[0]->width, 1u);  // no frame yet
    EXPECT_EQ(casts[0]->height, 1u);
    EXPECT_EQ(casts[0]->cursor_mode, 2);
    // Both pixels are offered, Bgrx first, each with its second field empty.
    EXPECT_EQ(casts[0]->offered, (std::vector<negotiation::Offered>{{negotiation::Pixel::Bgrx, std::nullopt},
                                                                    {negotiation::Pixel::Bgra, std::nullopt}}));
    // The size recorded for app-1, 300x200, is used.
    EXPECT_EQ(casts[1]->width, 300u);
    ASSERT_EQ(streams->casts.size(), 2u);
    const Cast& replaced = streams->casts.at(StreamId{2});
    // 44 is 40 plus the length of "page", as the pictures hand out handles.
    EXPECT_EQ(std::get<Shows::BrowserWindow>(replaced.shows.what).handle, 44u);
    // Mode 1 with no pointer gives {2, 0, 0}, and no format is set until the thread negotiates
    // one.
    EXPECT_EQ(replaced.cursor, (CursorState{2, 0, 0}));
    EXPECT_EQ(replaced.format, std::nullopt);

    sent.clear();
    carry_out(*streams, Request{Request::Stop{StreamId{9}}}, candidates);
    EXPECT_TRUE(sent.empty());
    carry_out(*streams, Request{Request::Stop{StreamId{2}}}, candidates);
    const auto ends = sent_of<ToPipewire::End>();
    ASSERT_EQ(ends.size(), 1u);
    EXPECT_EQ(ends[0]->ended.kind, Kind::Stopped);
    EXPECT_TRUE(streams->casts.contains(StreamId{2}));  // until the thread says it ended
}

TEST_F(RequestsFixture, ShotsAskThePicturesForTheirPart) {
    auto reply = [](Result<shots::Desk, std::string>) {};
    // No screens are set yet, so the desk part is an error.
    carry_out(*streams, Request{Request::ShootDesk{1, reply}}, candidates);
    streams->screens = {region::Screen{"A", 1, 0, 0, 100, 100, 1.0}, region::Screen{"B", 2, -50, 100, 20, 20, 1.0}};
    carry_out(*streams, Request{Request::ShootDesk{2, reply}}, candidates);
    carry_out(*streams, Request{Request::ShootMonitor{"B", BufferRect{5, 5, 100, 100}, 3, reply}}, candidates);
    carry_out(*streams, Request{Request::ShootMonitor{"C", std::nullopt, 4, reply}}, candidates);
    ASSERT_EQ(pictures->shots_asked.size(), 4u);
    EXPECT_EQ(pictures->shots_asked[0].second.error(), "no monitor is plugged in");
    // The desk part is the box around both screens: x from -50 to 100 and y from 0 to 120.
    EXPECT_EQ(pictures->shots_asked[1].second.value(), (BufferRect{-50, 0, 150, 120}));
    // B's part (5, 5, 100, 100) is cut to B's 20x20, giving 15x15 at (-45, 105).
    EXPECT_EQ(pictures->shots_asked[2].second.value(), (BufferRect{-45, 105, 15, 15}));
    EXPECT_EQ(pictures->shots_asked[3].second.error(), "monitor C is not plugged in");
    EXPECT_EQ(pictures->shot_windows[1].size(), 3u);  // desk shots are labelled with every candidate
    // Monitor shots are given no candidates.
    EXPECT_TRUE(pictures->shot_windows[2].empty());
}

TEST_F(RequestsFixture, CandidatesAreAnsweredWhole) {
    // The reply lands in this slot, and closed shows the replier is done.
    auto slot = std::make_shared<detail::Slot<std::vector<Candidate>>>();
    carry_out(*streams, Request{Request::Candidates{Replier<std::vector<Candidate>>(slot)}}, candidates);
    ASSERT_TRUE(slot->closed);
    ASSERT_TRUE(slot->value.has_value());
    ASSERT_EQ(slot->value->size(), 3u);
    // The untitled candidate keeps its empty title.
    EXPECT_EQ((*slot->value)[1].title, "");
}

}  // namespace
}  // namespace velmora::compositor::casting

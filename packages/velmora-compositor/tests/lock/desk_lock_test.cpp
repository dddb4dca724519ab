/*
 * Tests the desk lock's unlock rules against a real PAM verifier built from the fixture's folder.
 * Desk wraps a Lock and gives it the test's own clock (`now`) and effects that only write down
 * what they were told. A check runs off the test's thread and its verdict lands in a VerdictQueue;
 * the test pops it and hands it to heard_the_verdict, as the event loop would. The tests cover the
 * growing wait between refusals, passphrases that are dropped, checks that cannot be verified, a
 * verifier replaced while a check runs, and a KeptLock that carries the lock and its failures
 * across restarts.
 */
#include "velmora/compositor/lock/lock.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <vector>

#include "lock/pam_folder.hpp"
#include "velmora/compositor/lock/pam.hpp"
#include "velmora/testing/eventually.hpp"

namespace velmora::compositor::lock {
namespace {

using namespace std::chrono_literals;
using protocol::UnlockRefusal;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

// Verdicts on their way from the checking thread to the test, which plays the event loop.
class VerdictQueue {
public:
    // Runs on the checking thread through the Lock's verdict callback; notify_all is called while
    // the mutex is held, so a waiting pop cannot miss the verdict.
    void push(Verdict verdict) {
        std::lock_guard hold(mutex_);
        verdicts_.push_back(std::move(verdict));
        arrived_.notify_all();
    }
    // Waits at most `patience` for a verdict and gives nothing on timeout; tests use a short
    // patience to show that no check was started.
    std::optional<Verdict> pop(std::chrono::milliseconds patience = velmora::testing::patience) {
        std::unique_lock hold(mutex_);
        if (!arrived_.wait_for(hold, patience, [this] { return !verdicts_.empty(); })) return std::nullopt;
        Verdict verdict = std::move(verdicts_.front());
        verdicts_.pop_front();
        return verdict;
    }

private:
    std::mutex mutex_;
    std::condition_variable arrived_;
    std::deque<Verdict> verdicts_;
};

// A lock on a clock of the test's own, with what it told the pages written down.
class Desk {
public:
    // The verdict callback captures its own copy of the queue's shared_ptr. This works because
    // queue_ is declared before lock_ and so is built first. The effects capture `this`, so
    // tell_whether_locked reads the lock's state at the moment it is told. The clock lambda
    // returns the member `now`, so a test that moves desk.now also moves the lock's clock.
    Desk(std::shared_ptr<const Verifier> verifier, std::optional<KeptLock> kept = std::nullopt)
        : lock_(std::move(verifier), [queue = queue_](Verdict verdict) { queue->push(std::move(verdict)); },
                Effects{.release_pressed_keys = [this] { ++keys_released; },
                        .tell_whether_locked = [this] { told_locked.push_back(lock_.the_desk_is_locked()); },
                        .tell_refused = [this](const Refused& refused) { refusals.push_back(refused.event()); }},
                [this] { return now; }, std::move(kept)) {}

    Lock& lock() { return lock_; }
    // Offers the passphrase and, when a check started, hands its verdict back as the loop would.
    void offer(std::string_view passphrase) {
        lock_.offered_the_passphrase(Passphrase(passphrase));
        // Only a passphrase that moved the lock into Checking has a verdict coming. A refusal such
        // as TooSoon, or a dropped offer, has already happened by now.
        if (lock_.seen()->read() != DeskLock::Checking) return;
        auto verdict = queue_->pop();
        // ASSERT_TRUE in a void function returns from offer, so a missing verdict is never
        // dereferenced.
        ASSERT_TRUE(verdict) << "no verdict";
        lock_.heard_the_verdict(std::move(*verdict));
    }
    std::vector<std::uint64_t> waits() const {
        std::vector<std::uint64_t> ms;
        for (const auto& refused : refusals) ms.push_back(refused.retry_in_ms);
        return ms;
    }

    // Starts well past the clock's zero; the tests move it forward by whole waits.
    Instant now = Instant() + 1000s;
    int keys_released = 0;
    std::vector<bool> told_locked;
    std::vector<protocol::system_event::UnlockRefused> refusals;
    // Public so that tests which call the Lock directly can pop the verdicts themselves.
    std::shared_ptr<VerdictQueue> queue_ = std::make_shared<VerdictQueue>();

private:
    Lock lock_;
};

class DeskLockTest : public ::testing::Test {
protected:
    // matrix() writes the PAM setup before any pam() call; one test removes the service file and
    // calls matrix() again to bring it back.
    DeskLockTest() { folder.matrix(); }
    // Throws on failure, so a broken PAM setup fails the test instead of handing over an empty
    // verifier.
    std::shared_ptr<const Verifier> pam() {
        auto made = pam::for_the_desk("velmora-test", folder.confdir());
        if (!made) throw std::runtime_error(made.error().message);
        return made.value();
    }
    testing::PamFolder folder;
    testing::TempFolder runtime;
};

// Traced: the first two wrong passphrases wait 0 and the third waits 5000 ms. Two seconds later
// the right one is refused as TooSoon with 3000 ms left, and the failure count stays 3. At five
// seconds it opens and the count resets. The later ten failures, each offered once its wait has
// passed, give 5000 doubled each time up to 160000; the next doubling, 320000, is capped at
// 300000.
TEST_F(DeskLockTest, RefusalsWaitLongerFromTheThirdOnAndTheRightPassphraseOpens) {
    Desk desk(pam());
    desk.lock().shut_the_desk("the shell asked for this desktop to be locked");
    // Shutting the desk releases the pressed keys once.
    EXPECT_EQ(desk.keys_released, 1);
    for (int i = 0; i < 3; ++i) desk.offer("wrong");
    EXPECT_THAT(desk.waits(), ElementsAre(0, 0, 5000));
    EXPECT_EQ(desk.refusals.back().failures, 3u);

    desk.now += 2s;
    desk.offer(testing::right_passphrase);
    ASSERT_EQ(desk.refusals.size(), 4u);
    EXPECT_EQ(desk.refusals.back(), (protocol::system_event::UnlockRefused{UnlockRefusal::TooSoon, 3, 3000}));
    EXPECT_TRUE(desk.lock().the_desk_is_locked());

    desk.now += 3s;
    desk.offer(testing::right_passphrase);
    EXPECT_FALSE(desk.lock().the_desk_is_locked());
    EXPECT_FALSE(desk.told_locked.back());
    EXPECT_EQ(desk.lock().failures(), 0u);

    // The next lock counts from nothing, and the wait doubles up to five minutes.
    desk.refusals.clear();
    desk.lock().shut_the_desk("logind asked for this desktop to be locked");
    for (int i = 0; i < 10; ++i) {
        desk.offer("wrong");
        desk.now += std::chrono::milliseconds(desk.refusals.back().retry_in_ms);
    }
    EXPECT_THAT(desk.waits(), ElementsAreArray({0, 0, 5000, 10000, 20000, 40000, 80000, 160000, 300000, 300000}));
    EXPECT_EQ(desk.refusals.back().failures, 10u);
}

// The first offer goes to an open desk, starts no check and brings no refusal. The right
// passphrase offered while the "wrong" check runs is dropped. A second shut_the_desk on a locked
// desk does not release the keys again.
TEST_F(DeskLockTest, PassphrasesOfferedToAnOpenDeskOrDuringACheckAreDroppedWithoutARefusal) {
    Desk desk(pam());
    desk.offer(testing::right_passphrase);
    desk.lock().shut_the_desk("the shell asked for this desktop to be locked");
    desk.lock().offered_the_passphrase(Passphrase("wrong"));
    desk.lock().offered_the_passphrase(Passphrase(testing::right_passphrase));
    desk.lock().shut_the_desk("logind asked for this desktop to be locked");
    EXPECT_EQ(desk.lock().seen()->read(), DeskLock::Checking);
    desk.lock().heard_the_verdict(*desk.queue_->pop());
    EXPECT_TRUE(desk.refusals.size() == 1 && desk.refusals[0].refusal == UnlockRefusal::WrongPassphrase);
    EXPECT_FALSE(desk.queue_->pop(100ms)) << "the second passphrase was never checked";
    EXPECT_EQ(desk.keys_released, 1) << "a locked desk is not locked again";
}

// With the service file removed, the checks are Unverifiable and still count as failures. This
// gives the same 0, 0, 5000 waits as three wrong passphrases.
TEST_F(DeskLockTest, AnUnverifiablePassphraseCountsLikeAWrongOne) {
    Desk desk(pam());
    std::filesystem::remove(folder.confdir() / "velmora-test");
    desk.lock().shut_the_desk("the shell asked for this desktop to be locked");
    desk.offer(testing::right_passphrase);
    desk.offer("wrong");
    folder.matrix();
    desk.offer("wrong");
    ASSERT_EQ(desk.refusals.size(), 3u);
    EXPECT_EQ(desk.refusals[0].refusal, UnlockRefusal::Unverifiable);
    EXPECT_EQ(desk.refusals[1].refusal, UnlockRefusal::Unverifiable);
    EXPECT_EQ(desk.refusals[2].refusal, UnlockRefusal::WrongPassphrase);
    EXPECT_THAT(desk.waits(), ElementsAre(0, 0, 5000));
}

// Holds every check until the test lets it answer.
class HeldVerifier : public Verifier {
public:
    // Blocks the checking thread until release() and then says the desk opens. This lets the test
    // show that a stale check cannot open the desk.
    Verdict opens_the_desk(std::string_view) const override {
        std::unique_lock hold(mutex_);
        go_.wait(hold, [this] { return released_; });
        return true;
    }
    void release() const {
        std::lock_guard hold(mutex_);
        released_ = true;
        go_.notify_all();
    }

private:
    mutable std::mutex mutex_;
    mutable std::condition_variable go_;
    // Mutable because opens_the_desk is const and still has to wait on them.
    mutable bool released_ = false;
};

// The rekey happens while the held check is still blocked. Its opening verdict then arrives as a
// WrongPassphrase refusal that counts no failure and asks no wait (0, 0).
TEST_F(DeskLockTest, ACheckUnderAReplacedVerifierCanNoLongerOpenTheDesk) {
    auto held = std::make_shared<HeldVerifier>();
    Desk desk(held);
    desk.lock().shut_the_desk("the shell asked for this desktop to be locked");
    desk.lock().offered_the_passphrase(Passphrase("anything"));
    desk.lock().rekey(pam());
    held->release();
    desk.lock().heard_the_verdict(*desk.queue_->pop());
    EXPECT_TRUE(desk.lock().the_desk_is_locked());
    ASSERT_EQ(desk.refusals.size(), 1u);
    EXPECT_EQ(desk.refusals[0], (protocol::system_event::UnlockRefused{UnlockRefusal::WrongPassphrase, 0, 0}));
    desk.offer(testing::right_passphrase);
    EXPECT_FALSE(desk.lock().the_desk_is_locked()) << "the new verifier opens it";
}

// The first desk locks with three failures, and its KeptLock file outlives it. The second desk
// starts locked and remembers the three failures. Its clock starts at the same instant, so the
// right passphrase is TooSoon with the full 5000 ms. Once opened and settled the file is gone, and
// a third desk starts open.
TEST_F(DeskLockTest, ACompositorStartedAgainAfterALockedOneStartsLockedWithItsRefusals) {
    const KeptLock kept(runtime.path() / "velmora-desk.locked");
    {
        Desk desk(pam(), kept);
        EXPECT_FALSE(desk.lock().the_desk_is_locked());
        desk.lock().shut_the_desk("the shell asked for this desktop to be locked");
        for (int i = 0; i < 3; ++i) desk.offer("wrong");
    }
    Desk again(pam(), kept);
    EXPECT_TRUE(again.lock().the_desk_is_locked());
    again.offer(testing::right_passphrase);
    ASSERT_EQ(again.refusals.size(), 1u);
    EXPECT_EQ(again.refusals[0], (protocol::system_event::UnlockRefused{UnlockRefusal::TooSoon, 3, 5000}));
    again.now += 5s;
    again.offer(testing::right_passphrase);
    EXPECT_FALSE(again.lock().the_desk_is_locked());
    again.lock().settle_the_note();
    EXPECT_FALSE(std::filesystem::exists(kept.file()));

    Desk third(pam(), kept);
    EXPECT_FALSE(third.lock().the_desk_is_locked());
}

// Twenty lock-then-open rounds leave no note once settled. A burst that ends in a lock leaves a
// note holding 0, because the last right passphrase cleared the failures.
TEST_F(DeskLockTest, TheNoteEndsAsTheLastChangeLeftTheDeskAfterABurst) {
    const KeptLock kept(runtime.path() / "velmora-desk.locked");
    Desk desk(pam(), kept);
    // Lock and open many times; the last step decides whether the note stands.
    for (int i = 0; i < 20; ++i) {
        desk.lock().shut_the_desk("the shell asked for this desktop to be locked");
        desk.offer(testing::right_passphrase);
    }
    desk.lock().settle_the_note();
    EXPECT_FALSE(std::filesystem::exists(kept.file()));

    for (int i = 0; i < 20; ++i) {
        desk.lock().shut_the_desk("the shell asked for this desktop to be locked");
        desk.offer(testing::right_passphrase);
    }
    desk.lock().shut_the_desk("the shell asked for this desktop to be locked");
    desk.lock().settle_the_note();
    EXPECT_EQ(kept.read(), std::optional<std::uint32_t>(0));
}

}  // namespace
}  // namespace velmora::compositor::lock

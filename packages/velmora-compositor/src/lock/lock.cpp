/*
 * Keeps the desk's lock. Its state is a shared open, locked or checking, together with the count
 * of refused passphrases and the instant before which another is refused unheard. A passphrase
 * offered to a locked desk moves it to checking and goes to a detached thread, which asks the
 * verifier and hands the verdict to the verdicts callback; heard_the_verdict then opens the desk,
 * or counts a refusal and starts its backoff wait. rekey swaps the verifier and marks a check in
 * flight as overtaken, so its yes no longer opens. With a KeptLock, a LockNote writes the failure
 * count to a file while locked and removes it on opening, and the constructor reads that file so a
 * restarted compositor comes up locked with its count.
 */
#include "velmora/compositor/lock/lock.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <fstream>
#include <utility>

#include "velmora/compositor/lock/lock_note.hpp"
#include "velmora/compositor/lock/unlock_backoff.hpp"
#include "velmora/invariant.hpp"
#include "velmora/log.hpp"
#include "velmora/regular_file.hpp"
#include "velmora/replace_file.hpp"
#include "velmora/sys_error.hpp"
#include "velmora/thread.hpp"

namespace velmora::compositor::lock {

namespace {

constexpr const char* target = "velmora_compositor::locking";

// Truncates to whole milliseconds and clamps a negative time to zero: 1.9 ms gives 1, minus 5 ms
// gives 0.
std::uint64_t whole_ms(std::chrono::nanoseconds time) {
    return static_cast<std::uint64_t>(
        std::max<std::int64_t>(0, std::chrono::duration_cast<std::chrono::milliseconds>(time).count()));
}

}  // namespace

Clock monotonic() {
    return [] { return std::chrono::steady_clock::now(); };
}

protocol::system_event::UnlockRefused Refused::event() const { return {refusal, failures, whole_ms(retry_in)}; }

// A count and a newline; anything longer is not the note.
constexpr std::size_t kept_lock_cap = 64;

std::optional<std::uint32_t> KeptLock::read() const {
    // Only a regular file counts: a FIFO left there must not hold the compositor's start.
    auto whole = read_regular_file(file_.string(), kept_lock_cap);
    if (!whole) return std::nullopt;
    // Only the first line counts; a file with no newline is read whole.
    const std::string text = whole->substr(0, whole->find('\n'));
    std::uint32_t failures = 0;
    // A file that says nothing readable still means the desk was locked.
    std::from_chars(text.data(), text.data() + text.size(), failures);
    return failures;
}

void KeptLock::keep(std::uint32_t failures) const {
    // Writes the count and a newline, readable and writable by its owner only; a failed write is
    // only logged and leaves the lock in memory as it is.
    if (auto kept = replace_file(file_.string(), std::to_string(failures) + "\n", {0600, false}); !kept) {
        log::error(target, "this desktop could not note that it is locked; a compositor started again would come up open",
                   {log::Field::text("file", file_.string()), log::Field::plain("why", kept.error().text())});
    }
}

void KeptLock::forget() const {
    // A note that is already gone counts as dropped.
    if (::unlink(file_.c_str()) != 0 && errno != ENOENT) {
        log::error(target, "this desktop could not drop its note that it is locked",
                   {log::Field::text("file", file_.string()), log::Field::plain("why", SysError(errno).text())});
    }
}

KeptLock kept_lock_beside(const std::filesystem::path& session) {
    // The note sits in the session path's directory, named desk.locked.
    return KeptLock(session.parent_path() / "desk.locked");
}

Lock::Lock(std::shared_ptr<const Verifier> verifier, Verdicts verdicts, Effects effects, Clock clock,
           std::optional<KeptLock> kept, std::shared_ptr<LockState> state)
    : state_(std::move(state)),
      verifier_(std::move(verifier)),
      verdicts_(std::make_shared<const Verdicts>(std::move(verdicts))),
      effects_(std::move(effects)),
      clock_(std::move(clock)) {
    if (kept) {
        // The store copies the KeptLock: a count writes the file, no count removes it.
        note_ = std::make_unique<LockNote>([kept = *kept](std::optional<std::uint32_t> locked) {
            if (locked) {
                kept.keep(*locked);
            } else {
                kept.forget();
            }
        });
    }
    // Without a note, or without a regular file to read, the desk keeps whatever state the shared
    // LockState already holds.
    const auto was_locked = kept ? kept->read() : std::nullopt;
    if (!was_locked) return;
    // The refusals before the restart still count, and their wait starts over now.
    failures_ = *was_locked;
    // The wait is the backoff for the restored count, measured from this start.
    refused_until_ = clock_() + unlock_backoff::wait(failures_);
    state_->set(DeskLock::Locked);
    log::warn(target, "this desktop was locked when its compositor went, so it starts locked",
              {log::Field::plain("failures", failures_)});
}

Lock::~Lock() = default;

void Lock::settle_the_note() {
    if (note_) note_->settle();
}

void Lock::shut_the_desk(std::string_view why) {
    // Only an open desk shuts; a locked or checking desk is left as it is and nothing below runs,
    // so a repeated lock request neither logs nor releases keys again.
    const bool shut = state_->with([](DeskLock& desk) {
        if (desk != DeskLock::Open) return false;
        desk = DeskLock::Locked;
        return true;
    });
    if (!shut) return;
    // The note is written outside the state's lock, with the current failure count.
    if (note_) note_->locked(failures_);
    log::debug(target, why);
    // Each effect is optional and skipped when unset.
    if (effects_.release_pressed_keys) effects_.release_pressed_keys();
    if (effects_.tell_whether_locked) effects_.tell_whether_locked();
}

void Lock::offered_the_passphrase(Passphrase passphrase) {
    enum class Outcome { NotLocked, AlreadyChecking, TooSoon, Started, NoThread };
    const Instant now = clock_();
    std::string no_thread;
    std::chrono::nanoseconds wait_left{0};
    // Every decision runs inside the state's lock, so the move to checking and the start of the
    // thread form one step that no other offer can interleave with; logging and telling come
    // after.
    const Outcome outcome = state_->with([&](DeskLock& desk) {
        // The remaining wait is worked out for every outcome, but only a locked desk uses it: with
        // the refusal wait ending 3 s from now, the offer is refused as too soon with 3 s left.
        if (refused_until_ && *refused_until_ > now) wait_left = *refused_until_ - now;
        switch (desk) {
            case DeskLock::Open: return Outcome::NotLocked;
            case DeskLock::Checking: return Outcome::AlreadyChecking;
            case DeskLock::Locked: break;
        }
        if (wait_left > std::chrono::nanoseconds{0}) return Outcome::TooSoon;
        desk = DeskLock::Checking;
        // A fresh check starts not overtaken; only a rekey during this check sets it.
        overtaken_ = false;
        auto started = Thread::spawn_detached(
            "lock verifier", [verifier = verifier_, verdicts = verdicts_, passphrase = std::move(passphrase)]() mutable {
                Verdict verdict = verifier->opens_the_desk(passphrase.text());
                // The passphrase is replaced as soon as the verifier is done with it.
                passphrase = Passphrase();
                (*verdicts)(std::move(verdict));
            });
        if (started) return Outcome::Started;
        no_thread = started.error().text();
        return Outcome::NoThread;
    });
    switch (outcome) {
        case Outcome::NotLocked:
            log::warn(target, "a chrome offered a passphrase to a desktop that is not locked");
            break;
        case Outcome::AlreadyChecking:
            log::warn(target, "a chrome offered a passphrase while another was being checked; this one was dropped unchecked");
            break;
        case Outcome::TooSoon:
            log::warn(target, "a passphrase offered during the wait after refused ones; it was not checked");
            told_refused(Refused{protocol::UnlockRefusal::TooSoon, failures_, wait_left});
            break;
        case Outcome::Started:
            log::debug(target, "checking a passphrase; the desk stays locked meanwhile");
            break;
        case Outcome::NoThread:
            // The desk is still checking here, as heard_the_verdict requires, and this refusal
            // counts as a failure.
            heard_the_verdict(CouldNotCheck{"no thread would start to check the passphrase: " + no_thread});
            break;
    }
}

void Lock::heard_the_verdict(Verdict verdict) {
    const Instant now = clock_();
    std::optional<Refused> refused;
    state_->with([&](DeskLock& desk) {
        check(desk == DeskLock::Checking, "a verdict arrives only for the one passphrase being checked");
        const bool* opens = std::get_if<bool>(&verdict);
        // A yes opens the desk only when no rekey happened during its check; opening clears the
        // count and the wait.
        if (opens != nullptr && *opens && !overtaken_) {
            desk = DeskLock::Open;
            refused_until_.reset();
            failures_ = 0;
            return;
        }
        desk = DeskLock::Locked;
        // An overtaken yes keeps the desk locked and is reported as a wrong passphrase, but it
        // adds no failure and reports only what is left of any earlier wait.
        if (opens != nullptr && *opens) {
            const auto left = refused_until_ && *refused_until_ > now ? *refused_until_ - now : std::chrono::nanoseconds{0};
            refused = Refused{protocol::UnlockRefusal::WrongPassphrase, failures_, left};
            return;
        }
        // A no and a check that failed both count: each adds one failure and restarts the wait
        // from now at the backoff for the new count.
        failures_ += 1;
        const auto wait = unlock_backoff::wait(failures_);
        refused_until_ = now + wait;
        refused = Refused{opens != nullptr ? protocol::UnlockRefusal::WrongPassphrase
                                           : protocol::UnlockRefusal::Unverifiable,
                          failures_, wait};
    });
    // Cleared outside the state's lock, once the verdict is applied.
    overtaken_ = false;
    if (!refused) {
        if (note_) note_->opened();
        log::debug(target, "the passphrase opened this desktop");
        if (effects_.tell_whether_locked) effects_.tell_whether_locked();
        return;
    }
    // The note is rewritten with the new count so that a restart keeps it.
    if (note_) note_->locked(failures_);
    if (const auto* error = std::get_if<CouldNotCheck>(&verdict)) {
        log::error(target, "this desktop could not check a passphrase, so it stays locked",
                   {log::Field::plain("why", error->message)});
    } else {
        log::warn(target, "a passphrase this desktop did not take; it stays locked",
                  {log::Field::plain("failures", refused->failures)});
    }
    told_refused(*refused);
}

void Lock::rekey(std::shared_ptr<const Verifier> verifier) {
    // Only a check in flight is marked; the verifier pointer itself is replaced after the state's
    // lock is let go.
    state_->with([this](DeskLock& desk) {
        if (desk == DeskLock::Checking) overtaken_ = true;
    });
    verifier_ = std::move(verifier);
}

void Lock::told_refused(const Refused& refused) {
    if (effects_.tell_refused) effects_.tell_refused(refused);
    if (effects_.tell_whether_locked) effects_.tell_whether_locked();
}

}  // namespace velmora::compositor::lock

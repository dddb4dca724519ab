#pragma once
// The desk lock: open, shut, or checking one passphrase on a thread of its own. Everything but
// the check and the writing of its note runs on the event loop; the check's verdict comes back
// through `verdicts`, which hands it to the loop, and the loop opens the desk or refuses with a
// wait that grows after the third refusal in a row.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "velmora/compositor/lock/desk_lock.hpp"
#include "velmora/compositor/lock/passphrase.hpp"
#include "velmora/protocol/system_reply.hpp"

namespace velmora::compositor::lock {

using Instant = std::chrono::steady_clock::time_point;
// The monotonic clock the lock and the idle clock read; tests give their own.
using Clock = std::function<Instant()>;
Clock monotonic();

// A check that could not be carried out; the text goes to the log only.
struct CouldNotCheck {
    std::string message;
    bool operator==(const CouldNotCheck&) const = default;
};
// True: the passphrase opens the desk; false: it does not.
using Verdict = std::variant<bool, CouldNotCheck>;

class Verifier {
public:
    virtual ~Verifier() = default;
    // Slow; called on the checking thread, one call at a time per check, from any thread.
    virtual Verdict opens_the_desk(std::string_view passphrase) const = 0;
};

// Carries a verdict from the checking thread into the event loop; callable from any thread.
using Verdicts = std::function<void(Verdict)>;

struct Refused {
    protocol::UnlockRefusal refusal = protocol::UnlockRefusal::WrongPassphrase;
    std::uint32_t failures = 0;
    std::chrono::nanoseconds retry_in{0};

    // As the pages get it.
    protocol::system_event::UnlockRefused event() const;
};

// What the lock does to the rest of the desktop, on the event loop.
struct Effects {
    std::function<void()> release_pressed_keys;
    // The pages and the portals learn the lock's state, read back from the lock.
    std::function<void()> tell_whether_locked;
    std::function<void(const Refused&)> tell_refused;
};

// A file in the runtime folder that stands while the desk is locked and holds the refusals in
// a row, so that a compositor started again after a crash comes back locked.
class KeptLock {
public:
    explicit KeptLock(std::filesystem::path file) : file_(std::move(file)) {}
    // The refusals kept when the desk was locked, or none when it was open.
    std::optional<std::uint32_t> read() const;
    // Failures are logged; the desk's state changes all the same.
    void keep(std::uint32_t failures) const;
    void forget() const;
    const std::filesystem::path& file() const { return file_; }

private:
    std::filesystem::path file_;
};
// The kept lock of the desktop whose session document is `session`: beside that document, so
// that it belongs to this desktop alone and not to every desktop of the user.
KeptLock kept_lock_beside(const std::filesystem::path& session);

class LockNote;

class Lock {
public:
    // Starts open, or shut when `kept` says the desk was locked when the compositor went. The
    // state may be one the hub reads already. `kept` is read here; later changes to it are
    // written on the note's own thread.
    Lock(std::shared_ptr<const Verifier> verifier, Verdicts verdicts, Effects effects, Clock clock,
         std::optional<KeptLock> kept, std::shared_ptr<LockState> state = std::make_shared<LockState>());
    Lock(const Lock&) = delete;
    Lock& operator=(const Lock&) = delete;
    ~Lock();

    // The state the hub reads from the chrome readers' threads.
    std::shared_ptr<LockState> seen() const { return state_; }
    bool the_desk_is_locked() const { return state_->read() != DeskLock::Open; }
    std::uint32_t failures() const { return failures_; }
    // Blocks until the kept note says what the lock last asked of it.
    void settle_the_note();

    // Locks an open desk; a shut or checking one stays as it is.
    void shut_the_desk(std::string_view why);
    // The shell's `unlock`: checked on a thread of its own when the desk is shut and its wait
    // is over; otherwise dropped unchecked.
    void offered_the_passphrase(Passphrase passphrase);
    // The verdict of the check that runs.
    void heard_the_verdict(Verdict verdict);
    // A new verifier; a check under the old one can still refuse, but no longer open the desk.
    void rekey(std::shared_ptr<const Verifier> verifier);

private:
    void told_refused(const Refused& refused);

    std::shared_ptr<LockState> state_;
    // Set while a check runs under a verifier that has since been replaced.
    bool overtaken_ = false;
    std::optional<Instant> refused_until_;
    std::uint32_t failures_ = 0;
    std::shared_ptr<const Verifier> verifier_;
    std::shared_ptr<const Verdicts> verdicts_;
    Effects effects_;
    Clock clock_;
    // Last, so that it is written out before the rest goes.
    std::unique_ptr<LockNote> note_;
};

}  // namespace velmora::compositor::lock

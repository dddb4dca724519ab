/*
 * Keeps a desktop up in rounds. A round starts an engine and waits for its broker socket, then
 * starts a compositor and waits for its session document. After that it restarts parts one at a
 * time as they exit, as restarts decides and under the Policy applied by keep_the_parts_up.
 * keep_a_desktop_up repeats rounds while they end with a message, and each round's parts are ended
 * before the next begins. Within a Round, `next_` carries a pending restart from one call of the
 * inner loop to the next, and `end_` records why the round ended.
 */
#include "velmora/launch/desktop_round.hpp"

#include <time.h>

#include <cerrno>

#include "velmora/launch/milestones.hpp"
#include "velmora/launch/path_names.hpp"
#include "velmora/launch/said.hpp"

namespace velmora::launch {
namespace {

using Clock = std::chrono::steady_clock;

// Polls the path about every 100 ms through reach. The Watch reports whether the path exists,
// whether a running part has exited, whether an interrupt arrived, and how long has passed since
// the start. When reach reports a stall, its text becomes the failure.
Result<Unit, std::string> wait_for(const Milestone& milestone, const std::string& path, Running& running) {
    const auto start = Clock::now();
    auto stalled = reach(milestone, Watch{
                                        [&] { return exists_here(path); },
                                        [&] { return running.exited(); },
                                        [] { return interrupted(); },
                                        [&] {
                                            timespec left{0, 100 * 1000000};
                                            // nanosleep writes the unslept time back into `left`,
                                            // so an interrupted sleep resumes for only the
                                            // remainder.
                                            while (::nanosleep(&left, &left) != 0 && errno == EINTR) {
                                            }
                                            return Clock::now() - start;
                                        },
                                    });
    if (stalled) return fail(stalled->text());
    return Unit{};
}

void report(const Next& next) { warn(next.text()); }

// One round's parts, restarted one at a time by the inner loop.
class Round {
public:
    Round(const DesktopFacts& facts, const Policy& policy) : facts_(facts), policy_(policy) {}

    // The round's message; none when the desktop ended cleanly.
    std::optional<std::string> run() {
        // A message from clearing the previous round's leftovers ends this round before anything
        // is started.
        if (auto left = clear_the_last_one(facts_.runtime)) return left;
        if (auto engine = start_an_engine(facts_, *running_); !engine) return engine.error();
        if (auto compositor = start_a_compositor(facts_, *running_, heard_); !compositor) return compositor.error();
        to_stdout("\nvelmora is up. Apps connect to the WAYLAND_DISPLAY the compositor names above.\nCtrl-C to stop.\n");
        const Outcome outcome = keep_the_parts_up(
            policy_, Loop{[this] { return restart_one_part(); }, [] { return interrupted(); }, wait_or_notice_a_stop,
                          report});
        switch (outcome.kind) {
        case Outcome::Kind::Ended:
            // The parts' loop reports Ended only after after() has stored an ending, so `end_`
            // must be set; its inner value is empty when the desktop ended cleanly.
            check(end_.has_value(), "the parts' loop ends on an exit it recorded");
            return *end_;
        case Outcome::Kind::Stopped:
            return std::string("a stop was asked for");
        case Outcome::Kind::GaveUp:
            break;
        }
        // For example, with a count of 3 and the compositor as the thing, the message reads "3
        // compositors in a row have failed in this desktop, so the desktop goes with them".
        return std::to_string(outcome.number) + " " + std::string(name_of(outcome.thing)) +
               "s in a row have failed in this desktop, so the desktop goes with them";
    }

    // Ends every part still running and joins the readers of what they said.
    void end_the_parts() { running_.reset(); }

    std::optional<std::string> said() const {
        // The compositor's output is read under the guard that the reader threads also use.
        return heard_->with([](const Heard& heard) { return heard.said(); });
    }

private:
    // A pending restart in `next_` is handled first: the part's leftovers are cleared and it is
    // started again. Only without one does the call block until some part exits. The Ran it
    // returns, with its duration and the part, is what the policy counts.
    std::optional<Ran> restart_one_part() {
        const auto start = Clock::now();
        if (auto next = std::exchange(next_, std::nullopt)) {
            check(*next != Started::Desktop, "`restarts` names a part, never the desktop");
            const bool engine = *next == Started::Engine;
            std::optional<std::string> failure =
                engine ? clear_the_last_engine(facts_.runtime) : clear_the_last_compositor(facts_.runtime);
            if (!failure) {
                auto began = engine ? start_an_engine(facts_, *running_) : start_a_compositor(facts_, *running_, heard_);
                if (!began) failure = began.error();
            }
            if (failure) {
                warn(*failure);
                // The other part ending while this one started is that part's failure, judged
                // by the policy; this one was started and stays under supervision.
                if (auto other = running_->exited(); other && other->name != name_of(*next))
                    return after(*other, start);
                // When a restart fails, the part is let go and queued again in `next_`, so the
                // next call of the loop retries it.
                running_->let_go_of(std::string(name_of(*next)));
                next_ = next;
                return Ran{Clock::now() - start, *next};
            }
        }
        // Blocks until one running part exits, then lets after() decide between a restart and the
        // end of the round.
        return after(running_->until_one_exits(), start);
    }

    // What follows a part's exit: the end of the round, or that part started again.
    std::optional<Ran> after(const Exit& exit, Clock::time_point start) {
        // When restarts gives nothing, the round ends: a clean exit leaves `end_` holding an empty
        // message, so run returns none and the desktop counts as ended, while an unclean exit's
        // text becomes the round's message.
        const auto again = restarts(exit, facts_.platform);
        if (!again) {
            if (exit.clean()) {
                warn(exit.text());
                end_ = std::optional<std::string>();
            } else {
                end_ = exit.text();
            }
            return std::nullopt;
        }
        warn(exit.text());
        // The exited part is dropped from Running before its restart is queued for the next call.
        running_->let_go_of(exit.name);
        next_ = *again;
        return Ran{Clock::now() - start, *again};
    }

    const DesktopFacts& facts_;
    const Policy& policy_;
    // Held by pointer so end_the_parts can destroy every running part, and join the readers of
    // their output, before the Round itself goes away.
    std::unique_ptr<Running> running_ = std::make_unique<Running>();
    // Shared with Running, which feeds it the compositor's output, and read back through said().
    SharedHeard heard_ = std::make_shared<Guarded<Heard>>(20);
    std::optional<Started> next_;
    // The outer optional records whether an ending was seen at all; the inner one whether it
    // carries a message.
    std::optional<std::optional<std::string>> end_;
};

}  // namespace

Result<Unit, std::string> start_an_engine(const DesktopFacts& facts, Running& running) {
    Spawn spawn = engine(facts.components.engine, served(facts.served), facts.platform, facts.runtime,
                         facts.lookup("VELMORA_ENGINE_ARGS"));
    // CPU compositing adds --disable-gpu after the engine's usual arguments.
    if (facts.cpu_composites) spawn.args.emplace_back("--disable-gpu");
    auto began = started("engine", spawn, Piped::Nothing);
    if (!began) return fail(began.error().message());
    running.add("engine", std::move(began->process));
    // The engine counts as up once its broker socket exists at the runtime path.
    return wait_for({"the engine's broker socket at " + shown(facts.runtime.broker),
                     "The engine is " + shown(spawn.program) +
                         " and its own output is above -- an engine that refused a flag, could not take the display, "
                         "or stopped before it got this far says so there."},
                    facts.runtime.broker, running);
}

Result<Unit, std::string> start_a_compositor(const DesktopFacts& facts, Running& running, const SharedHeard& heard) {
    auto helper_folder = parent(facts.open_url);
    auto prefix = helper_folder ? parent(*helper_folder) : std::nullopt;
    // The prefix is two folders above velmora-open-url: /opt/v/bin/velmora-open-url gives /opt/v,
    // and the compositor is handed /opt/v/share.
    if (!prefix) return fail(shown(facts.open_url) + " is in no installation of its own");
    Spawn spawn = compositor(facts.components.compositor, facts.components.engine, facts.open_url,
                             joined(*prefix, "share"), facts.runtime, facts.config,
                             facts.said && facts.said->user_manager(), facts.lookup);
    if (facts.cpu_composites) send_frames_in_memory(spawn);
    if (auto began = running.start_overheard("compositor", spawn, heard); !began) return fail(began.error().message());
    auto reached = wait_for({"the compositor's session document at " + shown(facts.runtime.session),
                             "The compositor writes it once every socket is bound and its window is open, so anything "
                             "it could not do comes first in its own output above."},
                            facts.runtime.session, running);
    // On a stall the session helper is not told anything.
    if (!reached) return reached;
    // The session helper is told the session document and control socket only when it is the
    // session.
    if (facts.said && facts.said->is_the_session()) facts.said->tell(facts.runtime.session, facts.runtime.control_socket);
    return Unit{};
}

Outcome keep_a_desktop_up(const DesktopFacts& facts, const Policy& policy, std::optional<std::string>& last_words) {
    return keep_the_parts_up(policy, Loop{[&]() -> std::optional<Ran> {
                                              const auto start = Clock::now();
                                              std::optional<std::string> message;
                                              // Each pass of the outer loop builds a fresh Round,
                                              // so no process, output or pending restart carries
                                              // over from the previous one.
                                              Round round(facts, policy);
                                              message = round.run();
                                              // The parts are ended before the output is read
                                              // back, and `last_words` is overwritten each round,
                                              // so it holds the most recent round's compositor
                                              // output.
                                              round.end_the_parts();
                                              if (message) warn(*message);
                                              last_words = round.said();
                                              // A round without a message means the desktop ended,
                                              // which stops the outer loop; a round with one
                                              // counts as a failed run of the whole desktop.
                                              if (!message) return std::nullopt;
                                              return Ran{Clock::now() - start, Started::Desktop};
                                          },
                                          [] { return interrupted(); }, wait_or_notice_a_stop, report});
}

}  // namespace velmora::launch

#include "velmora/launch/first_build.hpp"

#include <unistd.h>

#include <filesystem>

#include "velmora/launch/components.hpp"
#include "velmora/launch/environment.hpp"
#include "velmora/launch/said.hpp"
#include "velmora/launch/serving.hpp"
#include "velmora/launch/shell_build.hpp"
#include "velmora/launch/splash.hpp"
#include "velmora/text.hpp"
#include "velmora/thread.hpp"

namespace velmora::launch {
namespace {

Progress progress_of(const Step& step) {
    switch (step.kind) {
    case Step::Kind::Resolving:
        return {Progress::State::Resolving};
    case Step::Kind::Installing:
        return {Progress::State::Installing, step.packages};
    case Step::Kind::Bundling:
        break;
    }
    return {Progress::State::Bundling};
}

// The text without Unicode white space at its end.
std::string_view trimmed_end(std::string_view text) {
    const std::string_view inner = text::trimmed(text);
    if (inner.empty()) return {};
    return text.substr(0, static_cast<std::size_t>(inner.data() + inner.size() - text.data()));
}

void stay_on_the_splash(BuildAnswer& answer, const std::string& splash, const std::string& reason) {
    answer.while_wanted([&] {
        warn("the desk stays on the splash: " + reason);
        Progress failed{Progress::State::Failed};
        failed.supervisor = static_cast<std::uint32_t>(::getpid());
        failed.why = std::string(trimmed_end(reason));
        if (auto told = tell(splash, failed); !told) warn("the splash cannot say so: " + told.error().text());
    });
}

}  // namespace

void BuildAnswer::send(BuildMessage message) {
    {
        std::lock_guard hold(lock_);
        if (!message_) message_ = std::move(message);
    }
    arrived_.notify_all();
}

void BuildAnswer::sender_gone() {
    {
        std::lock_guard hold(lock_);
        gone_ = true;
    }
    arrived_.notify_all();
}

std::optional<BuildMessage> BuildAnswer::receive_until(std::chrono::steady_clock::time_point deadline) {
    std::unique_lock hold(lock_);
    arrived_.wait_until(hold, deadline, [&] { return message_ || gone_ || withdrawn_; });
    if (withdrawn_) return std::nullopt;
    return message_;
}

std::optional<BuildMessage> BuildAnswer::receive() {
    std::unique_lock hold(lock_);
    arrived_.wait(hold, [&] { return message_ || gone_ || withdrawn_; });
    if (withdrawn_) return std::nullopt;
    return message_;
}

void BuildAnswer::withdraw() {
    {
        std::lock_guard hold(lock_);
        withdrawn_ = true;
    }
    arrived_.notify_all();
}

bool BuildAnswer::while_wanted(const std::function<void()>& write) {
    // Held across the write, so that a withdrawal never lands in the middle of one.
    std::lock_guard hold(lock_);
    if (withdrawn_) return false;
    write();
    return true;
}

FirstBuild first_build(const std::string& launcher, std::vector<std::string> arguments, const std::string& splash) {
    std::error_code made;
    std::filesystem::create_directories(splash, made);
    std::optional<SysError> unmade;
    if (made) unmade = SysError(made.value());
    else if (auto told = tell(splash, {Progress::State::Starting}); !told) unmade = told.error();
    if (unmade) return {FirstBuild::Kind::Failed, {}, {}, "cannot make the splash at " + shown(splash) + ": " + unmade->text()};

    auto answer = std::make_shared<BuildAnswer>();
    auto thread = Thread::spawn_detached("velmora-first-build", [launcher, arguments = std::move(arguments), splash, answer] {
        struct Gone {
            BuildAnswer& answer;
            ~Gone() { answer.sender_gone(); }
        } gone{*answer};
        auto result = built(launcher, arguments, [&](const Step& step) {
            answer->while_wanted([&] {
                if (auto told = tell(splash, progress_of(step)); !told) warn("the splash missed a step: " + told.error().text());
            });
        });
        if (!result) answer->send(std::move(result).error());
        else if (result->kind == BuildHeard::Kind::Built) answer->send(result->shell);
        else answer->send("the shell builder answered a build with " + result->debug());
    });
    check(thread.ok(), "failed to spawn thread");

    auto message = answer->receive_until(std::chrono::steady_clock::now() + std::chrono::milliseconds(500));
    if (message) {
        if (auto* shell = std::get_if<Shell>(&*message)) return {FirstBuild::Kind::Built, *shell};
        return {FirstBuild::Kind::Failed, {}, {}, std::get<std::string>(*message)};
    }
    // A desk that never starts on the splash wants no more of the build's progress there.
    auto page = our_shell(launcher, "splash", process_lookup(), exists_here);
    if (!page) {
        answer->withdraw();
        return {FirstBuild::Kind::Failed, {}, {}, page.error().message()};
    }
    if (auto copied = copy_tree(*page, splash); !copied) {
        answer->withdraw();
        return {FirstBuild::Kind::Failed, {}, {}, "cannot lay out the splash: " + copied.error().text()};
    }
    to_stdout("the shell is still building, so the desk starts on the splash\n");
    return {FirstBuild::Kind::StillBuilding, Shell{splash, "shell.js"}, answer};
}

void replacing_the_splash(std::shared_ptr<BuildAnswer> answer, std::string splash,
                          std::shared_ptr<control::ShellServing> served) {
    auto thread = Thread::spawn_detached("velmora-splash", [answer, splash, served] {
        auto message = answer->receive();
        if (!message) return stay_on_the_splash(*answer, splash, "the shell builder's thread ended without an answer");
        if (auto* why = std::get_if<std::string>(&*message)) return stay_on_the_splash(*answer, splash, *why);
        const Shell shell = std::get<Shell>(*message);
        const std::string ended = joined(splash, "ended");
        Progress built{Progress::State::Built};
        built.ended = ended;
        const bool wanted = answer->while_wanted([&] {
            if (auto told = tell(splash, built); !told) warn("the splash missed its ending: " + told.error().text());
        });
        if (!wanted) return;
        if (!the_page_ends(ended, std::chrono::seconds(30))) warn("the splash did not end, so the shell loads over it");
        auto loaded =
            control::load_the_shell(*served, shell, while_the_engine_starts(std::chrono::steady_clock::now()));
        if (!loaded) return stay_on_the_splash(*answer, splash, loaded.error().message());
        to_stdout("the splash gave way to " + shown(shell.file()) + "\n");
    });
    check(thread.ok(), "failed to spawn thread");
}

}  // namespace velmora::launch

#include "velmora/launch/shell_build.hpp"

#include <unistd.h>

#include <cerrno>

#include "velmora/launch/components.hpp"
#include "velmora/launch/said.hpp"
#include "velmora/launch/supervise.hpp"
#include "velmora/utf8.hpp"

namespace velmora::launch {
namespace {

constexpr std::string_view erase_line = "\r\x1b[K";

}  // namespace

std::optional<std::string> shells_cache(const Lookup& lookup) {
    // An empty or relative XDG_CACHE_HOME counts as unset: a relative one would put the
    // cache wherever the launcher happened to be started.
    if (auto cache = lookup("XDG_CACHE_HOME"); cache && cache->starts_with('/')) return joined(*cache, "velmora/shells");
    if (auto home = lookup("HOME"); home && home->starts_with('/')) return joined(*home, ".cache/velmora/shells");
    return std::nullopt;
}

Result<BuildHeard, std::string> built(const std::string& launcher, const std::vector<std::string>& arguments,
                                      const std::function<void(const Step&)>& on_step) {
    const Lookup lookup = process_lookup();
    auto program = builder(launcher, lookup, exists_here);
    if (!program) return fail(program.error().message());
    auto cache = shells_cache(lookup);
    if (!cache) return fail(std::string("nowhere to keep built shells -- neither XDG_CACHE_HOME nor HOME is set"));
    Spawn spawn{*program, arguments, {}};
    spawn.args.insert(spawn.args.end(), {"--cache", *cache});
    auto began = started("shell builder", spawn, Piped::Stdout);
    if (!began) return fail("cannot start the shell builder " + shown(*program) + ": " + began.error().error.text());
    if (!began->pipe.valid()) return fail(std::string("the shell builder has no stdout"));
    const bool terminal = ::isatty(STDERR_FILENO) == 1;

    std::optional<BuildHeard> outcome;
    std::size_t logged = 0;
    std::string log;  // one text, not a line each: a builder of empty lines costs its bytes only
    auto take = [&](std::string line) {
        if (line.ends_with('\r')) line.pop_back();
        BuildHeard answer = heard(line);
        switch (answer.kind) {
        case BuildHeard::Kind::Step:
            if (terminal) to_stderr(std::string(erase_line) + bar(answer.step));
            else warn(bar(answer.step));
            if (on_step) on_step(answer.step);
            break;
        case BuildHeard::Kind::Log:
            if (logged++) log += '\n';
            log += answer.text;
            break;
        default:
            outcome = std::move(answer);
        }
    };
    std::string pending;
    std::size_t scanned = 0;  // bytes of `pending` known to hold no line feed
    std::size_t said = 0;
    char buffer[8192];
    for (;;) {
        const ssize_t n = ::read(began->pipe.get(), buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        std::optional<std::string> broken;
        if (n < 0) broken = SysError::last().text();
        if (n > 0) {
            said += static_cast<std::size_t>(n);
            pending.append(buffer, static_cast<std::size_t>(n));
            if (said > largest_builder_output) broken = builder_said_too_much;
        }
        for (std::size_t newline; !broken && (newline = pending.find('\n', scanned)) != std::string::npos;) {
            std::string line = pending.substr(0, newline);
            pending.erase(0, newline + 1);
            scanned = 0;
            if (!utf8::valid(line)) broken = "stream did not contain valid UTF-8";
            else take(std::move(line));
        }
        scanned = pending.size();
        if (!broken && pending.size() > largest_builder_line) broken = builder_line_too_long;
        if (!broken && n == 0 && !pending.empty()) {
            if (!utf8::valid(pending)) broken = "stream did not contain valid UTF-8";
            else take(std::exchange(pending, {}));
        }
        if (broken) {
            // A builder nobody reads any more is stopped and reaped, not left behind.
            end_the_group(began->process);
            return fail("cannot read the shell builder: " + *broken);
        }
        if (n == 0) break;
    }
    if (terminal) to_stderr(erase_line);
    began->pipe = OwnedFd();
    const auto status = began->process.wait();
    if (!status) return fail("cannot wait for the shell builder: " + status.error().text());
    if (outcome && outcome->kind == BuildHeard::Kind::Failed)
        return fail("the shell did not build: " + outcome->text + "\n" + log);
    const std::string how = how_it_ended(*status);
    if (!outcome || how != "exit status: 0")
        return fail("the shell builder stopped (" + how + ") without saying it built anything\n" + log);
    return std::move(*outcome);
}

Result<std::string, std::string> evaluated_json(const std::string& launcher, const std::string& module) {
    auto answer = built(launcher, {"--evaluate", module}, {});
    if (!answer) return fail(std::move(answer).error());
    if (answer->kind != BuildHeard::Kind::Evaluated)
        return fail("the shell builder answered an evaluation with " + answer->debug());
    return std::move(answer->text);
}

}  // namespace velmora::launch

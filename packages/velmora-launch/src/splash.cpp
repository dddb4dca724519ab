/*
 * Reports build progress and copies shell files. progress_text renders a Progress as a JSON object
 * holding its state name plus fields for some states, and tell writes it to progress.json in a
 * folder through replace_file. copy_file copies one file's bytes with its permission bits, and
 * copy_tree repeats that through a folder. the_page_ends polls for a path to appear within a time
 * limit.
 */
#include "velmora/launch/splash.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <thread>

#include "velmora/json/io.hpp"
#include "velmora/json/value.hpp"
#include "velmora/launch/environment.hpp"
#include "velmora/owned_fd.hpp"
#include "velmora/regular_file.hpp"
#include "velmora/replace_file.hpp"
#include "velmora/utf8.hpp"

namespace velmora::launch {
namespace {

std::string_view state_name(Progress::State state) {
    switch (state) {
    case Progress::State::Starting: return "starting";
    case Progress::State::Resolving: return "resolving";
    case Progress::State::Installing: return "installing";
    case Progress::State::Bundling: return "bundling";
    case Progress::State::Built: return "built";
    // Failed breaks out so the return below covers it, and so would any value outside the enum.
    case Progress::State::Failed: break;
    }
    return "failed";
}

}  // namespace

Result<std::string, SysError> progress_text(const Progress& progress) {
    // For example, Installing with packages {"a", "b"} gives state "installing" and a packages
    // array of both names.
    json::Object document{{"state", std::string(state_name(progress.state))}};
    switch (progress.state) {
    case Progress::State::Installing: {
        json::Array packages;
        for (const auto& name : progress.packages) packages.emplace_back(name);
        document.emplace_back("packages", std::move(packages));
        break;
    }
    case Progress::State::Built:
        // ended must be valid UTF-8 or the text fails with EINVAL. why is sanitized instead, so a
        // failure reason never stops the report.
        if (!utf8::valid(progress.ended)) return fail(SysError(EINVAL));
        document.emplace_back("ended", progress.ended);
        break;
    case Progress::State::Failed:
        document.emplace_back("supervisor", std::uint64_t(progress.supervisor));
        document.emplace_back("why", utf8::sanitized(progress.why));
        break;
    default:
        break;
    }
    return json::to_string(json::Value(std::move(document)));
}

Result<Unit, SysError> tell(const std::string& folder, const Progress& progress) {
    auto text = progress_text(progress);
    if (!text) return fail(text.error());
    const std::string document = joined(folder, "progress.json");
    return replace_file(document, *text);
}

Result<Unit, SysError> copy_file(const std::string& from, const std::string& to) {
    auto in = open_regular_file(from);
    if (!in) return fail(in.error());
    struct stat status;
    if (::fstat(in->get(), &status) != 0) return fail(SysError::last());
    // All permission bits, including setuid, setgid and sticky, are kept from the source.
    const mode_t mode = status.st_mode & 07777;
    return replace_file_with(
        to,
        [&in](int out) -> Result<Unit, SysError> {
            char buffer[65536];
            for (;;) {
                const ssize_t n = ::read(in->get(), buffer, sizeof buffer);
                // A read interrupted by a signal is retried; any other read error ends the copy
                // with that error.
                if (n < 0 && errno == EINTR) continue;
                if (n < 0) return fail(SysError::last());
                if (n == 0) return Unit{};
                if (auto put = write_all(out, std::string_view(buffer, static_cast<std::size_t>(n))); !put) return put;
            }
        },
        // The source's bits whole, whatever the umask takes off a new file.
        {.created = mode, .exact = true});
}

Result<Unit, SysError> copy_tree(const std::string& from, const std::string& to) {
    std::error_code made;
    // Missing parent folders are made too, and a folder that already exists is not an error.
    std::filesystem::create_directories(to, made);
    if (made) return fail(SysError(made.value()));
    auto names = listing(from);
    if (!names) return fail(names.error());
    for (const auto& name : *names) {
        const std::string source = joined(from, name), target = joined(to, name);
        struct stat status;
        // stat follows symbolic links, so a link to a folder is copied as a folder tree and a link
        // to a file as that file's bytes.
        if (::stat(source.c_str(), &status) != 0) return fail(SysError::last());
        auto copied = S_ISDIR(status.st_mode) ? copy_tree(source, target) : copy_file(source, target);
        if (!copied) return copied;
    }
    return Unit{};
}

// Checks every 50 ms until the path exists or `limit` has passed. The last check after the loop
// means a file appearing at the deadline still counts, and a zero limit checks just once.
bool the_page_ends(const std::string& path, std::chrono::milliseconds limit) {
    const auto start = std::chrono::steady_clock::now();
    while (!exists_here(path) && std::chrono::steady_clock::now() - start < limit)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    return exists_here(path);
}

}  // namespace velmora::launch

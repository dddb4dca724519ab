// The home file index on a generated home, each figure beside its peer's:
//   bench_file_index [entries] [folder to generate in]
// entries defaults to 100000; the full figure is 1000030 entries in 61000 folders. Prints:
// build time with watches (find, fdfind, updatedb.plocate), watch set-up (inotifywait -r), RSS
// per entry (the path list, plocate's database), search p50/p99 (grep -c -i -F over the list),
// and a burst of 10,000 creations (time until the last is found, CPU per notice).
#include <fcntl.h>
#include <pthread.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "bench_support.hpp"
#include "velmora/thread.hpp"
#include "velmora/compositor/file_indexing/file_indexing.hpp"
#include "velmora/host/file_index/file_index.hpp"
#include "velmora/host/file_index/home_walk.hpp"

namespace {

using namespace velmora;
using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// generate picks from these with random() % 20 and random() % 8, so those counts must follow the
// arrays' sizes; the names mix case and carry non-ASCII letters for the searches later.
const char* const words[] = {"report", "Invoice", "holiday", "Photo", "draft", "notes", "budget", "Thesis",
                             "song", "Mix", "backup", "scan", "letter", "Plan", "diagram", "ärger", "résumé",
                             "video", "slides", "data"};
const char* const extensions[] = {".pdf", ".txt", ".jpg", ".png", ".mp3", ".odt", ".csv", ".md"};

// A home of `entries` visible entries (folders included) in about entries × 61000 / 1000030
// folders, three levels deep, with a hidden .cache tree beside them that the walk must prune.
void generate(const std::filesystem::path& home, std::size_t entries) {
    // The full figure's folder share, at least one: 100000 entries give 100000 × 61000 / 1000030 =
    // 6099 folders.
    const std::size_t folders = std::max<std::size_t>(1, entries * 61000 / 1000030);
    std::mt19937 random(42);
    std::vector<std::filesystem::path> made;
    made.reserve(folders);
    std::size_t count = 0;
    // Each folder counts as an entry, so a small count can stop here before every folder is made.
    for (std::size_t i = 0; i < folders && count < entries; ++i, ++count) {
        std::filesystem::path parent = home;
        // The first 21 folders go straight under home; later ones go under a random earlier
        // folder.
        if (made.size() > 20) parent = made[random() % made.size()];
        // A parent whose path runs more than 60 characters past home is swapped for home, which
        // bounds the depth.
        if (parent.string().size() - home.string().size() > 60) parent = home;
        auto folder = parent / (std::string(words[random() % 20]) + "-" + std::to_string(i));
        std::filesystem::create_directory(folder);
        made.push_back(folder);
    }
    // Files fill the remaining count, dealt to the folders in turn by i % made.size() and named
    // word, space, number and extension, such as "scan 12.pdf". With entries of 0 neither loop
    // runs, so the empty made is never indexed.
    for (std::size_t i = 0; count < entries; ++i, ++count) {
        const auto& folder = made[i % made.size()];
        const auto name = std::string(words[random() % 20]) + " " + std::to_string(i) + extensions[random() % 8];
        // An open that fails still counts, so the tree can hold fewer files than asked.
        const int fd = ::open((folder / name).c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
        if (fd >= 0) ::close(fd);
    }
    // max(10, entries / 100) hidden folders are split over .cache/0 to .cache/9, which is 1000 for
    // 100000 entries; they are not in the count.
    for (std::size_t i = 0; i < std::max<std::size_t>(10, entries / 100); ++i) {
        std::filesystem::create_directories(home / ".cache" / std::to_string(i % 10) / std::to_string(i));
    }
}

// Runs the command with its standard output going to `output` (or nowhere); its wall time.
double timed(std::vector<std::string> argv, const std::string& output = "/dev/null") {
    // Standard error is always discarded. The time runs from before the spawn to the reap, and
    // stays -1 when the program cannot be started.
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    const auto start = Clock::now();
    pid_t pid = -1;
    double took = -1;
    if (::posix_spawnp(&pid, argv[0].c_str(), &actions, nullptr, bench::pointers(argv).data(), environ) == 0) {
        int status = 0;
        ::waitpid(pid, &status, 0);
        took = seconds_since(start);
    }
    posix_spawn_file_actions_destroy(&actions);
    return took;
}

// inotifywait -r: the time until it says its watches are established.
double inotifywait_setup(const std::string& home) {
    // inotifywait prints its "Watches established" notice on standard error, so that goes into the
    // pipe while standard output is discarded.
    int pipe_ends[2];
    if (::pipe(pipe_ends) != 0) return -1;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipe_ends[1], STDERR_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    std::vector<std::string> argv{"inotifywait", "-r", "-m", home};
    const auto start = Clock::now();
    pid_t pid = -1;
    double took = -1;
    if (::posix_spawnp(&pid, argv[0].c_str(), &actions, nullptr, bench::pointers(argv).data(), environ) == 0) {
        ::close(pipe_ends[1]);
        // The parent's write end is closed just above, so read returns 0 if the child exits
        // without the notice.
        std::string said;
        char chunk[256];
        ssize_t got = 0;
        // Reading stops at the chunk that completes the word, or at end of file or an error; only
        // the first case yields a time.
        while (said.find("established") == std::string::npos && (got = ::read(pipe_ends[0], chunk, sizeof chunk)) > 0) {
            said.append(chunk, static_cast<std::size_t>(got));
        }
        // Because of -m it would run on, so it is terminated and reaped once measured.
        if (said.find("established") != std::string::npos) took = seconds_since(start);
        ::kill(pid, SIGTERM);
        ::waitpid(pid, nullptr, 0);
    }
    ::close(pipe_ends[0]);
    posix_spawn_file_actions_destroy(&actions);
    return took;
}

// VmRSS is in kB; stol skips the spaces before the number and stops at the unit. A missing line
// gives 0.
long rss_kib() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.starts_with("VmRSS:")) return std::stol(line.substr(6));
    }
    return 0;
}

double cpu_seconds(clockid_t clock) {
    timespec now{};
    ::clock_gettime(clock, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

// The snapshots the thread offers, kept for the bench to wait on.
struct Offers {
    std::mutex lock;
    std::condition_variable changed;
    // latest is replaced under the lock by the index thread's callback, which then wakes every
    // waiter.
    std::shared_ptr<const compositor::Offered> latest;

    // The predicate is checked under the lock against the newest snapshot only, so wait_for
    // returns the first one that passes and blocks forever if none does.
    template <class Pred>
    std::shared_ptr<const compositor::Offered> wait_for(Pred pred) {
        std::unique_lock hold(lock);
        changed.wait(hold, [&] { return latest && pred(*latest); });
        return latest;
    }
};

}  // namespace

int main(int argc, char** argv) {
    return velmora::main_guarded("bench_file_index", [&] {
        const std::size_t entries = argc > 1 ? std::stoul(argv[1]) : 100000;
        bench::TempFolder scratch;
        // The second argument picks where to generate, the scratch folder otherwise; the first
        // gives the entry count.
        const std::filesystem::path root = argc > 2 ? std::filesystem::path(argv[2]) : std::filesystem::path(scratch.path());
        // paths.txt and plocate.db are written beside home, not inside it, so no walk meets them.
        const std::string home = (root / "home").string();
        std::filesystem::create_directories(home);
        std::printf("generating a home of %zu entries in %s\n", entries, home.c_str());
        auto start = Clock::now();
        generate(home, entries);
        // The limit is printed because the watched walks take a watch for every folder.
        std::printf("generated in %.1f s; fs.inotify.max_user_watches is %s", seconds_since(start),
                    [] {
                        std::ifstream limit("/proc/sys/fs/inotify/max_user_watches");
                        std::string value;
                        std::getline(limit, value);
                        return value + "\n";
                    }().c_str());
        std::fflush(stdout);

        const std::string list = (root / "paths.txt").string();
        // Hidden entries, .cache included, are pruned; the printed paths go to paths.txt, which
        // the grep runs and the size figures read later.
        const double find_time = timed({"find", home, "-name", ".*", "-prune", "-o", "-print"}, list);
        const double fd_time = timed({"fdfind", "--no-ignore", "-j1", ".", home});
        // -l no drops the visibility check; the database goes to plocate.db beside home.
        const double plocate_time = timed({"updatedb.plocate", "-l", "no", "-U", home, "-o", (root / "plocate.db").string()});

        // Walking alone, then walking with a watch on every folder.
        const config::Omit omit;
        start = Clock::now();
        host::RealDirectory real;
        auto plain = host::Walk::create(real, home, omit);
        std::size_t walked = 0;
        while (plain->next()) ++walked;
        const double plain_walk = seconds_since(start);
        double watched_walk = 0;
        {
            auto notifier = compositor::FileNotifier::create([](const compositor::Noticed&) {});
            // Each folder the walk reaches is watched for name changes, so this walk's time over
            // the plain one is the watch set-up printed later.
            host::HomeWatcher watcher([&notifier](const std::string& folder) {
                return notifier->watch(folder, compositor::FileNotifier::Interest::Names);
            });
            start = Clock::now();
            auto walk = host::Walk::create(watcher, home, omit);
            while (walk->next()) {
            }
            watched_walk = seconds_since(start);
        }

        // The thread itself: start to the end of its first walk.
        Offers offers;
        // The lambda takes a copy of the sender and the moved receiver, leaving this thread's
        // sender in place.
        auto [sender, receiver] = compositor::thread_channel<compositor::Heard>();
        // Read just before the thread starts, so the RSS growth printed later spans the build up
        // to the first full offer.
        const long rss_before = rss_kib();
        start = Clock::now();
        std::thread keeper([&, sender = sender, receiver = std::move(receiver)]() mutable {
            compositor::keep_the_index(home, std::nullopt, omit, std::move(sender), std::move(receiver),
                                       [&offers](std::shared_ptr<const compositor::Offered> offered) {
                                           std::lock_guard hold(offers.lock);
                                           offers.latest = std::move(offered);
                                           offers.changed.notify_all();
                                       });
        });
        // The first offer not marked in_rebuild ends the build time.
        auto built = offers.wait_for([](const compositor::Offered& offered) { return !offered.in_rebuild; });
        const double build_time = seconds_since(start);
        const long rss_after = rss_kib();
        const std::size_t indexed = built->search.size();

        // There are 60 queries: the 20 words; three letters of each from its second on, plus a
        // space and an extension; and 20 numbers. The first extension index is queries.size() % 8
        // = 20 % 8 = 4, so "report" gives "epo .mp3".
        std::vector<std::string> queries;
        for (const char* word : words) queries.emplace_back(word);
        for (const char* word : words) queries.push_back(std::string(word).substr(1, 3) + " " + extensions[queries.size() % 8]);
        // These match the numbers in folder and file names; for 100000 entries, i = 13 gives 13 ×
        // 7919 % 100000 = 2947.
        for (int i = 0; i < 20; ++i) queries.push_back(std::to_string(i * 7919 % entries));
        std::vector<std::int64_t> latencies;
        // Five rounds of 60 give 300 samples in microseconds, each search capped at 200 results.
        for (int round = 0; round < 5; ++round) {
            for (const auto& query : queries) {
                const auto asked = Clock::now();
                [[maybe_unused]] auto found = built->search.find(query, 200);
                latencies.push_back(std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - asked).count());
            }
        }
        std::sort(latencies.begin(), latencies.end());
        std::vector<std::int64_t> grep_times;
        // Seconds are turned to microseconds; each time includes starting grep, and the median of
        // the five is printed.
        for (const char* word : {"report", "holiday", "ärger", "42", "scan"}) {
            grep_times.push_back(static_cast<std::int64_t>(timed({"grep", "-c", "-i", "-F", word, list}) * 1e6));
        }
        std::sort(grep_times.begin(), grep_times.end());
        // Once the walk's leftovers have gone back (the thread trims its heap after the offer).
        const long rss_settled = rss_kib();

        // A burst of creations in a new folder.
        const double process_before = cpu_seconds(CLOCK_PROCESS_CPUTIME_ID);
        const double mine_before = cpu_seconds(CLOCK_THREAD_CPUTIME_ID);
        start = Clock::now();
        std::filesystem::create_directory(std::filesystem::path(home) / "burst");
        for (int i = 0; i < 10000; ++i) {
            const int fd = ::open((std::filesystem::path(home) / "burst" / ("burst-" + std::to_string(i))).c_str(),
                                  O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
            if (fd >= 0) ::close(fd);
        }
        // burst-9999 is the last file made, so the first snapshot that finds exactly one match for
        // it ends the burst time.
        offers.wait_for([](const compositor::Offered& offered) { return offered.search.find("burst-9999", 1).matched == 1; });
        const double burst_time = seconds_since(start);
        const double others_cpu = (cpu_seconds(CLOCK_PROCESS_CPUTIME_ID) - process_before) -
                                  (cpu_seconds(CLOCK_THREAD_CPUTIME_ID) - mine_before);
        // Last: the kernel takes its watches down for a while after it ends, which would slow
        // whatever walked next.
        const double inotifywait_time = inotifywait_setup(home);

        const std::size_t list_bytes = std::filesystem::file_size(list);
        std::error_code no_db;
        // A missing database sets no_db instead of throwing, and its figure prints as -1.
        const auto db_bytes = std::filesystem::file_size(root / "plocate.db", no_db);
        // At least 1, so the per-entry figures never divide by zero.
        const double per = static_cast<double>(std::max<std::size_t>(indexed, 1));
        std::printf("entries indexed: %zu (walk yields %zu)\n", indexed, walked);
        std::printf("build time, watches included: %.2f s | find with dot-prune %.2f s, fdfind --no-ignore -j1 %.2f s, "
                    "updatedb.plocate %.2f s | ratio to updatedb.plocate %.2f, to find %.2f\n",
                    build_time, find_time, fd_time, plocate_time, build_time / plocate_time, build_time / find_time);
        std::printf("watch set-up: %.2f s (walk with watches %.2f s - walk alone %.2f s) | inotifywait -r %.2f s\n",
                    watched_walk - plain_walk, watched_walk, plain_walk, inotifywait_time);
        // KiB growth × 1024 over the entries: 20000 KiB over 100000 entries gives 204.8 B. The
        // ratio multiplies back to the total growth and divides by the list's bytes.
        const double rss_per = static_cast<double>(rss_after - rss_before) * 1024 / per;
        std::printf("RSS per entry: %.0f B | path list %.0f B, plocate database %.0f B | ratio to the path list %.2f\n",
                    rss_per, static_cast<double>(list_bytes) / per, no_db ? -1.0 : static_cast<double>(db_bytes) / per,
                    rss_per * per / static_cast<double>(list_bytes));
        const double settled_per = static_cast<double>(rss_settled - rss_before) * 1024 / per;
        std::printf("RSS per entry once settled: %.0f B | path list %.0f B | ratio to the path list %.2f\n", settled_per,
                    static_cast<double>(list_bytes) / per, settled_per * per / static_cast<double>(list_bytes));
        std::printf("search latency: p50 %.2f ms, p99 %.2f ms | grep -c -i -F over the list: median %.2f ms\n",
                    static_cast<double>(bench::percentile(latencies, 0.5)) / 1000,
                    static_cast<double>(bench::percentile(latencies, 0.99)) / 1000,
                    static_cast<double>(bench::percentile(grep_times, 0.5)) / 1000);
        std::printf("10,000 creations in a burst: the last found after %.2f s, CPU per notice %.1f us\n", burst_time,
                    others_cpu / 10000 * 1e6);
        std::fflush(stdout);
        // The index thread never ends on its own, so no destructor runs: the home goes here.
        std::error_code left;
        // std::_Exit skips destructors and does not flush stdio, hence the flush above; the
        // scratch folder is removed here with errors ignored, and the return after it is never
        // reached.
        std::filesystem::remove_all(scratch.path(), left);
        std::_Exit(0);
        return 0;
    });
}

// The shell's file search against the running compositor: the home is indexed at start, the
// answers are the found_files lines, and the list is remembered for the next start.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "support/chrome_page.hpp"
#include "support/running_compositor.hpp"
#include "velmora/json/io.hpp"
#include "velmora/protocol/host_message.hpp"

namespace velmora::compositor {
namespace {

using namespace std::chrono_literals;
using testing::ChromePage;
using testing::RunningCompositor;
using testing::TempFolder;

// Parent directories are made first so nested names such as "Documents/report.pdf" can be written;
// each file is left empty, so only its path matters to the index.
void put(const std::filesystem::path& path) {
    std::filesystem::create_directories(path.parent_path());
    testing::put(path.string(), "");
}

// Builds the expected found_files line by serializing a HostMessage through the same
// json::to_string as the compositor uses, so each check compares whole JSON texts.
std::string found_line(const std::string& query, std::vector<std::string> files, std::uint32_t matched) {
    return json::to_string(protocol::HostMessage(protocol::HostMessage::FoundFiles{query, std::move(files), matched, false}));
}

// The query goes through json::to_string so quotes and non-ASCII text are escaped; lines are read
// through the first found_files one and the last line read is returned, or an empty string when
// none came.
std::string search(ChromePage& page, const std::string& query) {
    page.say(R"({"type":"search_files","query":)" + json::to_string(query) + "}");
    const auto lines = page.lines_through("found_files");
    return lines.empty() ? std::string() : lines.back();
}

// Asks until the answer no longer says the index is being built.
std::string settled_search(ChromePage& page, const std::string& query) {
    // Each try sends a new search, and the answer from the last try is what is returned.
    std::string answer;
    testing::eventually([&] {
        answer = search(page, query);
        // Matching the raw text depends on the serializer writing no space between the key and
        // false.
        return answer.find("\"indexing\":false") != std::string::npos;
    });
    return answer;
}

// Runs the compositor twice on one temporary home and cache: the first run checks the answers and
// that the list is saved, the second checks that a changed home is seen once indexing settles.
TEST(FileSearchProgram, AShellPageSearchesTheIndexedHome) {
    TempFolder folder;
    const std::filesystem::path home = folder.at("home");
    // The names mix hidden files, a hidden folder, a folder whose only file is hidden, a non-ASCII
    // name and a plain file "Music-old" that shares its start with the folder "Music".
    for (const char* path : {"Documents/report.pdf", "Documents/rep.txt", "notes/DOCTOR.txt", "Music/a.mp3",
                             "Music-old", "ärger.txt", ".hidden", ".config/velmora/x", "Empty/.keep"}) {
        put(home / path);
    }
    RunningCompositor compositor(folder);
    // XDG_CACHE_HOME points into the temporary folder, so the saved list is written there and read
    // back by the second run.
    compositor.start({}, {"XDG_CACHE_HOME=" + folder.at("cache")});
    ASSERT_TRUE(compositor.published()) << compositor.log();
    {
        ChromePage page(compositor.chrome_socket());
        page.greet_as_a_shell();
        // Folders end in "/", hidden entries are left out, "Doc" also matches "DOCTOR" regardless
        // of case, and the matched count of 4 equals the list length.
        EXPECT_EQ(settled_search(page, "Doc"),
                  found_line("Doc", {"Documents/", "Documents/rep.txt", "Documents/report.pdf", "notes/DOCTOR.txt"}, 4));
        // Both words must appear, in any order, so both queries give the same single file.
        EXPECT_EQ(search(page, "rep pdf"), found_line("rep pdf", {"Documents/report.pdf"}, 1));
        EXPECT_EQ(search(page, "pdf rep"), found_line("pdf rep", {"Documents/report.pdf"}, 1));
        // "Music/" is expected before "Music-old", so the order is not plain byte order, where '-'
        // sorts before '/'.
        EXPECT_EQ(search(page, "music"), found_line("music", {"Music/", "Music-old", "Music/a.mp3"}, 3));
        // An upper-case query with an umlaut matches the lower-case name, so case folding reaches
        // past ASCII.
        EXPECT_EQ(search(page, "ÄRGER"), found_line("ÄRGER", {"ärger.txt"}, 1));
        // A lone space matches all 10 visible entries; "Empty" is listed without a trailing slash.
        EXPECT_EQ(search(page, " "),
                  found_line(" ", {"Documents/", "Documents/rep.txt", "Documents/report.pdf", "Empty", "Music/",
                                   "Music-old", "Music/a.mp3", "notes/", "notes/DOCTOR.txt", "ärger.txt"}, 10));
    }
    EXPECT_TRUE(compositor.log_shows("the home directory is indexed")) << compositor.log();
    // Written down after the walk is told of.
    EXPECT_TRUE(testing::eventually([&] { return std::filesystem::exists(folder.at("cache") + "/velmora/file-index"); }));
    compositor.stop();

    // Removing "Music-old" between runs makes the remembered list and the new walk differ.
    std::filesystem::remove(home / "Music-old");
    compositor.start({}, {"XDG_CACHE_HOME=" + folder.at("cache")});
    ASSERT_TRUE(compositor.published()) << compositor.log();
    EXPECT_TRUE(compositor.log_shows("a launcher has last session's list while the home is walked")) << compositor.log();
    ChromePage page(compositor.chrome_socket());
    page.greet_as_a_shell();
    // settled_search is needed because answers given while the remembered list is in use could
    // still contain "Music-old".
    EXPECT_EQ(settled_search(page, "music"), found_line("music", {"Music/", "Music/a.mp3"}, 2));
}

}  // namespace
}  // namespace velmora::compositor

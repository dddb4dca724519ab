/*
 * Tests save_to_pdf::written, which saves a PDF at a path, and print_document::read, which reads a
 * print job from a file descriptor under a size limit. The save tests check that only documents
 * starting "%PDF-" are accepted. A new file takes its permissions from the umask, and a replaced
 * one keeps its own. Links and pipes are written through, a failed write leaves the old file and
 * no leftovers, and a folder that takes no new names still gets an in-place write. Errors are
 * texts naming the path, the OS message and the error number. The read tests cover file offsets,
 * endless streams and large documents.
 */
#include "velmora/host/printing/save_to_pdf.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <thread>

#include "host_files.hpp"
#include "velmora/host/printing/document.hpp"

namespace velmora::host {
namespace {

using testing::contents;
using testing::put;
using testing::TempFolder;

// The names are sorted so comparisons do not depend on directory order.
std::vector<std::string> names_in(const std::filesystem::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) names.push_back(entry.path().filename());
    std::sort(names.begin(), names.end());
    return names;
}

TEST(SaveToPdf, WritesOnlyPdfsWholeWithTheUsualPermissions) {
    TempFolder folder;
    const std::string path = folder / "My Ré.pdf";
    // With umask 027 a new file gets 0666 & ~027 = 0640. The old umask is restored right after the
    // write.
    const mode_t before = ::umask(027);
    auto saved = save_to_pdf::written(path, "%PDF-");
    ::umask(before);
    ASSERT_TRUE(saved.ok()) << saved.error();
    EXPECT_EQ(contents(path), "%PDF-");
    struct stat status {};
    ASSERT_EQ(::stat(path.c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0640u);

    // A replaced file keeps its permissions and leaves nothing beside it.
    ASSERT_EQ(::chmod(path.c_str(), 0600), 0);
    ASSERT_TRUE(save_to_pdf::written(path, "%PDF-1.7 new").ok());
    EXPECT_EQ(contents(path), "%PDF-1.7 new");
    ASSERT_EQ(::stat(path.c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0600u);
    EXPECT_EQ(names_in(folder.path()), std::vector<std::string>{"My Ré.pdf"});

    // Through a link, the file it names is replaced.
    const std::string link = folder / "link.pdf";
    ASSERT_EQ(::symlink(path.c_str(), link.c_str()), 0);
    ASSERT_TRUE(save_to_pdf::written(link, "%PDF-linked").ok());
    EXPECT_EQ(contents(path), "%PDF-linked");
    // The link itself stays a link rather than being replaced by a plain file.
    EXPECT_TRUE(std::filesystem::is_symlink(link));

    struct Case {
        std::string path;
        std::string document;
        std::string why;
    };
    // The document must begin with "%PDF-", so "%PDF" alone is refused. A missing parent folder
    // and a directory path fail with the OS error text and its number.
    const Case refusals[] = {
        {path, "%!PS-Adobe-3.0", "not a PDF for " + path},
        {path, "%PDF", "not a PDF for " + path},
        {folder / "none" / "x.pdf", "%PDF-1.4",
         (folder / "none" / "x.pdf").string() + ": No such file or directory (os error 2)"},
        {folder.path(), "%PDF-1.4", folder.path().string() + ": Is a directory (os error 21)"},
    };
    for (const Case& c : refusals) {
        auto refused = save_to_pdf::written(c.path, c.document);
        ASSERT_FALSE(refused.ok()) << c.path;
        EXPECT_EQ(refused.error(), c.why);
    }
    EXPECT_EQ(contents(path), "%PDF-linked") << "a refused document leaves the file alone";
    // The refused write into a missing folder did not create that folder.
    EXPECT_FALSE(std::filesystem::exists(folder / "none"));
    EXPECT_EQ(names_in(folder.path()), (std::vector<std::string>{"My Ré.pdf", "link.pdf"}));
}

// A write that fails half way (here: past the file-size limit, as a full disk would) keeps the
// old file whole and leaves no temporary file.
TEST(SaveToPdf, AFailedWriteKeepsTheOldFile) {
    TempFolder folder;
    const std::string path = folder / "kept.pdf";
    put(path, "%PDF-old");
    // The write runs in a forked child so the file-size limit and the ignored SIGXFSZ affect only
    // that child. With the signal ignored, the over-limit write fails with EFBIG (27) instead of
    // killing the process.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::signal(SIGXFSZ, SIG_IGN);
        // The limit is 4096 bytes and the document is 100005 bytes, so the write fails partway
        // through.
        const rlimit small{4096, 4096};
        ::setrlimit(RLIMIT_FSIZE, &small);
        auto saved = save_to_pdf::written(path, "%PDF-" + std::string(100000, 'x'));
        const bool told = !saved.ok() && saved.error() == path + ": File too large (os error 27)";
        ::_exit(told ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the failure names the path and the error";
    EXPECT_EQ(contents(path), "%PDF-old");
    EXPECT_EQ(names_in(folder.path()), std::vector<std::string>{"kept.pdf"});
}

// A writable file in a folder where no new name can be made is still saved, in place.
TEST(SaveToPdf, AFolderThatTakesNoNewNamesIsWrittenInPlace) {
    TempFolder folder;
    const std::filesystem::path locked = folder / "locked";
    const std::string path = locked / "mine.pdf";
    put(path, "%PDF-old");
    // Under root the file is given to uid 65534, and the writer switches to that uid. The 0555
    // folder then truly refuses new names while the file stays writable by its owner. The outer
    // folder is opened to 0755 so that uid can reach the file.
    const uid_t nobody = 65534;
    if (::getuid() == 0) {
        // root passes every permission check: the writer runs as another user.
        ASSERT_EQ(::chmod(folder.path().c_str(), 0755), 0);
        ASSERT_EQ(::chown(path.c_str(), nobody, nobody), 0);
    }
    ASSERT_EQ(::chmod(locked.c_str(), 0555), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Exit code 2 tells a failed switch of user apart from a failed save.
        if (::getuid() == 0 && (::setgid(nobody) != 0 || ::setuid(nobody) != 0)) ::_exit(2);
        ::_exit(save_to_pdf::written(path, "%PDF-new").ok() ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(contents(path), "%PDF-new");
    ::chmod(locked.c_str(), 0755);
}

// A pipe the user chose is written into, not replaced by a file of the same name.
TEST(SaveToPdf, APipeIsWrittenIntoNotReplaced) {
    TempFolder folder;
    const std::string pipe = folder / "out.pdf";
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    std::string heard;
    // Opening a FIFO for writing blocks until a reader opens it, so the reader has to run on its
    // own thread.
    std::thread reader([&] {
        std::ifstream in(pipe, std::ios::binary);
        heard.assign(std::istreambuf_iterator<char>(in), {});
    });
    auto saved = save_to_pdf::written(pipe, "%PDF-piped");
    reader.join();
    ASSERT_TRUE(saved.ok()) << saved.error();
    EXPECT_EQ(heard, "%PDF-piped");
    struct stat status {};
    // lstat looks at the path itself, so this confirms the FIFO was not swapped for a regular
    // file.
    ASSERT_EQ(::lstat(pipe.c_str(), &status), 0);
    EXPECT_TRUE(S_ISFIFO(status.st_mode));
}

TEST(PrintDocument, ReadsFromThePositionToTheEndWithinTheLimit) {
    TempFolder folder;
    put(folder / "doc", "0123456789");
    OwnedFd file(::open((folder / "doc").c_str(), O_RDONLY | O_CLOEXEC));
    // Reading starts at the current offset 4, so the 6 bytes left exactly meet the limit of 6 and
    // are accepted.
    ASSERT_EQ(::lseek(file.get(), 4, SEEK_SET), 4);
    auto rest = print_document::read(std::move(file), 6);
    ASSERT_TRUE(rest.ok()) << rest.error();
    EXPECT_EQ(rest->bytes(), "456789");

    // A fresh descriptor starts at offset 0, so all 10 bytes count against the limit of 9 and the
    // read is refused.
    auto too_large = print_document::read(OwnedFd(::open((folder / "doc").c_str(), O_RDONLY | O_CLOEXEC)), 9);
    ASSERT_FALSE(too_large.ok());
    EXPECT_EQ(too_large.error(), "the document is larger than 9 bytes, more than a print job takes");

    // A stream has no size to look at first: the limit holds while reading.
    int pair[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
    OwnedFd reader(pair[0]);
    // The writer sends 64 KiB chunks until send fails, which happens once the reader's end is
    // closed. MSG_NOSIGNAL turns the broken connection into an error return instead of SIGPIPE.
    std::thread writer([fd = pair[1]] {
        const std::string chunk(1 << 16, 'x');
        while (::send(fd, chunk.data(), chunk.size(), MSG_NOSIGNAL) > 0) {
        }
        ::close(fd);
    });
    auto endless = print_document::read(std::move(reader), 1 << 20);
    writer.join();
    ASSERT_FALSE(endless.ok());
    EXPECT_EQ(endless.error(), "the document is larger than 1048576 bytes, more than a print job takes");

    // A directory opens but cannot be read, giving EISDIR. The message has no path because only a
    // descriptor is given.
    auto unreadable = print_document::read(OwnedFd(::open(folder.path().c_str(), O_RDONLY | O_DIRECTORY)));
    ASSERT_FALSE(unreadable.ok());
    EXPECT_EQ(unreadable.error(), "Is a directory (os error 21)");
}

// Past what is held on the heap, a document lands in a file and is read from there, whole;
// the limit still holds.
TEST(PrintDocument, ALargeDocumentGoesThroughAFileWithinTheLimit) {
    struct Case {
        std::size_t sent;
        std::size_t limit;
        bool in_a_file;
        bool refused;
    };
    // With 65536 as the third argument, 1000 bytes stay in memory while 300000 go into a file. One
    // byte over 1 MiB is refused even when the document is held in a file.
    const Case cases[] = {
        {1000, 4096, false, false},
        {300000, 1 << 20, true, false},
        {(1 << 20) + 1, 1 << 20, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sent);
        int pair[2];
        ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
        std::string sent(c.sent, '\0');
        // A repeating alphabet makes a lost or reordered chunk show up in the comparison.
        for (std::size_t i = 0; i < sent.size(); ++i) sent[i] = static_cast<char>('a' + i % 26);
        std::thread writer([fd = pair[1], &sent] {
            std::string_view left = sent;
            while (!left.empty()) {
                const ssize_t put = ::send(fd, left.data(), left.size(), MSG_NOSIGNAL);
                // The loop stops when send fails, for example after a refused read closes the
                // reader, so join does not hang.
                if (put <= 0) break;
                left.remove_prefix(static_cast<std::size_t>(put));
            }
            ::close(fd);
        });
        auto read = print_document::read(OwnedFd(pair[0]), c.limit, 65536);
        writer.join();
        if (c.refused) {
            ASSERT_FALSE(read.ok());
            EXPECT_EQ(read.error(), "the document is larger than " + std::to_string(c.limit) +
                                        " bytes, more than a print job takes");
            continue;
        }
        ASSERT_TRUE(read.ok()) << read.error();
        EXPECT_EQ(read->in_a_file(), c.in_a_file);
        // Comparing with == inside EXPECT_TRUE means a failure does not print hundreds of
        // kilobytes of text.
        EXPECT_TRUE(read->bytes() == sent);
    }
}

}  // namespace
}  // namespace velmora::host

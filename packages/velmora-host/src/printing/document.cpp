/*
 * Reads a document from a descriptor up to a size limit, keeping a small one in a string and
 * moving a larger one into an unnamed temporary file that is then mapped read-only. read fills
 * memory until it passes the held threshold, then hands the bytes so far to through_a_file, which
 * copies the rest and maps the file once whole. Document holds either the string or the file and
 * its mapping; bytes() views whichever is held, and the destructor unmaps.
 */
#include "velmora/host/printing/document.hpp"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <utility>

#include "velmora/replace_file.hpp"
#include "velmora/sys_error.hpp"

namespace velmora::host::print_document {

namespace {

std::string too_large(std::size_t limit) {
    return "the document is larger than " + std::to_string(limit) + " bytes, more than a print job takes";
}

// On a disk where there is one: /tmp may well be memory too.
Result<OwnedFd, SysError> unnamed_file() {
    // O_TMPFILE opens a file with no name in the folder; /var/tmp is tried first, and the last
    // error is returned when both fail.
    SysError last(ENOENT);
    for (const char* folder : {"/var/tmp", "/tmp"}) {
        OwnedFd file(::open(folder, O_TMPFILE | O_RDWR | O_CLOEXEC, 0600));
        if (file.valid()) return file;
        last = SysError::last();
    }
    return fail(last);
}

// The bytes so far and the rest of `fd`, into a file mapped once whole.
Result<Document, std::string> through_a_file(int fd, std::string_view start, std::size_t limit) {
    auto file = unnamed_file();
    if (!file) return fail("no temporary file for a large document: " + file.error().text());
    if (auto put = write_all(file->get(), start); !put) return fail(put.error().text());
    std::size_t size = start.size();
    std::string buffer(1 << 16, '\0');
    for (;;) {
        const ssize_t got = ::read(fd, buffer.data(), buffer.size());
        if (got == 0) break;
        if (got < 0) {
            if (errno == EINTR) continue;
            return fail(SysError::last().text());
        }
        // The limit is checked before writing, so the file never holds more than limit bytes.
        if (size + static_cast<std::size_t>(got) > limit) return fail(too_large(limit));
        if (auto put = write_all(file->get(), std::string_view(buffer.data(), static_cast<std::size_t>(got))); !put)
            return fail(put.error().text());
        size += static_cast<std::size_t>(got);
    }
    if (size == 0) return Document(std::string());
    // The file is mapped only after the last write, so the mapping covers the final size.
    void* mapped = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, file->get(), 0);
    if (mapped == MAP_FAILED) return fail(SysError::last().text());
    return Document(std::move(file).value(), mapped, size);
}

}  // namespace

Document::Document(Document&& other) noexcept
    : held_(std::move(other.held_)),
      file_(std::move(other.file_)),
      mapped_(std::exchange(other.mapped_, nullptr)),
      size_(std::exchange(other.size_, 0)) {}

Document::~Document() {
    if (mapped_ != nullptr) ::munmap(const_cast<void*>(mapped_), size_);
}

std::string_view Document::bytes() const {
    if (mapped_ != nullptr) return {static_cast<const char*>(mapped_), size_};
    return held_;
}

Result<Document, std::string> read(OwnedFd fd, std::size_t limit, std::size_t held) {
    // A held above limit could never be reached, so it is capped; this also bounds the reserve
    // below.
    held = std::min(held, limit);
    std::string document;
    struct stat status {};
    // For a regular file the remaining size is known up front: too much fails before any read, and
    // the string reserves at most held bytes.
    if (::fstat(fd.get(), &status) == 0 && S_ISREG(status.st_mode)) {
        const off_t at = ::lseek(fd.get(), 0, SEEK_CUR);
        if (at >= 0 && status.st_size > at) {
            const auto left = static_cast<std::size_t>(status.st_size - at);
            if (left > limit) return fail(too_large(limit));
            document.reserve(std::min(left, held));
        }
    }
    char buffer[65536];
    for (;;) {
        const ssize_t got = ::read(fd.get(), buffer, sizeof buffer);
        if (got == 0) return Document(std::move(document));
        if (got < 0) {
            if (errno == EINTR) continue;
            return fail(SysError::last().text());
        }
        document.append(buffer, static_cast<std::size_t>(got));
        if (document.size() > limit) return fail(too_large(limit));
        // Past held bytes reading goes on into a file; e.g. with held at 1 MiB, the first read
        // beyond it hands everything so far to through_a_file.
        if (document.size() > held) return through_a_file(fd.get(), document, limit);
    }
}

}  // namespace velmora::host::print_document

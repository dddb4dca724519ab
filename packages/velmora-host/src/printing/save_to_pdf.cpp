#include "velmora/host/printing/save_to_pdf.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <filesystem>

#include "velmora/host/file_bytes.hpp"
#include "velmora/host/printing/print_media.hpp"
#include "velmora/owned_fd.hpp"
#include "velmora/replace_file.hpp"
#include "velmora/sys_error.hpp"
#include "velmora/uri.hpp"
#include "velmora/utf8.hpp"

namespace velmora::host::save_to_pdf {

namespace {

// Where the bytes finally go: through a symbolic link to the file it names, as writing in
// place would.
std::string destination_of(const std::string& path) {
    char resolved[PATH_MAX];
    if (::realpath(path.c_str(), resolved) != nullptr) return resolved;
    return path;
}

// A pipe or a device the user chose takes the bytes as they are: it cannot be replaced.
bool written_into(const std::string& destination) {
    struct stat status {};
    return ::stat(destination.c_str(), &status) == 0 && !S_ISREG(status.st_mode) && !S_ISDIR(status.st_mode);
}

Result<Unit, SysError> write_into(const std::string& destination, std::string_view bytes) {
    OwnedFd file(::open(destination.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC | O_NOCTTY));
    if (!file.valid()) return fail(SysError::last());
    return write_all(file.get(), bytes);
}

// A new file beside `destination` renamed over it, so that a failed write (a full disk) leaves
// the old file whole. A new file gets 0666 less the umask, a replaced one keeps its
// permissions. A writable file in a folder that takes no new names is written in place.
Result<Unit, SysError> replaced(const std::string& destination, std::string_view bytes) {
    if (written_into(destination)) return write_into(destination, bytes);
    auto saved = replace_file(destination, bytes, {0666, true});
    if (!saved && saved.error().code() == EACCES && ::access(destination.c_str(), W_OK) == 0 &&
        !written_into(destination))
        return write_into(destination, bytes);
    return saved;
}

}  // namespace

protocol::Printer printer() {
    protocol::Printer pdf;
    pdf.name = "pdf";
    pdf.description = "Save to PDF";
    for (const char* media : {"na_letter_8.5x11in", "na_legal_8.5x14in", "na_ledger_11x17in", "iso_a3_297x420mm",
                              "iso_a4_210x297mm", "iso_a5_148x210mm"}) {
        pdf.media.push_back({media, print_media::label(media)});
    }
    pdf.orientations = {protocol::Orientation::Portrait, protocol::Orientation::Landscape};
    pdf.copies_max = 1;
    pdf.page_ranges = true;
    pdf.initial.media = "na_letter_8.5x11in";
    pdf.initial.copies = 1;
    pdf.initial.orientation = protocol::Orientation::Portrait;
    return pdf;
}

print_settings::Pairs settings(std::string_view path, const protocol::PrintOptions& options) {
    print_settings::Pairs pairs = print_settings::settings("Print to File", options);
    pairs.emplace_back("output-uri", "file://" + uri::percent_encoded(utf8::sanitized(path), '/'));
    pairs.emplace_back("output-file-format", "pdf");
    return pairs;
}

Result<Unit, std::string> written(std::string_view path, std::string_view document) {
    if (!document.starts_with("%PDF-")) return fail("not a PDF for " + utf8::sanitized(path));
    auto saved = replaced(destination_of(std::string(path)), document);
    if (!saved) return fail(utf8::sanitized(path) + ": " + saved.error().text());
    return Unit{};
}

}  // namespace velmora::host::save_to_pdf

#pragma once
// Saving a document as a PDF file: the pseudo printer the print dialog offers beside the CUPS
// printers, the GTK settings of a file destination, and writing the file.
#include <string>
#include <string_view>

#include "velmora/host/printing/print_settings.hpp"
#include "velmora/protocol/portal_request.hpp"
#include "velmora/result.hpp"

namespace velmora::host::save_to_pdf {

// The "pdf" printer: six paper sizes, portrait or landscape, one copy, page ranges.
protocol::Printer printer();

// GTK's print-to-file settings for the chosen path: the settings of the printer "Print to File",
// then "output-uri" and "output-file-format".
print_settings::Pairs settings(std::string_view path, const protocol::PrintOptions& options);

// Writes the document, which must be a PDF, as the whole file at `path` (absolute). The old
// file stays as it was until the new one is complete. The failure is a message for the log.
Result<Unit, std::string> written(std::string_view path, std::string_view document);

}  // namespace velmora::host::save_to_pdf

#pragma once
// The document of a print job, read from the descriptor an application handed over.
#include <cstddef>
#include <string>
#include <string_view>

#include "velmora/owned_fd.hpp"
#include "velmora/result.hpp"

namespace velmora::host::print_document {

// The most a print job takes; a larger document is refused, not read on.
inline constexpr std::size_t largest = std::size_t{512} << 20;
// The most a print job holds on the heap; past it the document goes through an unnamed
// temporary file and is mapped from there.
inline constexpr std::size_t held_in_memory = std::size_t{32} << 20;

// The document's bytes, held or mapped, for as long as it lives.
class Document {
public:
    explicit Document(std::string held) : held_(std::move(held)) {}
    Document(OwnedFd file, const void* mapped, std::size_t size) : file_(std::move(file)), mapped_(mapped), size_(size) {}
    Document(Document&& other) noexcept;
    Document& operator=(Document&&) = delete;
    Document(const Document&) = delete;
    ~Document();

    std::string_view bytes() const;
    // Whether the bytes are in a file rather than on the heap.
    bool in_a_file() const { return mapped_ != nullptr; }

private:
    std::string held_;
    OwnedFd file_;
    const void* mapped_ = nullptr;
    std::size_t size_ = 0;
};

// Everything from the descriptor's position to its end; the descriptor is closed once reading
// ends. The failure is a message for the log: the system's text, or the size refusal.
Result<Document, std::string> read(OwnedFd fd, std::size_t limit = largest, std::size_t held = held_in_memory);

}  // namespace velmora::host::print_document

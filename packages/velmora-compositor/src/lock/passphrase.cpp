#include "velmora/compositor/lock/passphrase.hpp"

#include <string.h>

#include <algorithm>

namespace velmora::compositor::lock {

Passphrase::Passphrase(std::string_view text)
    : buffer_(new char[std::max<std::size_t>(text.size(), 1)], detail::Wipe{std::max<std::size_t>(text.size(), 1)}),
      size_(text.size()) {
    std::copy(text.begin(), text.end(), buffer_.get());
}

void detail::Wipe::operator()(char* buffer) const {
    explicit_bzero(buffer, size);
    delete[] buffer;
}

void wipe(std::string& text) {
    // The whole capacity: a shorter text may have stood in a longer one's buffer.
    text.resize(text.capacity());
    explicit_bzero(text.data(), text.size());
    text.clear();
}

}  // namespace velmora::compositor::lock

#pragma once
// A passphrase on its way to the verifier. It lives in one heap buffer that moves by pointer
// and is wiped when it is dropped, so no copy of it is left behind in freed memory; a copy
// gets a buffer of its own, wiped the same way.
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

namespace velmora::compositor::lock {

namespace detail {
// Frees a passphrase's buffer after wiping it.
struct Wipe {
    std::size_t size = 0;
    void operator()(char* buffer) const;
};
}  // namespace detail

class Passphrase {
public:
    Passphrase() = default;
    explicit Passphrase(std::string_view text);
    Passphrase(Passphrase&&) noexcept = default;
    Passphrase& operator=(Passphrase&&) noexcept = default;
    Passphrase(const Passphrase& other) : Passphrase(other.text()) {}
    Passphrase& operator=(const Passphrase& other) {
        if (this != &other) *this = Passphrase(other.text());
        return *this;
    }
    ~Passphrase() = default;

    bool operator==(const Passphrase& other) const { return text() == other.text(); }
    std::string_view text() const { return buffer_ ? std::string_view(buffer_.get(), size_) : std::string_view(); }

private:
    std::unique_ptr<char[], detail::Wipe> buffer_;
    std::size_t size_ = 0;
};

// Wipes a text that held a passphrase, then empties it.
void wipe(std::string& text);

}  // namespace velmora::compositor::lock

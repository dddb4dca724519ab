#pragma once
// The desk's verifier: Linux-PAM, loaded at run time, asked whether a passphrase
// authenticates the user the compositor runs as, against the desktop's own service.
#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "velmora/compositor/lock/lock.hpp"
#include "velmora/result.hpp"

namespace velmora::compositor::pam {

// Why there is no verifier; its message ends start-up.
struct NoPam {
    enum class Kind { Library, Symbol, User };
    Kind kind;
    std::string message;
};

// The service's file cannot be read: every check then fails until it is added.
struct Undeclared {
    std::string service;
    std::filesystem::path file;
    std::string text() const;
};

// A PAM transaction that has not ended by then counts as a check that could not be done.
inline constexpr std::chrono::seconds check_time_out{60};

class Pam;
Result<std::shared_ptr<const Pam>, NoPam> for_the_desk(const std::string& service, const std::filesystem::path& confdir,
                                                       std::chrono::milliseconds time_out = check_time_out);

class Pam : public lock::Verifier, public std::enable_shared_from_this<Pam> {
public:
    struct Library;
    Pam(std::shared_ptr<const Library> library, std::string service, std::filesystem::path confdir, std::string user,
        std::chrono::milliseconds time_out);

    // True, false, or why it could not tell; never longer than the time-out.
    lock::Verdict opens_the_desk(std::string_view passphrase) const override;
    std::optional<Undeclared> undeclared() const;
    const std::filesystem::path& file() const { return file_; }

private:
    // One transaction, to its end however long it takes.
    lock::Verdict authenticate(std::string_view passphrase) const;

    std::shared_ptr<const Library> library_;
    std::string service_;
    std::filesystem::path confdir_;
    std::filesystem::path file_;
    std::string user_;
    std::chrono::milliseconds time_out_;
};

}  // namespace velmora::compositor::pam

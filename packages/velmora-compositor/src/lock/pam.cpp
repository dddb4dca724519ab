/*
 * Checks a passphrase against PAM, loaded at run time with dlopen rather than linked. for_the_desk
 * finds the user for this uid, loads the library and looks up the four calls it needs, then builds
 * a Pam that shares them. opens_the_desk runs one PAM transaction on a detached thread and waits
 * for it no longer than the configured time. The conversation answers every prompt with the
 * passphrase and logs PAM's messages. The verdict is true for a passphrase PAM takes, false for
 * one it refuses, and CouldNotCheck for anything else.
 */
#include "velmora/compositor/lock/pam.hpp"

#include <dlfcn.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

#include "velmora/invariant.hpp"
#include "velmora/log.hpp"
#include "velmora/text.hpp"
#include "velmora/thread.hpp"
#include "velmora/utf8.hpp"

namespace velmora::compositor::pam {

namespace {

constexpr const char* target = "velmora_compositor::pam";
constexpr const char* library_name = "libpam.so.0";

// Linux-PAM's published values.
constexpr int success = 0;
constexpr int buffer_error = 5;
constexpr int auth_error = 7;
constexpr int conversation_error = 19;
constexpr int prompt_echo_off = 1;
constexpr int prompt_echo_on = 2;
constexpr int error_message = 3;
constexpr int text_info = 4;

// These are handed to libpam as its own structures, so their field order matters.
struct Message {
    int style;
    const char* text;
};
struct Response {
    char* text;
    int code;
};
struct Conversation {
    int (*converse)(int count, const Message** messages, Response** responses, void* data);
    void* data;
};
// Only ever handled through a pointer.
struct Handle;

using StartConfdir = int (*)(const char* service, const char* user, const Conversation* conversation,
                             const char* confdir, Handle** handle);
using Authenticate = int (*)(Handle* handle, int flags);
using End = int (*)(Handle* handle, int status);
using StrError = const char* (*)(Handle* handle, int code);

std::string loader_error() {
    const char* error = ::dlerror();
    return error != nullptr ? error : "unknown loader error";
}

// PAM's questions: every prompt gets the passphrase, messages go to the log.
int converse(int count, const Message** messages, Response** responses, void* data) {
    check(count >= 0, "PAM asks a non-negative number of questions");
    for (int i = 0; i < count; ++i) {
        const int style = messages[i]->style;
        // Any style outside the four known refuses the whole batch before anything is allocated.
        if (style < prompt_echo_off || style > text_info) return conversation_error;
    }
    // At least one zeroed entry, so zero questions still get a non-null array, and each message
    // entry answers with no text and code 0.
    auto* answers = static_cast<Response*>(std::calloc(static_cast<std::size_t>(count > 0 ? count : 1), sizeof(Response)));
    if (answers == nullptr) return buffer_error;
    // data points at the string_view that authenticate keeps for the length of the transaction.
    const auto* passphrase = static_cast<const std::string_view*>(data);
    for (int i = 0; i < count; ++i) {
        // Messages are sanitised before logging; a null text logs as empty.
        const std::string said = utf8::sanitized(messages[i]->text != nullptr ? messages[i]->text : "");
        switch (messages[i]->style) {
            case prompt_echo_off:
            case prompt_echo_on:
                // Each prompt, echoed or not, gets its own NUL-ended copy of the passphrase; a
                // failed allocation leaves that answer's text null.
                if (char* copy = static_cast<char*>(std::malloc(passphrase->size() + 1))) {
                    std::memcpy(copy, passphrase->data(), passphrase->size());
                    copy[passphrase->size()] = '\0';
                    answers[i].text = copy;
                }
                answers[i].code = 0;
                break;
            case error_message:
                log::warn(target, "PAM, on unlocking this desktop", {log::Field::text("said", said)});
                break;
            case text_info:
                log::info(target, "PAM, on unlocking this desktop", {log::Field::text("said", said)});
                break;
        }
    }
    *responses = answers;
    return success;
}

// A check that runs on; whoever ends last lets it go.
struct Pending {
    std::mutex mutex;
    std::condition_variable done;
    std::optional<lock::Verdict> verdict;
};

}  // namespace

struct Pam::Library {
    struct Close {
        void operator()(void* handle) const { ::dlclose(handle); }
    };
    std::unique_ptr<void, Close> handle;
    StartConfdir start_confdir = nullptr;
    Authenticate authenticate = nullptr;
    End end = nullptr;
    StrError strerror = nullptr;

    lock::CouldNotCheck failure(const char* call, int code) const {
        // pam_strerror is asked with no handle; the result reads as the call, the code and PAM's
        // text.
        const char* text = strerror(nullptr, code);
        return {std::string(call) + " failed with " + std::to_string(code) + ": " +
                utf8::sanitized(text != nullptr ? text : "")};
    }
};

std::string Undeclared::text() const {
    const std::string path = utf8::sanitized(file.native());
    return "there is no " + path + " for PAM to read the service " + velmora::text::quoted(service) +
           " from, so this desktop locks and nothing unlocks it. Declare the service: on NixOS, `security.pam.services." +
           service + " = {};` in the system configuration; elsewhere, install Velmora's package or add that file";
}

namespace {

template <class F>
Result<F, NoPam> symbol(void* library, const char* name) {
    ::dlerror();
    // The loader's error was cleared just before, so a null here is read as the symbol missing.
    void* found = ::dlsym(library, name);
    if (found == nullptr) {
        return fail(NoPam{NoPam::Kind::Symbol, std::string(library_name) + " loaded but has no " + name +
                                                   ": it is not Linux-PAM, or it is one older than 1.4"});
    }
    return reinterpret_cast<F>(found);
}

Result<std::string, NoPam> the_user() {
    const uid_t uid = ::getuid();
    passwd entry{};
    passwd* found = nullptr;
    // A 16 KiB buffer for the entry's strings; any lookup error, a buffer too small included,
    // fails the same way as no user.
    std::vector<char> buffer(16384);
    if (::getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr) {
        return fail(NoPam{NoPam::Kind::User, "this desk runs as uid " + std::to_string(uid) +
                                                 ", which the password database has no user for, so there is nobody "
                                                 "for PAM to authenticate"});
    }
    return std::string(entry.pw_name);
}

}  // namespace

Result<std::shared_ptr<const Pam>, NoPam> for_the_desk(const std::string& service, const std::filesystem::path& confdir,
                                                       std::chrono::milliseconds time_out) {
    // The user is found before the library loads, and each step fails with its own kind of NoPam.
    auto user = the_user();
    if (!user) return fail(std::move(user).error());
    auto library = std::make_shared<Pam::Library>();
    // The handle is closed with dlclose when the last holder of this Library goes, including a
    // thread still inside a transaction.
    library->handle.reset(::dlopen(library_name, RTLD_LAZY));
    if (!library->handle) {
        return fail(NoPam{NoPam::Kind::Library, std::string(library_name) +
                                                    " would not load, so this desk has nothing to unlock it with: " +
                                                    loader_error()});
    }
    auto start_confdir = symbol<StartConfdir>(library->handle.get(), "pam_start_confdir");
    if (!start_confdir) return fail(std::move(start_confdir).error());
    auto authenticate = symbol<Authenticate>(library->handle.get(), "pam_authenticate");
    if (!authenticate) return fail(std::move(authenticate).error());
    auto end = symbol<End>(library->handle.get(), "pam_end");
    if (!end) return fail(std::move(end).error());
    auto strerror = symbol<StrError>(library->handle.get(), "pam_strerror");
    if (!strerror) return fail(std::move(strerror).error());
    // The pointers are stored only once all four have been found.
    library->start_confdir = *start_confdir;
    library->authenticate = *authenticate;
    library->end = *end;
    library->strerror = *strerror;
    check(service.find('\0') == std::string::npos, "the config refuses a service with a NUL in it");
    check(confdir.native().find('\0') == std::string::npos, "a command-line argument holds no NUL");
    auto pam = std::make_shared<const Pam>(std::move(library), service, confdir, std::move(user).value(), time_out);
    // A missing service file is only logged; the Pam is still returned, and each offer answers
    // CouldNotCheck until the file appears.
    if (auto undeclared = pam->undeclared()) {
        log::error(target, "this desktop locks, and cannot be unlocked until the file is added",
                   {log::Field::plain("why", undeclared->text())});
    }
    return std::shared_ptr<const Pam>(std::move(pam));
}

Pam::Pam(std::shared_ptr<const Library> library, std::string service, std::filesystem::path confdir, std::string user,
         std::chrono::milliseconds time_out)
    : library_(std::move(library)),
      service_(std::move(service)),
      confdir_(std::move(confdir)),
      file_(confdir_ / service_),
      user_(std::move(user)),
      time_out_(time_out) {}

std::optional<Undeclared> Pam::undeclared() const {
    struct stat found {};
    // Any stat failure, not only a missing file, counts as undeclared; this runs on every offer,
    // so adding the file needs no restart.
    if (::stat(file_.c_str(), &found) == 0) return std::nullopt;
    return Undeclared{utf8::sanitized(service_), file_};
}

lock::Verdict Pam::opens_the_desk(std::string_view passphrase) const {
    // A NUL would cut the C string that PAM is handed, so such a passphrase is refused outright,
    // as a no.
    if (passphrase.find('\0') != std::string_view::npos) return false;
    if (auto undeclared = this->undeclared()) return lock::CouldNotCheck{undeclared->text()};
    // The transaction runs on a thread of its own, so that one PAM never ends leaves the desk
    // refusing rather than checking for ever; such a thread ends with its transaction.
    auto pending = std::make_shared<Pending>();
    // The thread holds the Pam, and through it the library, along with the Pending and its own
    // copy of the passphrase, so all of them outlive a wait that gives up.
    auto started = Thread::spawn_detached(
        "lock verifier", [self = shared_from_this(), pending, passphrase = lock::Passphrase(passphrase)] {
            lock::Verdict verdict = self->authenticate(passphrase.text());
            std::lock_guard hold(pending->mutex);
            pending->verdict = std::move(verdict);
            pending->done.notify_all();
        });
    if (!started) return lock::CouldNotCheck{"no thread would start for the PAM transaction: " + started.error().text()};
    std::unique_lock hold(pending->mutex);
    // wait_for with a predicate is false only when time_out_ passed with no verdict; the thread
    // then finishes into the Pending alone.
    if (!pending->done.wait_for(hold, time_out_, [&] { return pending->verdict.has_value(); })) {
        return lock::CouldNotCheck{"the PAM transaction did not end within " + std::to_string(time_out_.count()) +
                                   " ms; it is left to end by itself"};
    }
    return std::move(*pending->verdict);
}

lock::Verdict Pam::authenticate(std::string_view passphrase) const {
    // PAM's data pointer is this view, which stays valid while this call runs.
    Conversation conversation{converse, &passphrase};
    Handle* handle = nullptr;
    const int started =
        library_->start_confdir(service_.c_str(), user_.c_str(), &conversation, confdir_.c_str(), &handle);
    // A failed start returns at once, with no transaction to end.
    if (started != success) return library_->failure("pam_start_confdir", started);
    const int result = library_->authenticate(handle, 0);
    // pam_end gets the authentication result as its status, whatever it was.
    library_->end(handle, result);
    if (result == success) return true;
    // Only success opens and only an authentication error is a plain no; any other code is
    // reported as a failure to check.
    if (result == auth_error) return false;
    return library_->failure("pam_authenticate", result);
}

}  // namespace velmora::compositor::pam

/*
 * Carries out a power verb. It builds the system command for it, using XDG_SESSION_ID only when
 * that variable is valid UTF-8, and then asks for confirmation over the session bus. It returns 0
 * when the dialog is declined. Otherwise execvp replaces the process with the command, so the
 * final return is reached only when exec fails.
 */
#include "power_verb.hpp"

#include <unistd.h>

#include <cstdlib>
#include <vector>

#include "velmora/sys_error.hpp"
#include "velmora/utf8.hpp"

namespace velmora::launch {

Result<int, std::string> power_verb(power::Power power) {
    std::optional<std::string> session_id;
    if (const char* value = std::getenv("XDG_SESSION_ID"); value != nullptr && utf8::valid(value)) session_id = value;
    auto command = power::command(power, session_id);
    if (!command) return fail(std::move(command).error());

    auto bus = dbus::Connection::open(dbus::Bus::Session, "power");
    if (!bus) return fail("cannot reach the session bus: " + bus.error().text());
    auto yes = power::confirmed(*bus, power, ::getpid());
    if (!yes) return fail(std::move(yes).error());
    if (!*yes) return 0;

    // The argv array points into the strings of command, which must stay alive until execvp. The
    // program name is also argv[0], and the list ends with the null pointer that execvp requires.
    std::vector<char*> argv{command->program.data()};
    for (std::string& argument : command->arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);
    ::execvp(command->program.c_str(), argv.data());
    return fail("cannot run " + command->program + ": " + SysError::last().text());
}

}  // namespace velmora::launch

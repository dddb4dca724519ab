/*
 * Checks how a launched program gets its own systemd user scope. The program name is reduced to
 * its last path part when that part is a plain UTF-8 name, and is otherwise kept whole. Every byte
 * outside the kept set becomes a lowercase \x escape, and the result is cut to 48 bytes.
 * scope_unit_name joins that text with 64 bits as 16 hex digits, and in_a_scope wraps the command
 * in systemd-run under that unit. Each case drives both functions, so their escaping must agree.
 */
#include "velmora/compositor/startup/app_scope.hpp"

#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

namespace velmora::compositor {
namespace {

TEST(AppScope, UnitNamesEscapeTheProgramName) {
    // Sixty plain bytes need no escaping and are cut to 48, the most of the program that the unit
    // name keeps.
    const std::string sixty(60, 'a');
    const struct {
        std::string program;
        std::string escaped;
    } cases[] = {
        {"/usr/bin/foot", "foot"},
        {"foot", "foot"},
        {"my-app", "my\\x2dapp"},
        {"my app", "my\\x20app"},
        {"org.kde:k_3", "org.kde:k_3"},
        {"/opt/caf\xC3\xA9", "caf\\xc3\\xa9"},
        {sixty, std::string(48, 'a')},
        {"", ""},
        // no plain UTF-8 name at the end: the whole text is the name
        {"/opt/x\xff", "\\x2fopt\\x2fx\\xff"},
        {"bin/..", "bin\\x2f.."},
        // the cut counts bytes, even inside a character
        {std::string(47, 'b') + "\xC3\xA9", std::string(47, 'b') + "\\xc3"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(escaped_program_name(c.program), c.escaped) << c.program;
        // The bits are written as 16 lowercase hex digits with leading zeros, so 0x1f becomes
        // 000000000000001f.
        EXPECT_EQ(scope_unit_name(c.program, 0x1f), "app-velmora-" + c.escaped + "-000000000000001f.scope");
    }
    EXPECT_EQ(scope_unit_name("foot", 0xfedcba9876543210), "app-velmora-foot-fedcba9876543210.scope");
}

TEST(AppScope, TheCommandRunsInsideSystemdRun) {
    // The scope is a user scope in app.slice that is collected when it ends, and the program's own
    // arguments follow the -- unchanged.
    EXPECT_EQ(in_a_scope({"/usr/bin/foot", "--server", "-e"}, 0xabc),
              (std::vector<std::string>{"systemd-run", "--user", "--scope", "--slice=app.slice", "--collect",
                                        "--quiet", "--unit=app-velmora-foot-0000000000000abc.scope", "--",
                                        "/usr/bin/foot", "--server", "-e"}));
}

TEST(AppScope, RandomBitsMakeEachUnitNameNew) {
    const std::string first = scope_unit_name("foot", unit_bits());
    const std::string second = scope_unit_name("foot", unit_bits());
    EXPECT_TRUE(std::regex_match(first, std::regex("app-velmora-foot-[0-9a-f]{16}\\.scope"))) << first;
    // Two draws of 64 random bits are expected to differ.
    EXPECT_NE(first, second);
}

}  // namespace
}  // namespace velmora::compositor

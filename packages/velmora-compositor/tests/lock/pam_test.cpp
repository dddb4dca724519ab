/*
 * Tests the PAM verifier that for_the_desk builds against a configuration folder that belongs to
 * the test. PamFolder writes the service file, pam_for makes a Pam for a service name and a
 * time-out, and opens_the_desk returns a Verdict. The Verdict holds true or false, or a
 * CouldNotCheck with a message. The tests cover which passphrases open the desk, a missing service
 * file that is logged at start and read again on each check, failures of the PAM stack, a hanging
 * check, and the logging of what the modules say.
 */
#include "velmora/compositor/lock/pam.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "lock/pam_folder.hpp"
#include "velmora/log.hpp"
#include "velmora/testing/promptness.hpp"

namespace velmora::compositor::pam {
namespace {

using namespace std::chrono_literals;
using testing::PamFolder;
using ::testing::HasSubstr;

// Records a test failure and returns nullptr if for_the_desk fails, so the caller's
// ASSERT_TRUE(pam) then stops the test.
std::shared_ptr<const Pam> pam_for(const PamFolder& folder, const std::string& service = "velmora-test",
                                   std::chrono::milliseconds time_out = check_time_out) {
    auto made = for_the_desk(service, folder.confdir(), time_out);
    if (!made) ADD_FAILURE() << made.error().message;
    return made ? made.value() : nullptr;
}

// Returns the CouldNotCheck message, or "(a verdict)" when the verdict is true or false, so a
// failed comparison still prints something readable.
std::string could_not_check(const lock::Verdict& verdict) {
    const auto* error = std::get_if<lock::CouldNotCheck>(&verdict);
    return error != nullptr ? error->message : "(a verdict)";
}

TEST(Pam, TheServiceDecidesWhichPassphraseOpensTheDesk) {
    PamFolder folder;
    folder.matrix();
    const auto pam = pam_for(folder);
    ASSERT_TRUE(pam);
    EXPECT_EQ(pam->opens_the_desk(testing::right_passphrase), lock::Verdict(true));
    EXPECT_EQ(pam->opens_the_desk("wrong"), lock::Verdict(false));
    // An empty passphrase is refused, not reported as something that could not be checked.
    EXPECT_EQ(pam->opens_the_desk(""), lock::Verdict(false));
    // PAM would read the text only up to the NUL, which is the right passphrase.
    EXPECT_EQ(pam->opens_the_desk(testing::right_passphrase + std::string(1, '\0') + "x"), lock::Verdict(false));
}

TEST(Pam, AMissingServiceFileIsLoggedAtStartAndEveryCheckFailsUntilItIsAdded) {
    PamFolder folder;
    log::Capture capture;
    const auto pam = pam_for(folder);
    ASSERT_TRUE(pam);
    const auto events = capture.events();
    // Making the Pam without a service file logs exactly one event, at error level, with the full
    // explanation in its first field.
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].level, log::Level::Error);
    EXPECT_EQ(events[0].message, "this desktop locks, and cannot be unlocked until the file is added");
    const std::string file = (folder.confdir() / "velmora-test").string();
    const std::string undeclared =
        "there is no " + file +
        " for PAM to read the service \"velmora-test\" from, so this desktop locks and nothing unlocks it. Declare the "
        "service: on NixOS, `security.pam.services.velmora-test = {};` in the system configuration; elsewhere, install "
        "Velmora's package or add that file";
    EXPECT_EQ(events[0].fields.at(0).value, undeclared);

    // A check before the file exists returns the same explanation that was logged at start.
    EXPECT_EQ(could_not_check(pam->opens_the_desk(testing::right_passphrase)), undeclared);
    // The service file is written only after the Pam was made, so the true verdict below shows the
    // file is read at check time.
    folder.matrix();
    EXPECT_EQ(pam->opens_the_desk(testing::right_passphrase), lock::Verdict(true)) << "no restart needed";
}

TEST(Pam, FailuresOfThePamStackCannotBeChecked) {
    PamFolder folder;
    struct Case {
        const char* stack;
        const char* message;
    };
    // Each case pairs a stack with a part of the expected message; the third case checks only the
    // prefix, since the text for a module that cannot be loaded comes from PAM.
    const Case cases[] = {
        {"pam_debug.so auth=service_err", "pam_authenticate failed with 3: Error in service module"},
        {"pam_debug.so auth=conv_err", "pam_authenticate failed with 19: Conversation error"},
        {"no_such_module.so", "pam_authenticate failed with"},
    };
    for (const Case& c : cases) {
        // Each case overwrites the same service file and gets a fresh Pam.
        folder.declare("velmora-test", std::string("auth required ") + testing::pam_modules + c.stack);
        const auto pam = pam_for(folder);
        ASSERT_TRUE(pam);
        EXPECT_THAT(could_not_check(pam->opens_the_desk("anything")), HasSubstr(c.message)) << c.stack;
    }
}

TEST(Pam, ACheckThatHangsTimesOutAsUnverifiable) {
    PamFolder folder;
    // Far longer than a loaded machine takes to give up after 200 ms.
    folder.declare("velmora-test", "auth required " + testing::pam_modules + "pam_exec.so quiet /bin/sleep 10");
    // A 200 ms time-out, which is far shorter than the ten-second sleep in the stack.
    const auto pam = pam_for(folder, "velmora-test", 200ms);
    ASSERT_TRUE(pam);
    const auto started = std::chrono::steady_clock::now();
    EXPECT_THAT(could_not_check(pam->opens_the_desk("anything")), HasSubstr("did not end within 200 ms"));
    // The check must come back within the promptness allowance, which shows the sleep was not
    // waited for.
    EXPECT_LT(std::chrono::steady_clock::now() - started, velmora::testing::at_once);
}

TEST(Pam, WhatThePamStackSaysIsLoggedAndItsPromptsGetThePassphrase) {
    PamFolder folder;
    // pam_chatty is optional and only talks, so the verdict rests on pam_matrix alone.
    folder.declare("velmora-test", "auth optional " + testing::pam_wrapper_modules + "pam_chatty.so errors info\n" +
                                       "auth required " + testing::pam_wrapper_modules +
                                       "pam_matrix.so passdb=" + (folder.confdir() / "passdb").string());
    const auto pam = pam_for(folder);
    ASSERT_TRUE(pam);
    // Created after the Pam is made, so only the events of this one check are captured.
    log::Capture capture;
    EXPECT_EQ(pam->opens_the_desk(testing::right_passphrase), lock::Verdict(true));
    bool said = false;
    for (const auto& event : capture.events()) {
        // Every event from the PAM target must carry the same message and a "said" field that
        // never contains the passphrase.
        if (event.target != "velmora_compositor::pam") continue;
        EXPECT_EQ(event.message, "PAM, on unlocking this desktop");
        EXPECT_EQ(event.fields.at(0).name, "said");
        EXPECT_THAT(event.fields.at(0).value, ::testing::Not(HasSubstr(testing::right_passphrase)));
        said = true;
    }
    // At least one such event must have been logged.
    EXPECT_TRUE(said);
}

}  // namespace
}  // namespace velmora::compositor::pam

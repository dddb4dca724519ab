// One size change in flight per window, the 500 ms rule, and which resize a commit answers.
#include "velmora/compositor/windows/configure_answers.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <vector>

namespace velmora::compositor::configure_answers {
namespace {

using Answers = ConfigureAnswers<std::uint32_t>;
using std::chrono::milliseconds;

const Instant start = Instant() + std::chrono::hours(1);
Instant at(int ms) { return start + milliseconds(ms); }

Resize resize(std::uint64_t number, std::int32_t width) {
    return Resize{number, Pixels{std::uint32_t(width) * 2, 400}, Size{width, 200}};
}

// What the window's owner does with an answer: sends at once under the next serial.
struct Window {
    Answers answers;
    std::uint32_t next_serial = 10;
    std::vector<std::uint64_t> configured;  // numbers, in the order sent
    std::vector<bool> new_sizes;            // whether each awaited a new size

    void send(const Resize& r, Instant now) {
        new_sizes.push_back(answers.sent(next_serial++, r, now));
        configured.push_back(r.number);
    }
    Asked ask(const Resize& r, Instant now) {
        Asked asked = answers.asked(r, now);
        if (std::holds_alternative<asked::Now>(asked)) send(r, now);
        return asked;
    }
    void commit(std::optional<std::uint32_t> acknowledged, Instant now) {
        if (auto held = answers.answered(acknowledged)) send(*held, now);
    }
    void timer(Instant now) {
        if (auto held = answers.overdue(now)) send(*held, now);
    }
};

TEST(ConfigureAnswers, SerialsAreOrderedWithWrapAround) {
    struct Case {
        std::uint32_t a;
        std::uint32_t b;
        bool at_or_before;
    };
    const Case cases[] = {
        {1, 2, true},
        {2, 1, false},
        {5, 5, true},
        {4294967290u, 5, true},
        {5, 4294967290u, false},
        {0, 2147483646u, true},   // just inside half the range: plain order
        {0, 2147483647u, false},  // half the range apart: reversed
        {2147483647u, 0, true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(at_or_before(c.a, c.b), c.at_or_before) << c.a << " vs " << c.b;
}

TEST(ConfigureAnswers, ASilentClientGetsOnlyTheNewestSizeAfterTheAnswerTime) {
    Window window;
    EXPECT_EQ(window.ask(resize(1, 100), at(0)), Asked(asked::Now{}));
    EXPECT_EQ(window.ask(resize(2, 110), at(40)), Asked(asked::Later{at(500)}));
    EXPECT_EQ(window.ask(resize(3, 120), at(80)), Asked(asked::Held{}));
    window.timer(at(499));
    EXPECT_EQ(window.configured, (std::vector<std::uint64_t>{1}));
    window.timer(at(500));
    EXPECT_EQ(window.configured, (std::vector<std::uint64_t>{1, 3}));
    // The third is awaited now, from the time it went out.
    EXPECT_EQ(window.answers.awaited()->serial, 11u);
    EXPECT_EQ(window.answers.awaited()->at, at(500));
    // A resize a whole answer time after the awaited one goes out at once.
    EXPECT_EQ(window.ask(resize(4, 130), at(1000)), Asked(asked::Now{}));
    EXPECT_EQ(window.configured, (std::vector<std::uint64_t>{1, 3, 4}));
}

TEST(ConfigureAnswers, AnAnswerSendsTheHeldSizeAndTheTimerThenFindsNothingDue) {
    Window window;
    window.ask(resize(1, 100), at(0));
    window.ask(resize(2, 110), at(10));
    window.ask(resize(3, 120), at(20));
    window.commit(9, at(30));  // an older configure answers nothing
    EXPECT_EQ(window.configured, (std::vector<std::uint64_t>{1}));
    window.commit(10, at(50));
    EXPECT_EQ(window.configured, (std::vector<std::uint64_t>{1, 3}));
    window.timer(at(500));
    EXPECT_EQ(window.configured, (std::vector<std::uint64_t>{1, 3}));
    EXPECT_FALSE(window.answers.held());
}

TEST(ConfigureAnswers, TheSizeLastSentGoesOutAtOnceWithoutANewWait) {
    Window window;
    window.ask(resize(1, 100), at(0));
    EXPECT_EQ(window.ask(resize(2, 100), at(10)), Asked(asked::Now{}));
    EXPECT_EQ(window.configured, (std::vector<std::uint64_t>{1, 2}));
    EXPECT_EQ(window.new_sizes, (std::vector<bool>{true, false}));
    EXPECT_EQ(window.answers.sent().size(), 2u);
    EXPECT_EQ(window.answers.awaited()->serial, 10u);
    EXPECT_EQ(window.answers.awaited()->at, at(0));
}

TEST(ConfigureAnswers, AnAnswerPastTheWrapEndsTheWait) {
    Window window;
    window.next_serial = 4294967290u;
    window.ask(resize(1, 100), at(0));
    window.ask(resize(2, 110), at(10));
    window.commit(std::nullopt, at(20));
    EXPECT_TRUE(window.answers.awaited());
    window.commit(5, at(30));
    EXPECT_EQ(window.configured, (std::vector<std::uint64_t>{1, 2}));
    EXPECT_EQ(window.answers.awaited()->serial, 4294967291u);
}

TEST(ConfigureAnswers, ACommitAnswersTheNewestConfigureItAcknowledged) {
    struct Case {
        const char* name;
        std::optional<std::uint32_t> acknowledged;
        NumberFor expected;
        std::size_t left;  // entries kept in `sent`
    };
    // Sent: serial 10 for resize 7, 11 for 0 (a number the engine may give), 12 for 8.
    const Case cases[] = {
        {"the middle one", 11, {0, Pixels{22, 2}}, 2},
        {"the newest", 12, {8, Pixels{33, 3}}, 1},
        {"one past the newest", 13, {8, Pixels{33, 3}}, 1},
        {"older than all: the pixels of an entry numbered 0", 9, {0, Pixels{22, 2}}, 3},
        {"nothing acknowledged", std::nullopt, {0, Pixels{22, 2}}, 3},
        {"the oldest", 10, {7, Pixels{11, 1}}, 3},
    };
    for (const Case& c : cases) {
        Answers answers;
        answers.sent(10, Resize{7, Pixels{11, 1}, Size{1, 1}}, at(0));
        answers.sent(11, Resize{0, Pixels{22, 2}, Size{2, 2}}, at(0));
        answers.sent(12, Resize{8, Pixels{33, 3}, Size{3, 3}}, at(0));
        EXPECT_EQ(answers.number_for(c.acknowledged), c.expected) << c.name;
        EXPECT_EQ(answers.sent().size(), c.left) << c.name;
        // A second commit of the same configure answers the same resize.
        EXPECT_EQ(answers.number_for(c.acknowledged), c.expected) << c.name;
    }
}

TEST(ConfigureAnswers, NoRecordedEntryGivesNoPixels) {
    Answers answers;
    EXPECT_EQ(answers.number_for(5), (NumberFor{0, std::nullopt}));
    answers.sent(10, Resize{7, Pixels{11, 1}, Size{1, 1}}, at(0));
    EXPECT_EQ(answers.number_for(9), (NumberFor{0, std::nullopt}));
}

}  // namespace
}  // namespace velmora::compositor::configure_answers

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <set>
#include <string>
#include <unistd.h>

#include "page_lines.hpp"
#include "velmora/json/record.hpp"
#include "velmora/protocol/launcher_link.hpp"

namespace {

namespace json = velmora::json;
using namespace velmora::protocol;

template <class V>
std::size_t variant_count() {
    return std::variant_size_v<json::VariantBase<V>>;
}

TEST(PageLineRoundTrip, EveryVariantReadsBackEqual) {
    std::set<std::size_t> messages, requests, answers, picks;
    for (const ChromeMessage& m : page_lines::every_variant()) {
        // Written as the launcher sends it, read as the compositor reads it.
        const std::string sent = chrome_message_line(m);
        ASSERT_TRUE(sent.ends_with('\n')) << sent;
        const std::string line = sent.substr(0, sent.size() - 1);
        auto back = json::read<ChromeMessage>(line);
        ASSERT_TRUE(back) << line << ": " << back.error().to_string();
        EXPECT_EQ(*back, m) << line;
        EXPECT_EQ(json::to_string(*back), line);

        messages.insert(m.index());
        if (auto* r = std::get_if<ChromeMessage::SystemRequest>(&m)) requests.insert(r->request.index());
        if (auto* a = std::get_if<ChromeMessage::AnswerPortalRequest>(&m)) {
            answers.insert(a->answer.index());
            if (auto* cast = std::get_if<PortalAnswer::ScreenCast>(&a->answer))
                for (const CastPick& p : cast->sources) picks.insert(p.index());
        }
    }
    EXPECT_EQ(messages.size(), variant_count<ChromeMessage>());
    EXPECT_EQ(requests.size(), variant_count<SystemRequest>());
    EXPECT_EQ(answers.size(), variant_count<PortalAnswer>());
    EXPECT_EQ(picks.size(), variant_count<CastPick>());
}

// Written lines must be JSON to every reader of the link, not only to our own.
TEST(PageLineRoundTrip, NodeParsesEveryWrittenLine) {
    if (std::system("command -v node >/dev/null 2>&1") != 0) GTEST_SKIP() << "node is not on PATH";

    char path[] = "/tmp/velmora-page-lines-XXXXXX";
    const int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    close(fd);
    std::size_t count = 0;
    {
        std::ofstream out(path, std::ios::binary);
        for (const ChromeMessage& m : page_lines::every_variant()) {
            out << json::to_string(m) << '\n';
            ++count;
        }
        for (const auto& e : page_lines::examples()) {
            out << json::to_string(e.message) << '\n';
            ++count;
        }
    }
    const std::string command =
        std::string("node -e '") +
        "const lines = require(\"fs\").readFileSync(0, \"utf8\").split(\"\\n\").filter(l => l.length);"
        "let parsed = 0; for (const l of lines) { JSON.parse(l); parsed++; } console.log(parsed);' < " +
        path + " 2>&1";
    std::string output;
    if (FILE* p = popen(command.c_str(), "r")) {
        char buf[256];
        while (std::fgets(buf, sizeof buf, p)) output += buf;
        EXPECT_EQ(pclose(p), 0) << output;
    } else {
        ADD_FAILURE() << "cannot run node";
    }
    unlink(path);
    EXPECT_EQ(output, std::to_string(count) + "\n");
}

}  // namespace

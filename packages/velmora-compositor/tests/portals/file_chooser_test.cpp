// The file chooser's dialog from an application's options, and its reply from the shell's answer.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "velmora/compositor/portals/file_chooser.hpp"

namespace velmora::compositor::testing {
namespace {

namespace fc = portals::file_chooser;
using dbus::Variant;
using dbus::VariantMap;
using protocol::FileChooserMode;
using Patterns = std::vector<std::tuple<std::uint32_t, std::string>>;
using WireFilter = std::tuple<std::string, Patterns>;

// png maps to one extension and jpeg to two, so tests can tell which MIME entries were expanded.
host::file_filters::MimeTypes types() {
    host::file_filters::MimeTypes table;
    table.types["image/png"] = {"png"};
    table.types["image/jpeg"] = {"jpg", "jpeg"};
    return table;
}

// Builds an "ay" byte string from exactly the given characters, adding no terminating NUL.
Variant bytes(std::string_view text) { return Variant::byte_array({text.begin(), text.end()}); }

// Fixes title and home folder, so only options, mode and MIME table vary between tests.
fc::Asked asked(const VariantMap& options, FileChooserMode mode = FileChooserMode::Open,
                const host::file_filters::MimeTypes& table = types()) {
    return fc::asked(mode, "Open a picture", options, table, "/home/u");
}

std::vector<std::string> names(const fc::Asked& asked) {
    std::vector<std::string> out;
    for (const auto& filter : asked.dialog.filters) out.push_back(filter.name);
    return out;
}

// Only mode, title and home are set in the expected dialog; every other field keeps its default,
// so no filters, no current filter and single selection.
TEST(FileChooserDialog, NoOptionsAskForOneFileToOpen) {
    const auto dialog = asked({}).dialog;
    protocol::FileChooserDialog expected;
    expected.mode = FileChooserMode::Open;
    expected.title = "Open a picture";
    expected.home = "/home/u";
    EXPECT_EQ(dialog, expected);
}

// Of the five given filters, "Nothing" has no patterns and "Unknown" names a type absent from the
// table, so both drop out and three remain.
TEST(FileChooserDialog, FiltersAreResolvedAndTheCurrentOneFoundOrAppended) {
    const WireFilter text{"Text", {{0, "*.txt"}}};
    const WireFilter pictures{"Pictures", {{1, "image/png"}, {0, "*.[Jj][Pp][Gg]"}}};
    const WireFilter anything{"Anything", {{0, "*"}}};
    const WireFilter nothing{"Nothing", {}};
    const WireFilter unknown_type{"Unknown", {{1, "application/x-unheard-of"}}};
    const Variant given = Variant::of(std::vector<WireFilter>{text, nothing, pictures, unknown_type, anything});

    // The current filter equal to a given one is found in the shortened list.
    auto same = asked({{"filters", given}, {"current_filter", Variant::of(pictures)}});
    EXPECT_EQ(names(same), (std::vector<std::string>{"Text", "Pictures", "Anything"}));
    // image/png yields png and the case-bracketed glob yields jpg; image/jpeg is not named, so
    // jpeg does not appear.
    EXPECT_EQ(same.dialog.filters[1].extensions, (std::vector<std::string>{"png", "jpg"}));
    EXPECT_TRUE(same.dialog.filters[2].extensions.empty()) << "* matches every file";
    EXPECT_EQ(same.dialog.current_filter, 1u);
    ASSERT_EQ(same.offered.size(), 3u);
    // offered keeps each kept filter in the caller's own pattern form, at the same index as in the
    // dialog, so a chosen index can be mapped back.
    EXPECT_EQ(same.offered[1], (fc::Filter{"Pictures", {{1, "image/png"}, {0, "*.[Jj][Pp][Gg]"}}}));

    // Same name, other patterns: another filter, appended and current.
    const WireFilter other_pictures{"Pictures", {{0, "*.gif"}}};
    // Same name as a kept filter but different patterns, so it is appended after the three as
    // index 3 instead of matching index 1.
    auto appended = asked({{"filters", given}, {"current_filter", Variant::of(other_pictures)}});
    EXPECT_EQ(names(appended), (std::vector<std::string>{"Text", "Pictures", "Anything", "Pictures"}));
    EXPECT_EQ(appended.dialog.current_filter, 3u);

    // A list of another shape is no list; the current filter is then the only one.
    auto stray = asked({{"filters", Variant::array("v", {Variant::boxed(Variant::of(text))})},
                        {"current_filter", Variant::of(pictures)}});
    EXPECT_EQ(names(stray), (std::vector<std::string>{"Pictures"}));
    EXPECT_EQ(stray.dialog.current_filter, 0u);

    // Without MIME types a filter of types alone is left out, and so is a current one.
    auto untyped = asked({{"filters", Variant::of(std::vector<WireFilter>{{"Png", {{1, "image/png"}}}, text})},
                          {"current_filter", Variant::of(WireFilter{"Png", {{1, "image/png"}}})}},
                         FileChooserMode::Open, {});
    EXPECT_EQ(names(untyped), (std::vector<std::string>{"Text"}));
    EXPECT_EQ(untyped.dialog.current_filter, std::nullopt);
}

TEST(FileChooserDialog, OptionsOfAnotherTypeCountAsAbsent) {
    // Each option is kept only in its expected type: an int label, a string for multiple, a string
    // folder where bytes are expected, a string list for files and two-field choices all count as
    // absent; the bool directory and string name are taken.
    const auto dialog = asked({{"accept_label", Variant(std::int32_t{1})},
                               {"multiple", Variant("yes")},
                               {"directory", Variant(true)},
                               {"current_folder", Variant("/home/u/Documents")},
                               {"current_name", Variant("draft.odt")},
                               {"files", Variant::of(std::vector<std::string>{"a"})},
                               {"choices", Variant::of(std::vector<std::tuple<std::string, std::string>>{{"a", "b"}})}})
                            .dialog;
    EXPECT_EQ(dialog.accept_label, std::nullopt);
    EXPECT_FALSE(dialog.multiple);
    EXPECT_TRUE(dialog.directory);
    EXPECT_EQ(dialog.current_folder, std::nullopt);
    EXPECT_EQ(dialog.current_name, "draft.odt");
    EXPECT_TRUE(dialog.files.empty());
    EXPECT_TRUE(dialog.choices.empty());
}

TEST(FileChooserDialog, ChoicesFilesAndByteStringPathsAreTakenOver) {
    using Options = std::vector<std::tuple<std::string, std::string>>;
    // Each choice is id, label, options and default; an empty option list is kept as a choice.
    const auto choices = Variant::of(std::vector<std::tuple<std::string, std::string, Options, std::string>>{
        {"encoding", "Encoding", {{"utf8", "Unicode"}, {"latin1", "Western"}}, "utf8"}, {"bold", "Bold", {}, "true"}});
    const auto dialog = asked({{"choices", choices},
                               {"files", Variant::array("ay", {bytes("a.txt"), bytes("b\xff.txt")})},
                               {"current_folder", bytes(std::string("/home/u/Docs\0", 13))}},
                              FileChooserMode::SaveFiles)
                            .dialog;
    ASSERT_EQ(dialog.choices.size(), 2u);
    EXPECT_EQ(dialog.choices[0], (protocol::FileChoice{"encoding", "Encoding", {{"utf8", "Unicode"}, {"latin1", "Western"}}, "utf8"}));
    EXPECT_EQ(dialog.choices[1].id, "bold");
    // The invalid byte 0xff in a file name becomes U+FFFD, encoded as EF BF BD.
    EXPECT_EQ(dialog.files, (std::vector<std::string>{"a.txt", "b\xEF\xBF\xBD.txt"}));
    // The 13-byte folder ends in a NUL, which is stripped.
    EXPECT_EQ(dialog.current_folder, "/home/u/Docs");
}

TEST(FileChooserDialog, ACurrentFileNamesTheFolderAndTheName) {
    using Opt = std::optional<std::string>;
    // current_file replaces both the given folder and name: a bare name gives an empty folder, a
    // trailing slash makes the last part the name, ".." leaves only a folder, and "/" or an empty
    // path leave neither, dropping the given ones too.
    const std::tuple<std::string, Opt, Opt> cases[] = {
        {std::string("/home/u/report.pdf\0", 19), "/home/u", "report.pdf"},
        {"report.pdf", "", "report.pdf"},
        {"/report.pdf", "/", "report.pdf"},
        {"/home/u/", "/home", "u"},
        {"/home/..", "/home", std::nullopt},
        {"/", std::nullopt, std::nullopt},
        {"", std::nullopt, std::nullopt},
    };
    for (const auto& [file, folder, name] : cases) {
        const auto dialog = asked({{"current_folder", bytes("/elsewhere")},
                                   {"current_name", Variant("other.pdf")},
                                   {"current_file", bytes(file)}},
                                  FileChooserMode::Save)
                                .dialog;
        EXPECT_EQ(dialog.current_folder, folder) << file;
        EXPECT_EQ(dialog.current_name, name) << file;
    }
}

using Answer = protocol::PortalAnswer;

// Wraps chosen paths, choice values and an optional chosen filter index as the shell's file
// chooser answer.
Answer files(std::vector<std::string> paths, std::map<std::string, std::string> choices = {},
             std::optional<std::uint32_t> filter = std::nullopt) {
    return Answer::FileChooser{{std::move(paths), std::move(choices), filter}};
}

// Decodes the reply body as (u, a{sv}) and dereferences it without a check, so a malformed reply
// fails inside the helper.
std::tuple<std::uint32_t, VariantMap> replied(const fc::Asked& asked, const Answer& answer) {
    return *dbus::read_body<std::uint32_t, VariantMap>(fc::reply(asked, answer));
}

Variant uris(std::vector<std::string> list) { return Variant::of(list); }

// Space, # and % become %20, %23 and %25, and the UTF-8 bytes of é are percent-encoded; choices
// come back as an (ss) array in key order, and current_filter is absent when no filter was chosen.
TEST(FileChooserReply, AnswersBecomeResponsesAndEncodedUris) {
    const auto open = asked({});
    const auto [code, results] = replied(open, files({"/tmp/a b#%.txt", "/home/u/\xC3\xA9t\xC3\xA9"}, {{"b", "x"}, {"a", "true"}}));
    EXPECT_EQ(code, 0u);
    EXPECT_EQ(results.at("uris"), uris({"file:///tmp/a%20b%23%25.txt", "file:///home/u/%C3%A9t%C3%A9"}));
    EXPECT_EQ(results.at("choices"),
              Variant::of(std::vector<std::tuple<std::string, std::string>>{{"a", "true"}, {"b", "x"}}));
    EXPECT_FALSE(results.contains("current_filter"));

    // No paths still succeeds, with an empty uris list and an empty (ss) choices array.
    EXPECT_EQ(replied(open, files({})), (std::tuple<std::uint32_t, VariantMap>{
                                          0, {{"uris", uris({})}, {"choices", Variant::array("(ss)", {})}}}));
    // Canceled answers 1; Refused, Access, any relative path such as "tmp/b", or an empty path
    // answer 2, and failure replies carry no results.
    const std::pair<Answer, std::uint32_t> others[] = {
        {Answer::Canceled{}, 1},
        {Answer::Refused{}, 2},
        {Answer::Access{}, 2},
        {files({"/tmp/a", "tmp/b"}), 2},
        {files({""}), 2},
    };
    for (const auto& [answer, response] : others)
        EXPECT_EQ(replied(open, answer), (std::tuple<std::uint32_t, VariantMap>{response, {}}));
}

TEST(FileChooserReply, TheChosenFilterGoesBackInTheCallersForm) {
    const WireFilter text{"Text", {{0, "*.TXT"}}};
    const WireFilter nothing{"Nothing", {{1, "application/x-unheard-of"}}};
    const WireFilter pictures{"Pictures", {{1, "image/*"}}};
    // The unknown type is dropped, leaving Text and Pictures as indexes 0 and 1 of what was
    // offered.
    const auto offered = asked({{"filters", Variant::of(std::vector<WireFilter>{text, nothing, pictures})}});
    ASSERT_EQ(offered.offered.size(), 2u);
    // Index 1 maps back to the Pictures filter exactly as the caller gave it.
    EXPECT_EQ(std::get<1>(replied(offered, files({"/a.png"}, {}, 1))).at("current_filter"), Variant::of(pictures));
    // Index 2 is past the offered filters, so the whole answer becomes 2 with no results.
    EXPECT_EQ(replied(offered, files({"/a.png"}, {}, 2)), (std::tuple<std::uint32_t, VariantMap>{2, {}}));
}

TEST(FileChooserReply, SavingSeveralFilesPutsEveryNameInEveryFolder) {
    const auto two = asked({{"files", Variant::array("ay", {bytes("a.txt"), bytes("b.txt")})}}, FileChooserMode::SaveFiles);
    EXPECT_EQ(std::get<1>(replied(two, files({"/x/", "/y", "/"}))).at("uris"),
              uris({"file:///x/a.txt", "file:///x/b.txt", "file:///y/a.txt", "file:///y/b.txt", "file:///a.txt",
                    "file:///b.txt"}));
    // With no file names asked for, chosen folders produce no URIs but the answer still succeeds.
    const auto none = asked({}, FileChooserMode::SaveFiles);
    EXPECT_EQ(replied(none, files({"/x"})), (std::tuple<std::uint32_t, VariantMap>{
                                              0, {{"uris", uris({})}, {"choices", Variant::array("(ss)", {})}}}));
}

}  // namespace
}  // namespace velmora::compositor::testing

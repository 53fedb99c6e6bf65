// The help's pages as the help views get them by name: the effect pages the grid's context help
// asks for, the code reference made from the keyword table, the song's text page, the embedded
// archive's pages; names that are nobody's page get nothing, and serving writes no file.
#include "ui/pattern/EffectHelpPage.h"
#include "ui/visuals/help/CodeReference.h"
#include "ui/visuals/help/HelpPages.h"
#include "ui/visuals/help/PageText.h"

#include "engine/core/LiveEvent.h"
#include "platform/Folders.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <set>
#include <string>
#include <vector>

namespace TQ::test {
namespace helppages {

namespace fs = std::filesystem;

TEST(EffectHelpPageTest, EveryByteAnswersItsLettersPage) {
    const std::string letters = "ACDEFGHUIJKLMNOPQRXYZ";
    const char* const pages[] = {"FX_Axx.htm", "FX_Cxx.htm", "FX_Dxx.htm", "FX_Exx.htm", "FX_Exx.htm", "FX_Gxx.htm",
                                 "FX_Hxx.htm", "FX_Hxx.htm", "FX_Ixx.htm", "FX_Jxx.htm", "FX_Kxx.htm", "FX_Lxx.htm",
                                 "FX_Mxx.htm", "FX_Nxx.htm", "FX_Oxx.htm", "FX_Pxx.htm", "FX_Qxx.htm", "FX_Rxx.htm",
                                 "FX_Xxx.htm", "FX_Yxx.htm", "FX_Zxx.htm"};
    for (int byte = 0; byte < 256; ++byte) {
        const char letter = static_cast<char>(byte);
        if (letter == 'S') continue;
        const std::size_t at = letters.find(letter);
        const std::string expected = at == std::string::npos ? "FX_list.htm" : pages[at];
        // The parameter does not matter for any letter but S.
        for (int parameter : {0, 0x80, 0xF0, 255, -1, 256})
            EXPECT_EQ(effectHelpPage(letter, parameter), expected) << "byte " << byte << " parameter " << parameter;
    }
    // B, T, V, W and lower case have no page of their own.
    for (char letter : {'B', 'T', 'V', 'W', 'a', 's', 'x', '.', '\0'})
        EXPECT_EQ(effectHelpPage(letter, 0x10), "FX_list.htm") << letter;
}

TEST(EffectHelpPageTest, SAnswersByTheParametersHighNibble) {
    const char* const byNibble[16] = {
        "FX_S0x.htm", "FX_Sxx.htm", "FX_Sxx.htm", "FX_S3x.htm", "FX_S3x.htm", "FX_S3x.htm", "FX_Sxx.htm", "FX_S7x.htm",
        "FX_Xxx.htm", "FX_Sxx.htm", "FX_SAx.htm", "FX_SBx.htm", "FX_SCx.htm", "FX_SDx.htm", "FX_Sxx.htm", "FX_Zxx.htm"};
    for (int parameter = -1; parameter <= 256; ++parameter) {
        std::string expected;
        if (parameter <= 0 || parameter > 255) expected = "FX_Sxx.htm";  // S00, and no byte at all
        else expected = byNibble[parameter >> 4];
        EXPECT_EQ(effectHelpPage('S', parameter), expected) << "parameter " << parameter;
    }
}

TEST(HelpPagesTest, EveryEffectPageTheGridCanAskForIsServed) {
    std::set<std::string> names{"FX_list_sub.htm", "FX_Bxx.htm"};
    for (int byte = 0; byte < 256; ++byte)
        for (int parameter = -1; parameter <= 256; ++parameter)
            names.insert(effectHelpPage(static_cast<char>(byte), parameter));
    EXPECT_EQ(names.size(), 30u);
    for (const std::string& name : names) {
        const std::optional<Help::Page> page = Help::servePage(name, {});
        ASSERT_TRUE(page) << name;
        EXPECT_EQ(page->mimeType, "text/html") << name;
        EXPECT_NE(page->bytes.find("<table class=\"fx\">"), std::string::npos) << name;
    }
    // The effect help table's titles are on their pages.
    EXPECT_NE(Help::servePage("FX_Axx.htm", {})->bytes.find("Set Pattern Resolution (Axx)"), std::string::npos);
    EXPECT_NE(Help::servePage("FX_Xxx.htm", {})->bytes.find("Set Coarse Panning Position (S8x)"), std::string::npos);
    EXPECT_NE(Help::servePage("FX_list.htm", {})->bytes.find("href=\"qvhelp:FX_SDx.htm\">Note Delay (SDx)"),
              std::string::npos);
}

TEST(HelpPagesTest, NamesAnswerTheirPagesAndNothingElse) {
    const std::string text = "<html><body>Caf\xC3\xA9 \xE2\x99\xAB</body></html>";
    // The names as a view takes them from "qvhelp:NAME" addresses.
    const struct {
        const char* name;
        const char* mimeType;  // null: no page
        const char* contains;
    } cases[] = {
        {"Welcome.htm", "text/html", "qvhelp:include.css"},
        {"Controller.htm", "text/html", "Live Control"},
        {"Etudes.htm", "text/html", "Etudes"},
        {"PE_Pitch.htm", "text/html", "Pitch column"},
        {"PE_Instrument.htm", "text/html", "Instrument column"},
        {"PE_Volume.htm", "text/html", "Volume column"},
        {"Keys_PE_1.htm", "text/html", "Play Pattern"},
        {"Keys_FE_1.htm", "text/html", "F5"},
        {"include.css", "text/css", "background-color"},
        {"include.js", "text/javascript", "quorvenda-post"},
        {"CodeReference.htm", "text/html", "Code Reference"},
        // The song's text page, passed through unchanged, non-ASCII bytes and all.
        {"~tqmotmp.htm", "text/html", "Caf\xC3\xA9 \xE2\x99\xAB"},
        // Unknown names, folders and names holding a separator are nobody's page.
        {"Nothing.htm", nullptr, nullptr},
        {"welcome.htm", nullptr, nullptr},
        {"W\xC3\xA9lcome.htm", nullptr, nullptr},
        {"Tovanel.chm", nullptr, nullptr},
        {"Tovanel.chm/", nullptr, nullptr},
        {"Tovanel.chm/FX_Axx.htm", nullptr, nullptr},
        {"help/Welcome.htm", nullptr, nullptr},
        {"/Welcome.htm", nullptr, nullptr},
        {"../Welcome.htm", nullptr, nullptr},
        {"..", nullptr, nullptr},
        {"sub\\Welcome.htm", nullptr, nullptr},
        {"res://Welcome.htm", nullptr, nullptr},
        {"", nullptr, nullptr},
    };
    for (const auto& c : cases) {
        const std::optional<Help::Page> page = Help::servePage(c.name, text);
        if (!c.mimeType) {
            EXPECT_FALSE(page) << c.name;
            continue;
        }
        ASSERT_TRUE(page) << c.name;
        EXPECT_EQ(page->mimeType, c.mimeType) << c.name;
        EXPECT_NE(page->bytes.find(c.contains), std::string::npos) << c.name;
    }
    EXPECT_EQ(Help::servePage("~tqmotmp.htm", text)->bytes, text);
    // Without a song text page there is none to show.
    EXPECT_FALSE(Help::servePage("~tqmotmp.htm", {}));
    // The code reference is the one made from the table, per request.
    EXPECT_EQ(Help::servePage("CodeReference.htm", {})->bytes, codeReferencePage());
}

TEST(HelpPagesTest, EveryLinkOfOurPagesLeadsToAPage) {
    std::set<std::string> seen;
    std::vector<std::string> queue{"Welcome.htm", "FX_list.htm", "FX_list_sub.htm", "CodeReference.htm"};
    while (!queue.empty()) {
        const std::string name = queue.back();
        queue.pop_back();
        if (!seen.insert(name).second) continue;
        const std::optional<Help::Page> page = Help::servePage(name, {});
        ASSERT_TRUE(page) << name << " is linked but not served";
        const std::string& text = page->bytes;
        for (std::size_t at = text.find("\"qvhelp:"); at != std::string::npos; at = text.find("\"qvhelp:", at + 1)) {
            const std::size_t from = at + 8;
            queue.push_back(text.substr(from, text.find('"', from) - from));
        }
    }
    // Every message a page's buttons send is one the live link reads.
    const std::regex post(R"((quorvendaPost|code|run)\('([^']*)'\))");
    int messages = 0;
    for (const std::string& name : seen) {
        const std::string text = Help::servePage(name, {})->bytes;
        if (name == "include.js") continue;  // defines the functions; sends nothing of its own
        for (std::sregex_iterator it(text.begin(), text.end(), post), end; it != end; ++it) {
            const std::string call = (*it)[1];
            const std::string message = (call == "code" ? "CODE " : call == "run" ? "RUN " : "") + (*it)[2].str();
            LiveEvent event;
            EXPECT_TRUE(LiveEvent::parse(message, event)) << name << ": " << message;
            ++messages;
        }
    }
    EXPECT_GE(messages, 4) << "the welcome and controller pages' buttons";
    // The welcome page reaches the other pages, the keys pages and the style and script files.
    for (const char* name : {"Controller.htm", "Etudes.htm", "Keys_PE_1.htm", "Keys_FE_1.htm", "include.css",
                             "include.js", "FX_Bxx.htm", "FX_SDx.htm"})
        EXPECT_TRUE(seen.count(name)) << name;
}

TEST(HelpPagesTest, ArchivePagesNamingTheOldTitleInQuotesShowTheProductsName) {
    const struct {
        const char* page;
        const char* shown;
    } cases[] = {
        {"<p>\"Tovanel\" help</p>", "<p>'Quorvenda' help</p>"},
        {"<p>'Tovanel' and \"Tovanel\"</p>", "<p>'Quorvenda' and 'Quorvenda'</p>"},
        {"\"Tovanel\"\"Tovanel\"", "'Quorvenda''Quorvenda'"},
        {"Tovanel stays bare, \"Tovanel as does half a quote", "Tovanel stays bare, \"Tovanel as does half a quote"},
        {"", ""},
    };
    for (const auto& c : cases) {
        std::string page = c.page;
        Help::showProductName(page);
        EXPECT_EQ(page, c.shown) << c.page;
    }
}

TEST(HelpPagesTest, ServingEveryPageWritesNoFile) {
    std::string probe;
    ASSERT_TRUE(getUserDataPath(probe, "probe"));
    const fs::path folder = fs::path(probe).parent_path();
    fs::create_directories(folder);
    const auto listing = [&] {
        std::set<std::string> names;
        for (const auto& entry : fs::recursive_directory_iterator(folder)) names.insert(entry.path().string());
        return names;
    };
    const std::set<std::string> before = listing();
    for (const char* name : {"Welcome.htm", "CodeReference.htm", "~tqmotmp.htm", "FX_Axx.htm", "include.css",
                             "Keys_PE_1.htm", "Missing.htm"})
        (void)Help::servePage(name, "<p>text</p>");
    EXPECT_EQ(listing(), before);
}

}  // namespace helppages
}  // namespace TQ::test

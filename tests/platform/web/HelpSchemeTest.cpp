// The help's addresses: what the editor asks to show becomes one address of our scheme, and an
// address of ours names one page of the flat name space, never a folder or a file.
#include "platform/web/HelpScheme.h"

#include <gtest/gtest.h>

namespace TQ::Web {
namespace {

TEST(HelpScheme, TopicsBecomeAddresses) {
    const struct {
        const char* topic;
        const char* address;
    } cases[] = {
        {"res://Welcome.htm", "qvhelp:Welcome.htm"},
        {"res://Controller.htm", "qvhelp:Controller.htm"},
        {"CodeReference.htm", "qvhelp:CodeReference.htm"},
        {"FX_Axx.htm", "qvhelp:FX_Axx.htm"},
        // A topic inside an archive: the name space is flat, the folder says nothing.
        {"/home/u/.local/share/Quorvenda/Tovanel.chm/FX_Axx.htm", "qvhelp:FX_Axx.htm"},
        // The song's text page by its path.
        {"/home/ü/.local/share/Quorvenda/~tqmotmp.htm", "qvhelp:~tqmotmp.htm"},
        {"file:///tmp/~tqmotmp.htm", "qvhelp:~tqmotmp.htm"},
        {"qvhelp:Etudes.htm", "qvhelp:Etudes.htm"},
        // http(s) pass unchanged, even holding "res://".
        {"https://example.org/res://Welcome.htm", "https://example.org/res://Welcome.htm"},
        {"http://127.0.0.1:8000/a.htm", "http://127.0.0.1:8000/a.htm"},
        {"", ""},
        {"res://", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(helpAddress(c.topic), c.address) << c.topic;
}

TEST(HelpScheme, AddressesNameOnePageOrNone) {
    const struct {
        const char* address;
        const char* name;  // null: none
    } cases[] = {
        {"qvhelp:Welcome.htm", "Welcome.htm"},
        {"QVHELP:Welcome.htm", "Welcome.htm"},
        {"qvhelp:///FX_Axx.htm", "FX_Axx.htm"},
        {"qvhelp:a/b/FX_Axx.htm?x=1#top", "FX_Axx.htm"},
        {"qvhelp:~tqmotmp.htm", "~tqmotmp.htm"},
        {"qvhelp:Caf%C3%A9.htm", "Café.htm"},
        {"qvhelp:..%2F..%2Fetc%2Fpasswd", "passwd"},  // an encoded slash is still no folder
        {"qvhelp:..", nullptr},
        {"qvhelp:", nullptr},
        {"qvhelp:dir/", nullptr},
        {"qvhelp:a%0Ab.htm", nullptr},  // control characters name nothing
        {"qvhelp:a%00b.htm", nullptr},
        {"qvhelp:100%", "100%"},
        {"http://example.org/Welcome.htm", nullptr},
        {"res://Welcome.htm", nullptr},
        {"qvhelpx:Welcome.htm", nullptr},
    };
    for (const auto& c : cases) {
        const std::optional<std::string> name = pageName(c.address);
        if (c.name) EXPECT_EQ(name.value_or("<none>"), c.name) << c.address;
        else EXPECT_FALSE(name) << c.address << " gave " << *name;
    }
}

TEST(HelpScheme, OnlyOurPagesAndWebPagesLoad) {
    const struct {
        const char* address;
        bool loads, ours;
    } cases[] = {
        {"qvhelp:Welcome.htm", true, true},    {"http://127.0.0.1/x.htm", true, false},
        {"HTTPS://example.org/", true, false}, {"about:blank", true, false},
        {"file:///etc/passwd", false, false},  {"data:text/html,<script>1</script>", false, false},
        {"javascript:alert(1)", false, false}, {"res://Welcome.htm", false, false},
        {"httpx://a", false, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(mayLoad(c.address), c.loads) << c.address;
        EXPECT_EQ(isHelpAddress(c.address), c.ours) << c.address;
    }
}

}  // namespace
}  // namespace TQ::Web

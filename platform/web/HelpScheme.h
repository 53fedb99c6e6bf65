// The help's addresses. Our pages live under the scheme "qvhelp:" in one flat name space served
// from the library's memory ("qvhelp:Welcome.htm"); the only other pages a help view loads are
// http(s) pages, whose messages never reach the engine. What the editor asks for ("res://N", a
// topic name, the song's text page by its path) becomes an address here, and an address the
// browser requests becomes the name the page server answers.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace TQ::Web {

inline constexpr std::string_view kHelpScheme = "qvhelp";
/// The name of the song's text page in the help's name space.
inline constexpr std::string_view kTextPageName = "~tqmotmp.htm";

/// The page name an address of our scheme asks for: the percent-decoded last part of its path,
/// without query or fragment ("qvhelp:FX_Axx.htm", "qvhelp:///a/FX_Axx.htm#x" -> "FX_Axx.htm").
/// Nothing for another scheme, an empty name or one holding a control character.
std::optional<std::string> pageName(std::string_view address);
/// Whether the address is one of our pages ("qvhelp:", any case of the scheme).
bool isHelpAddress(std::string_view address);
/// Whether a help view may load the address: our pages and http(s) pages, and the empty page.
bool mayLoad(std::string_view address);
/// The address for what the editor asks to show: http(s) addresses as they are; "res://N" and a
/// bare or foldered topic name "qvhelp:" and the name; the song's text page (a path ending in its
/// name) "qvhelp:~tqmotmp.htm". Empty for an empty topic.
std::string helpAddress(std::string_view topic);

}  // namespace TQ::Web

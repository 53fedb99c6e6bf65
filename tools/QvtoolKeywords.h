// qvtool's view of the code reference's keyword table.
#pragma once

namespace TQ::tools {

/// `qvtool keywords`: one line per row of the built-in keyword table, in table order: keyword
/// (empty for a section heading), shown name (a heading's title), usage, description, short
/// description and patch parameter id, separated by tabs.
int listKeywords();

}  // namespace TQ::tools

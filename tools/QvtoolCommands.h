// qvtool's views of the command tree and the keyboard scheme.
#pragma once

namespace TQ::tools {

/// `qvtool commands`: one line per command of the tree, depth-first: id, flags in hexadecimal,
/// dotted path and label, separated by tabs.
int listCommands();
/// `qvtool scheme default` (argc 3) and `qvtool scheme load FILE` (argc 4): the default scheme, or
/// the defaults with FILE read over them, written as a scheme document to stdout. Exit code 2
/// for other arguments, 1 when FILE holds no complete scheme.
int runScheme(int argc, char** argv);

}  // namespace TQ::tools

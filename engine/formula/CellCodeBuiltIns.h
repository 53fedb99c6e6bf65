// The built-ins of the cell code language that read and change cells, ranges, channels and
// objects, registered with every cell code parser.
#pragma once

namespace TQ::Formula {

/// Adds the vocabularies of cell access, properties, assignment and range operations to the
/// parsers built from now on, and installs the object attribute reader. Safe to call from any
/// thread and any number of times; every parser calls it before it registers its vocabulary.
void installCellCodeBuiltIns();

}  // namespace TQ::Formula

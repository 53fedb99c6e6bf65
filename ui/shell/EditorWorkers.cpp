#include "ui/shell/EditorWorkers.h"

namespace TQ {

// The engine's loader is not wired in yet: nothing runs, so there is nothing to stop or join.
namespace LibraryLoaderSeam {
bool start(Engine&) { return false; }
bool reload(Engine&) { return false; }
void stopAndJoin(Engine&) {}
}  // namespace LibraryLoaderSeam

// There is no help archive to write yet.
namespace HelpWriterSeam {
bool start(const std::string&) { return false; }
void stopAndJoin() {}
}  // namespace HelpWriterSeam

}  // namespace TQ

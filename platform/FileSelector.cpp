/*
 * Turns the style, title and start folder into one request for fileDialog and keeps the path that
 * comes back.
 */
#include "platform/FileSelector.h"

namespace TQ {

bool FileSelector::runModal(void* owner) {
    FileDialogRequest request;
    request.kind = style_ == Style::selectDirectory ? FileDialogRequest::Kind::folder
                   : style_ == Style::selectSaveFile ? FileDialogRequest::Kind::save
                                                     : FileDialogRequest::Kind::open;
    request.title = title_;
    request.folder = folder_;
    request.owner = owner;
    std::string path;
    // Nothing is stored before this test, so an earlier choice survives a cancelled dialog.
    if (fileDialog(request, path) != FileDialogAnswer::kChosen || path.empty()) return false;
    chosen_ = std::move(path);
    return true;
}

}  // namespace TQ

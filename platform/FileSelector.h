// The file selector the user-interface widgets open: a folder (or file) chosen through the
// desktop's file dialog, which the windowing layer provides and tests replace with a fake.
#pragma once

#include "platform/Desktop.h"

#include <string>

namespace TQ {

class FileSelector {
public:
    enum class Style { selectFile, selectSaveFile, selectDirectory };

    explicit FileSelector(Style style) : style_(style) {}

    void setTitle(std::string title) { title_ = std::move(title); }
    void setInitialDirectory(std::string folder) { folder_ = std::move(folder); }
    /// Shows the dialog over the owner window (null: none) and waits for the answer: true when
    /// something was chosen, which selectedFile then holds. A dialog that cannot be shown answers
    /// false, like a cancelled one.
    bool runModal(void* owner);
    const std::string& selectedFile() const { return chosen_; }

private:
    Style style_;
    std::string title_;
    std::string folder_;
    std::string chosen_;
};

}  // namespace TQ

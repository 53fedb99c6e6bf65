#include "engine/instruments/LibraryCatalogue.h"

namespace TQ {

int LibraryCatalogue::categoryIndex(const char* label) const {
    if (!label) return -1;
    for (std::size_t r = 0; r < rows.size(); ++r) {
        const char* l = rows[r].label;
        if (l[0] == label[0] && (label[0] == 0 || l[1] == label[1])) return static_cast<int>(r);
    }
    return -1;
}

const char* LibraryCatalogue::category(int row) const {
    if (row < 0 || static_cast<std::size_t>(row) >= rows.size()) return nullptr;
    return rows[static_cast<std::size_t>(row)].category;
}

const char* LibraryCatalogue::programLabel(int program) const {
    if (program < 0 || static_cast<std::size_t>(program) >= programLabels.size()) return nullptr;
    return programLabels[static_cast<std::size_t>(program)];
}

const LibraryCatalogue& LibraryCatalogue::builtIn() {
    // The library's content joins with its document; no rows until then.
    static const LibraryCatalogue catalogue{};
    return catalogue;
}

}  // namespace TQ

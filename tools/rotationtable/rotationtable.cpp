// Build-time tool: writes the rotation table of the pan/depth square (engine/support/
// RotationTable.h) as the bytes the engine embeds. Usage: qv_rotationtable OUT.bin
#include "engine/support/RotationTable.h"

#include <cstdio>
#include <vector>

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: qv_rotationtable OUT.bin\n");
        return 2;
    }
    std::vector<TQ::RotationPoint> table(TQ::Rotation::kPoints);
    TQ::Rotation::fill(table.data());
    std::FILE* out = std::fopen(argv[1], "wb");
    if (!out) {
        std::perror(argv[1]);
        return 1;
    }
    const bool written = std::fwrite(table.data(), sizeof(TQ::RotationPoint), table.size(), out) == table.size();
    if (std::fclose(out) != 0 || !written) {
        std::fprintf(stderr, "%s: could not write the table\n", argv[1]);
        std::remove(argv[1]);
        return 1;
    }
    return 0;
}

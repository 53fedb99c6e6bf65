// Feeds arbitrary bytes to the XML tag reader, the element-text reader and the cell reader.
// Every row read is written out and read again: after one round the written form must be
// stable (what the writer writes, the reader reads back the same).
#include "engine/cells/Cell.h"
#include "engine/io/FileBuffer.h"
#include "engine/cells/FormulaList.h"
#include "engine/io/XmlElement.h"
#include "tests/support/XmlText.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

std::string written(const TQ::DUVorudRow& row) {
    return TQ::test::captureBalancedXml([&](std::FILE* f) { row.writeXml(f); });
}

// Reads the first element of `text` as a row.
bool reread(const std::string& text, TQ::DUVorudRow& row) {
    TQ::FileBuffer in;
    if (!TQ::test::fillBuffer(in, text)) return false;
    TQ::XmlElement e;
    if (!in.nextElement(e) || !e.opens("row")) std::abort();  // the writer always opens a row
    return row.readXml(in, e);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > (1u << 20)) return 0;
    TQ::FileBuffer in;
    if (!in.allocate(static_cast<std::uint32_t>(size))) return 0;
    if (size) std::memcpy(in.data, data, size);

    TQ::XmlElement e;
    TQ::FormulaList formulas;
    std::string text;
    while (in.nextElement(e)) {
        if (in.cursor < in.data || in.cursor > in.end) std::abort();
        if (e.isOpen() && std::strcmp(e.tag, "row") == 0) {
            TQ::DUVorudRow row(0);
            row.readXml(in, e);
            TQ::DUVorudRow second(0), third(0);
            const std::string first = written(row);
            if (!reread(first, second)) std::abort();
            const std::string again = written(second);
            if (!reread(again, third)) std::abort();
            if (written(third) != again) std::abort();
        } else if (e.opens("formula")) {
            formulas.readXml(in, e);
            if (!formulas.validate()) std::abort();
        } else {
            in.readText(text);
        }
    }
    return 0;
}

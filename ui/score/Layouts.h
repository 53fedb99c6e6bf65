// The three score layouts: the full score (one staff per instrument), the interactive score (one
// line per active channel, at most four, with ties and voltas) and the piano score (an upper and
// a lower staff).
#pragma once

#include "ui/score/Format.h"

namespace TQ::Score {

class Full : public Format {
public:
    void writeStaves(const TQ::Selection& selection, int width, int height, Stream& out) override;
    void writePageHeader(Stream& out, int width, int height, int staff) override;

private:
    void writeRows(const TQ::Selection& range, int width, int height, Stream& out);
};

class Interactive : public Format {
public:
    static constexpr int kMaxStaves = 4;

    void writeStaves(const TQ::Selection& selection, int width, int height, Stream& out) override;
    void writePageHeader(Stream& out, int width, int height, int staff) override;

private:
    void writeRows(const TQ::Selection& range, int width, int height, Stream& out);
};

class Piano : public Format {
public:
    void writeStaves(const TQ::Selection& selection, int width, int height, Stream& out) override;
    void writePageHeader(Stream& out, int width, int height, int staff) override;

private:
    void writeRows(const TQ::Selection& range, int width, int height, Stream& out);
};

}  // namespace TQ::Score

// Cell labels as any program of the user may send them over the live link: "[channel:row]" and
// "[pattern#channel:row]" name a cell only when every number is a plain decimal within its range;
// any other label names none, so RUN, SET and DATA touch nothing (and the block computes nothing
// from the numbers that could overflow).
#include "engine/core/Engine.h"
#include "engine/core/LiveEvent.h"
#include "engine/model/Module.h"
#include "tests/engine/core/LineCollector.h"
#include "tests/engine/core/live/LiveTestSupport.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace TQ {
namespace {

struct CellAt {
    int pattern, channel, row;
    bool operator==(const CellAt&) const = default;
    friend void PrintTo(const CellAt& at, std::ostream* os) {
        *os << "pattern " << at.pattern << " channel " << at.channel << " row " << at.row;
    }
};

// The cells of the song whose effect parameter is `value`, wherever they are.
std::vector<CellAt> cellsWithValue(Module& song, int value) {
    std::vector<CellAt> found;
    for (int p = 0; p < kMaxPatterns; ++p) {
        Pattern* pattern = song.pattern(p);
        for (int c = 0; pattern && c < kTracksPerPattern; ++c) {
            Track* track = pattern->tracks[c].get();
            for (int r = 0; track && r < kMaxRows; ++r)
                if (const DUVorudRow* cell = track->findCell(r); cell && cell->effect.value() == value)
                    found.push_back({p, c, r});
        }
    }
    return found;
}

TEST(LiveLabels, ACellLabelNamesACellOnlyWhenEveryNumberIsADecimalInItsRange) {
    Engine engine;
    ASSERT_TRUE(engine.isReady());
    test::LineCollector out;
    engine.live().setReceiver(&out);
    engine.module->pattern(0)->setRowCount(64);
    engine.module->pattern(199)->setRowCount(16);
    struct Case {
        const char* label;
        std::optional<CellAt> cell;
    };
    const Case cases[] = {
        {"[1:0]", CellAt{0, 0, 0}},
        {"[64:63]", CellAt{0, 63, 63}},
        {"[0#2:3]", CellAt{0, 1, 3}},
        {"[199#1:15]", CellAt{199, 0, 15}},
        {"[007:05]", CellAt{0, 6, 5}},  // leading zeros are still decimals
        // The channel counts from 1 to 64, the row below the pattern's length, the pattern to 199.
        {"[0:0]", std::nullopt},
        {"[65:0]", std::nullopt},
        {"[1:64]", std::nullopt},
        {"[199#1:16]", std::nullopt},
        {"[200#1:0]", std::nullopt},
        // A sign is no part of a number, whatever follows it.
        {"[-2147483648:0]", std::nullopt},
        {"[1:-2147483648]", std::nullopt},
        {"[-2147483648#1:0]", std::nullopt},
        {"[1:-0]", std::nullopt},
        {"[-0#1:0]", std::nullopt},
        {"[+1:0]", std::nullopt},
        // Past 32 bits, or where a 32-bit number would wrap onto a cell.
        {"[4294967297:0]", std::nullopt},
        {"[1:4294967296]", std::nullopt},
        {"[4294967296#1:0]", std::nullopt},
        {"[2147483648:0]", std::nullopt},
        {"[1:99999999999999999999]", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        if (c.cell) {
            DUVorudRow& cell = *engine.module->pattern(c.cell->pattern)->track(c.cell->channel)->row(c.cell->row);
            cell.formulas.insert(9, "send(\"ran\")");
        }
        for (const std::string& text : {"SET " + std::string(c.label) + " 5", "RUN " + std::string(c.label)}) {
            auto event = std::make_unique<LiveEvent>();
            ASSERT_TRUE(LiveEvent::parse(text, *event));
            ASSERT_EQ(engine.live().send(*event), Live::kSent);
        }
        ASSERT_EQ(engine.processBlock(64), Engine::kBlockDone);
        const std::vector<CellAt> set = cellsWithValue(*engine.module, 5);
        if (c.cell) {
            EXPECT_EQ(set, std::vector<CellAt>{*c.cell});
            EXPECT_EQ(out.take(), std::vector<std::string>{"ran"});
        } else {
            EXPECT_EQ(set, std::vector<CellAt>{});
            EXPECT_EQ(out.take(), std::vector<std::string>{});
        }
        for (const CellAt& at : set)
            engine.module->pattern(at.pattern)->track(at.channel)->row(at.row)->effect.setValue(0);
        if (c.cell) engine.module->pattern(c.cell->pattern)->track(c.cell->channel)->row(c.cell->row)->formulas.clear();
    }
    engine.live().setReceiver(nullptr);
}

TEST(LiveLabels, LabelsPastTheIntRangeOverTheSocketLeaveTheEngineAnswering) {
    QV_NEEDS_SOCAT();
    Engine engine;
    ASSERT_TRUE(engine.isReady());
    test::LineCollector out;
    engine.live().setReceiver(&out);
    engine.module->pattern(0)->track(0)->row(0)->formulas.insert(9, "send(\"ran\")");
    const std::string live = test::linkPath("QuorvendaLive");
    ASSERT_TRUE(test::waitFor([&] { return engine.live().pipe.serving(); })) << "the engine never served its link";
    for (const std::string message : {"RUN [-2147483648:0]", "SET [-2147483648:0] 1", "RUN [0#-2147483648:0]",
                                      "SET [1:-2147483648] 1", "DATA [-2147483648:0]\t01", "ping"})
        EXPECT_EQ(test::socatSend(test::kSocat, live, message, "0.1"), "") << message;
    // The server queues what arrives; blocks carry it out.
    std::vector<std::string> lines;
    EXPECT_TRUE(test::waitFor([&] {
        engine.processBlock(64);
        for (std::string& line : out.take()) lines.push_back(std::move(line));
        return !lines.empty();
    })) << "no pong came back";
    EXPECT_EQ(lines, std::vector<std::string>{"pong"});
    EXPECT_EQ(cellsWithValue(*engine.module, 1), std::vector<CellAt>{});
    engine.live().setReceiver(nullptr);
}

}  // namespace
}  // namespace TQ

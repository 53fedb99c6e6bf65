// Songs for the song viewer's tests, built with the song model; the picture tests write them
// with the song writer.
#pragma once

#include "engine/cells/Cell.h"
#include "engine/cells/Track.h"
#include "engine/model/Module.h"
#include "engine/model/ModuleDocument.h"
#include "engine/model/SongArchive.h"
#include "engine/model/SongHost.h"
#include "engine/model/ModulePattern.h"

#include <cstdio>
#include <memory>
#include <string>

namespace ViewerSongs {

/// Writes a cell's pitch (-1: none) and effect command.
inline TQ::DUVorudRow& put(TQ::Pattern& p, int track, int row, int pitch, char effect = '.') {
    TQ::DUVorudRow& cell = *p.track(track)->row(row);
    cell.pitch = pitch < 0 ? TQ::Pitch::kEmpty : static_cast<std::uint16_t>(pitch);
    cell.effect.command = effect;
    if (effect != '.') cell.effect.setValue(0x12);
    return cell;
}

/// Pattern 0: a note on channel 1 row 1, an effect alone on channel 2 row 2, a note-off on
/// channel 3 row 3, a volume alone on channel 4 row 5.
inline void buildMarks(TQ::Module& song) {
    TQ::Pattern& p = *song.pattern(0);
    put(p, 0, 1, 48);
    put(p, 1, 2, -1, 'A');
    put(p, 2, 3, TQ::Pitch::kOff);
    put(p, 3, 5, -1).volume = 32;
}

/// All 200 patterns 256 rows long; pattern 199 has notes on channel 1 row 255 and channel 64
/// row 200.
inline void buildLong(TQ::Module& song) {
    for (int i = 0; i < TQ::kMaxPatterns; ++i) song.pattern(i)->setRowCount(256);
    put(*song.pattern(199), 0, 255, 60);
    put(*song.pattern(199), 63, 200, 60);
}

/// Channel 6 muted; channel 7 leads a group of two (channel 8 its member).
inline void buildChannels(TQ::Module& song) {
    song.channels[5].active = 2;
    song.channels[6].polyphony = 2;
    TQ::Module::updateChannelGroups(song.channels);
}

/// Writes the song as a song archive; false when it could not be written.
inline bool write(TQ::Module& song, const std::string& path) {
    TQ::SongHost host(&song);
    return TQ::saveSong(host, path.c_str(), TQ::DocumentFlags::kSongArchive);
}

}  // namespace ViewerSongs

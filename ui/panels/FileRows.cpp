/*
 * Turns directory entries, zip members, SoundFont records and song slots into list rows, each with
 * a name, an icon, a colour and a detail text in columns. The three listing functions append to
 * the caller's vector and return false when their source cannot be read, so a folder listing that
 * is stopped part way leaves the rows it had already added. A file's kind is found by asking the
 * engine's type checks in a fixed order. The detail texts share one printf-style helper, and
 * nothing here keeps state between calls.
 */
#include "ui/panels/FileRows.h"

#include "engine/instruments/FileKinds.h"
#include "engine/instruments/Instrument.h"
#include "engine/instruments/Sample.h"
#include "engine/instruments/SoundFont.h"
#include "engine/io/ZipEntryList.h"
#include "platform/DirectoryIterator.h"
#include "platform/FileInfo.h"
#include "ui/toolkit/Control.h"

#include <cstdarg>
#include <cstdio>

namespace TQ {
namespace {

// The small bitmap font draws these bytes as the unit bit and as kHz.
constexpr char kBitGlyphs[] = {static_cast<char>(132), static_cast<char>(133), 0};
// The closing 0 makes each glyph pair a C string, as sampleDetail's %s needs.
constexpr char kKilohertzGlyphs[] = {static_cast<char>(134), static_cast<char>(135), 0};

// Measures the text first, then writes it. The first vsnprintf uses up its argument list, so it
// gets a copy. The size of out.size() + 1 counts the closing null, for which std::string has room.
// A negative length, meaning a formatting error, gives an empty text.
[[gnu::format(printf, 1, 2)]] std::string format(const char* pattern, ...) {
    va_list args;
    va_start(args, pattern);
    va_list copy;
    va_copy(copy, args);
    const int length = std::vsnprintf(nullptr, 0, pattern, copy);
    va_end(copy);
    std::string out(length > 0 ? static_cast<std::size_t>(length) : 0, '\0');
    if (length > 0) std::vsnprintf(out.data(), out.size() + 1, pattern, args);
    va_end(args);
    return out;
}

// A text made of spaces alone comes back empty.
std::string withoutTrailingSpaces(std::string text) {
    while (!text.empty() && text.back() == ' ') text.pop_back();
    return text;
}

RowDate dateOf(const DirectoryIterator& it) {
    return {it.year(), it.month(), it.day(), it.hour(), it.minute()};
}

/// Zip times are kept as the archive states them (no time zone).
RowDate dateOf(const tm_unz& t) {
    // The archive's month counts from 0, so 1 is added; 2024 becomes 24, the two-digit year the
    // details print.
    return {static_cast<int>(t.tm_year % 100), static_cast<int>(t.tm_mon + 1), static_cast<int>(t.tm_mday),
            static_cast<int>(t.tm_hour), static_cast<int>(t.tm_min)};
}

// A null flag means the listing cannot be stopped.
bool stopped(const std::atomic<bool>* stop) { return stop && stop->load(std::memory_order_acquire); }

}  // namespace

RGBA rowOfInterest() { return widgetColours[3]; }
RGBA rowOfNoInterest() { return widgetColours[4]; }

// The leading blanks fill the ten-wide size column of fileDetail and the space after it, so folder
// and file rows line up.
std::string folderDetail(const RowDate& d) {
    return format("           %-7s %.2d/%.2d/%.2d %.2d:%.2d", "Folder", d.day, d.month, d.year, d.hour, d.minute);
}

std::string fileDetail(std::uint64_t size, const char* kind, const RowDate& d) {
    return format("%10llu %-7s %.2d/%.2d/%.2d %.2d:%.2d", static_cast<unsigned long long>(size), kind, d.day, d.month,
                  d.year, d.hour, d.minute);
}

// The rate is printed in thousands with one decimal: 44100 becomes 44.1. An 8-bit sample shows as
// 08.
std::string sampleDetail(long long frames, unsigned bits, double rate) {
    return format("%10lld %.7s %.2u%s/%.1f%s", frames, "Sample", bits, kBitGlyphs, rate / 1000.0, kKilohertzGlyphs);
}

std::string presetDetail(int index, int bank, int program) {
    return format("@%-3d MIDI Bank %.3d / Program %-3d", index, bank, program);
}

// The first match wins, so the order matters: song archives are zip files too, and must be met by
// the module check before the plain archive check calls them "Archive".
FileKind folderFileKind(const std::string& path) {
    const char* p = path.c_str();
    if (sampleFileKind(p) != 0) return {"Sample", FileIcon::kSample, true};
    if (instrumentFileKind(p) != 0) return {"Instr.", FileIcon::kInstrument, true};
    if (moduleFileKind(p) != SongFileKind::none)
        return {"Module", isZipArchive(p) ? FileIcon::kSongArchive : FileIcon::kModule, true};
    if (isSoundFontFile(p)) return {"SndFont", FileIcon::kSoundFont, true};
    if (isZipArchive(p)) return {"Archive", FileIcon::kZip, true};
    return {};
}

// Walks the folder twice so that subfolders come before files without sorting. The folder must end
// in "/", since file paths are made by plain joining.
bool listFolder(const std::string& folder, std::vector<FileRow>& rows, const std::atomic<bool>* stop) {
    DirectoryIterator it;
    if (!it.open(folder)) return false;
    while (it.next()) {
        if (stopped(stop)) return false;
        if (!it.isFolder()) continue;
        if (it.nameIs("..")) {
            if (!it.atDriveRoot()) rows.push_back({"..", FileIcon::kOther, rowOfInterest(), "", -1});
            continue;
        }
        rows.push_back({it.name(), FileIcon::kFolder, rowOfInterest(), folderDetail(dateOf(it)), -1});
    }
    // Opening again restarts the walk for the second pass.
    if (!it.open(folder)) return false;
    while (it.next()) {
        if (stopped(stop)) return false;
        if (it.isFolder() || it.nameIs(".")) continue;
        const std::string path = folder + it.name();
        const FileKind kind = folderFileKind(path);
        FileStatus status;
        // An entry whose status cannot be read, or that is not a regular file, shows size 0.
        const std::uint64_t size = fileStatus(path.c_str(), status) && status.regular ? status.size : 0;
        rows.push_back({it.name(), kind.icon, kind.interest ? rowOfInterest() : rowOfNoInterest(),
                        fileDetail(size, kind.word, dateOf(it)), -1});
    }
    return true;
}

bool listZip(const std::string& archive, FileBoxMode mode, std::vector<FileRow>& rows) {
    ZipEntryList list;
    if (!ZipEntryList::load(archive.c_str(), list)) return false;
    for (const ZipEntryList::Entry& entry : list.entries) {
        // Members are checked under the "archive::member" name that the file box also hands out.
        const std::string member = archive + "::" + entry.name;
        // Starts as the unknown kind, "---" in grey, and stays so for every member in song mode.
        FileKind kind;
        if (mode == FileBoxMode::samples && sampleFileKind(member.c_str()) != 0)
            kind = {"Sample", FileIcon::kSample, true};
        else if (mode == FileBoxMode::instruments && instrumentFileKind(member.c_str()) != 0)
            kind = {"Instr.", FileIcon::kInstrument, true};
        const RowDate date = dateOf(entry.info.tmu_date);
        std::string detail = fileDetail(entry.info.uncompressed_size, kind.word, date);
        rows.push_back({entry.name, kind.icon, kind.interest ? rowOfInterest() : rowOfNoInterest(), std::move(detail), -1});
    }
    return true;
}

bool listSoundFont(const std::string& path, FileBoxMode mode, std::vector<FileRow>& rows) {
    if (mode == FileBoxMode::instruments) {
        const auto presets = SF2::listPresets(path.c_str());
        if (!presets) return false;
        int index = 0;
        // The index counts presets in file order from 0, and presetDetail prints it after the "@".
        for (const auto& p : *presets)
            rows.push_back({p.name, FileIcon::kInstrument, rowOfInterest(),
                            presetDetail(index++, p.record.bank, p.record.preset), -1});
        return true;
    }
    if (mode == FileBoxMode::samples) {
        const auto samples = SF2::listSamples(path.c_str());
        if (!samples) return false;
        for (const auto& s : *samples) {
            // Both ends are widened before subtracting, so an end below the start gives a negative
            // count instead of a wrapped one.
            const long long frames = static_cast<long long>(s.record.end) - static_cast<long long>(s.record.start);
            rows.push_back({s.name, FileIcon::kInstrument, rowOfInterest(),
                            sampleDetail(frames, 16, static_cast<double>(s.record.sampleRate)), -1});
        }
        return true;
    }
    return true;
}

// Leaves `row` untouched when it returns false. The text counts slots from 1 while the row keeps
// the number from 0: slot 0 reads "01: " and stores 0.
bool sampleRow(const DUVorudSample& sample, int number, FileRow& row) {
    if (sample.audio.frames <= 0 || sample.audio.bits <= 0) return false;
    std::string text = format("%02d: ", number + 1);
    if (sample.name.empty() && !sample.audio.filename.empty())
        text += "(" + sample.audio.filename + ")";
    else
        text += sample.name;
    row = {withoutTrailingSpaces(text), FileIcon::kSample, rowOfInterest(),
           sampleDetail(sample.audio.frames, static_cast<unsigned>(sample.audio.bits),
                        static_cast<double>(sample.audio.sampleRate)),
           number};
    return true;
}

// MIDI fields that are not set print as dashes. The program is shown counting from 1, so a stored
// 0 reads "#001", while both bank bytes are shown as stored.
FileRow instrumentRow(const Instrument& instrument, int number, int distinctSamples) {
    std::string detail;
    if (instrument.MIDIOut) {
        detail = "    (MIDI) Ins. ";
        detail += instrument.MIDIChannel < 1 ? std::string("C--") : format("C%.2d", instrument.MIDIChannel);
        detail += instrument.MIDIProgram == -1 ? std::string(",#---") : format(",#%.3d", instrument.MIDIProgram + 1);
        detail += instrument.MIDIBankLSB == -1 ? std::string(",B---") : format(",B%.3d", instrument.MIDIBankLSB);
        detail += instrument.MIDIBankMSB == -1 ? std::string("/---") : format("/%.3d", instrument.MIDIBankMSB);
    } else {
        detail = format("   (Audio) Ins. [%d %s]", distinctSamples, distinctSamples == 1 ? "sample" : "samples");
    }
    return {withoutTrailingSpaces(format("%02d: ", number + 1) + instrument.name), FileIcon::kInstrument,
            rowOfInterest(), detail, number};
}

}  // namespace TQ

// A song that uses every part of the song document, for the golden fixtures
// tests/data/model/module-rich*.xml.
#pragma once

#include "engine/model/Module.h"

#include <array>
#include <cstring>
#include <memory>

namespace TQ::test {

// The chain in `song` holds only a raw pointer to `library`. Members are destroyed in reverse
// order, so declaring the library first keeps it alive until the song is gone.
struct SongFixture {
    std::unique_ptr<DUVorudInstruments> library;
    std::unique_ptr<Module> song = std::make_unique<Module>();
    std::array<GuitarRecord, GuitarRecord::kModels> guitars;

    static const char* fileName(bool withLibrary) {
        return withLibrary ? "module-rich-library.xml" : "module-rich.xml";
    }

    /// `empty`: only the library chained, for reading into.
    explicit SongFixture(bool withLibrary, bool empty = false) {
        if (withLibrary) {
            library = std::make_unique<DUVorudInstruments>(3, 0);
            std::memcpy(library->instrumentAt(0)->label, "PI", 2);
            library->instrumentAt(0)->name = "Library piano";
            std::memcpy(library->instrumentAt(2)->label, "DR", 2);
            library->instrumentAt(2)->name = "Library drums";
            song->instruments.next = library.get();
        }
        if (!empty) build(withLibrary);
    }

    // Both golden files are compared byte for byte, and the round trip test also checks single
    // values set here (order columns, the three-point envelope, 128 rows, guitar volume 40), so a
    // change here means renewing both files.
    void build(bool withLibrary) {
        Module& m = *song;
        m.tempo = 135.5;
        m.speedMode = true;
        m.speed = 3.0;
        m.reverbType = 2;
        m.reverbAmount = 100;
        m.level = 80;
        m.gain = 0.75f;
        m.midiIn = 0;
        std::strcpy(m.outputBus.name, "Main out");
        m.outputBus.type = 1;
        m.code.set(0, "a = 1");
        m.code.set(10, "note(60)\nnote(64)");

        // An instrument of the song's own, as a tracker import leaves it, and one made for an
        // audio file of the archive.
        Instrument& own = *m.instruments.instrumentAt(0);
        std::memcpy(own.label, "01", 2);
        own.name = "Imported piano";
        own.global = 50;
        own.fadeOut = 12;
        Instrument& user = *m.instruments.instrumentAt(1);
        user.name = "kick.wav";
        std::memcpy(user.label, "$K", 2);

        m.channels[2].active = 0;
        m.channels[2].volume = 50;
        std::strcpy(m.channels[5].name, "Bass");
        m.channels[5].polyphony = 2;
        m.channels[5].instrument = 1;
        m.channels[9].colour = 0x336699FF;
        m.channels[9].eqlow = 70.5f;
        // Has to follow the polyphony set above: it makes channel 6 a member of the group led by
        // channel 5, which the bass line annotation below counts on.
        m.updateChannelGroups();

        m.orders[0].pattern[0] = 0;
        m.orders[0].pattern[3] = 1;
        m.orders[1].pattern[0] = 1;
        // Only column 5 is set, so the entry has to be written although its column 0 stays at -1.
        m.orders[2].pattern[5] = 2;

        ModulePattern& p0 = *m.patterns[0];
        // Angle brackets, ampersand and quotes make the writer escape the text and the reader undo
        // it.
        p0.label = "Intro <A> & \"B\"";
        p0.key = Music::Key(1, 1);
        p0.anacrusis = 2;
        Annotation verse(Position{0, 0, 0, 0}, "verse");
        verse.end = Position{1, 0, 3, 0};
        verse.value = 0.5;
        p0.annotations.items.push_back(verse);
        Annotation bass(Position{5, 0, 8, 0}, "bass line");
        bass.end.track = 6;  // channel 5 leads a group of two
        p0.annotations.items.push_back(bass);
        p0.code.set(0, "x = row() * 2");
        Track& t0 = *p0.track(0);
        DUVorudRow& c0 = *t0.row(0);
        c0.pitch = 60;
        c0.instrument = 1;
        c0.volume = 48;
        c0.effect.command = 'A';
        c0.effect.setValue(0x1F);
        c0.formulas.set(1, "60 + 12");
        DUVorudSubrow sub(0);
        sub.pitch = 64;
        sub.panning = 10;
        c0.setSubrow(8, sub);
        // The same object serves twice, so the sub-row at 16 has panning 10 as well and differs
        // only in pitch.
        sub.pitch = Pitch::kOff;
        c0.setSubrow(16, sub);
        DUVorudRow& c4 = *t0.row(4);
        c4.pitch = Pitch::kCut;
        c4.instrument = 2;
        c4.formulas.set(0, "if (x > 1) { note(\"C-5\") }");
        Track& t1 = *p0.track(1);
        t1.row(2)->pitch = 62;
        t1.envelope = {{0, 0, 0}, {16, 64, 1}};
        // Track 3 gets an envelope and no cells, so it is kept only if trimming looks at envelopes
        // too.
        p0.track(3)->envelope = {{0, 32, 0}, {8, 40, 2}, {60, 0, 0}};

        ModulePattern& p1 = *m.patterns[1];
        p1.setRowCount(128);
        p1.majorStep = 8;
        p1.key = Music::Key(7, 2);
        p1.track(0)->row(127)->pitch = 30;

        m.patterns[2]->track(5)->row(1)->effect.command = '3';

        // Cell numbers start at 1 and the song's own instruments take 1 to 99, so library index 0
        // is 99 + 0 + 1 = 100 and index 2 is 102.
        if (withLibrary) {
            m.patterns[2]->track(0)->row(0)->instrument = 100;  // library instrument 0
            m.patterns[2]->track(0)->row(1)->instrument = 102;
        }

        guitars[1].channel.volume = 40;
    }
};

}  // namespace TQ::test

// Writes small SoundFont 2 banks for the tests: presets of zones naming instruments, instruments
// of zones naming samples, each zone a list of generators, and 16-bit sample data. Records are
// written as given, so a test can also describe banks that are wrong on purpose.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

namespace TQ::test {

// Fill the vectors, then call bytes(), which changes none of them, so a test can add more and call
// it again. A record's position in its vector is the index that generators use to name it.
struct Sf2Writer {
    using Generators = std::vector<std::pair<std::uint16_t, std::uint16_t>>;  // number, amount
    struct Preset {
        std::string name;
        std::uint16_t program = 0, bank = 0;
        std::vector<Generators> zones;
    };
    struct Instrument {
        std::string name;
        std::vector<Generators> zones;
    };
    // The four positions count 16-bit values from the beginning of `data`, not bytes and not
    // offsets from the sample's own start.
    struct Sample {
        std::string name;
        std::uint32_t start = 0, end = 0, startLoop = 0, endLoop = 0, rate = 44100;
        std::uint8_t key = 60;
        std::int8_t correction = 0;
        std::uint16_t link = 0, type = 1;
    };

    std::vector<Preset> presets;
    std::vector<Instrument> instruments;
    std::vector<Sample> samples;
    std::vector<std::int16_t> data;  // the "smpl" chunk

    /// Appends `frames` values of a ramp (or `value`) to the data and a mono header over them
    /// (loop over the middle half); returns the sample's index.
    std::uint16_t addSample(const std::string& name, std::uint32_t frames, std::uint8_t key = 60,
                            std::int16_t value = 1000) {
        Sample s;
        s.name = name;
        s.start = static_cast<std::uint32_t>(data.size());
        // With the default value the frames run 1000, 1001 up to 1006, then begin again at 1000.
        for (std::uint32_t i = 0; i < frames; ++i)
            data.push_back(static_cast<std::int16_t>(value + static_cast<int>(i % 7)));
        // Taken before the guard points go in, so the header's range leaves them out.
        s.end = static_cast<std::uint32_t>(data.size());
        // For 100 frames starting at 200 the loop runs from 225 to 275.
        s.startLoop = s.start + frames / 4;
        s.endLoop = s.start + frames * 3 / 4;
        s.key = key;
        data.insert(data.end(), 46, 0);  // the guard points the format asks for
        samples.push_back(s);
        return static_cast<std::uint16_t>(samples.size() - 1);
    }

    // Packs a key or velocity range into one generator amount, low bound in the low byte:
    // range(36, 60) gives 0x3C24, which u16 writes as 24 3C.
    static std::uint16_t range(int low, int high) { return static_cast<std::uint16_t>(low | high << 8); }

    // Builds the record lists first and wraps them from the inside out, because chunk() copies a
    // finished body and writes its size in front.
    std::vector<std::uint8_t> bytes() const {
        Buffer pdta;
        pdta.tag("pdta");
        Buffer phdr, pbag, pgen, inst, ibag, igen, shdr;
        // Running totals of the zones and generators written so far. Each header stores the total
        // before its own entries, which is the index of its first one.
        std::uint16_t bag = 0, gen = 0;
        for (const Preset& p : presets) {
            phdr.name(p.name).u16(p.program).u16(p.bank).u16(bag).u32(0).u32(0).u32(0);
            for (const Generators& z : p.zones) {
                pbag.u16(gen).u16(0);
                ++bag;
                for (const auto& [n, a] : z) {
                    pgen.u16(n).u16(a);
                    ++gen;
                }
            }
        }
        // The closing record gives the end of the last preset, as a reader takes a preset's zones
        // up to the next record's index. Presets with 2 and 1 zones store 0 and 2, and this one
        // stores 3.
        phdr.name("EOP").u16(0).u16(0).u16(bag).u32(0).u32(0).u32(0);
        pbag.u16(gen).u16(0);
        pgen.u32(0);
        // Instruments index their own zone and generator lists, so counting starts again from
        // zero.
        bag = gen = 0;
        for (const Instrument& i : instruments) {
            inst.name(i.name).u16(bag);
            for (const Generators& z : i.zones) {
                ibag.u16(gen).u16(0);
                ++bag;
                for (const auto& [n, a] : z) {
                    igen.u16(n).u16(a);
                    ++gen;
                }
            }
        }
        inst.name("EOI").u16(bag);
        ibag.u16(gen).u16(0);
        igen.u32(0);
        for (const Sample& s : samples)
            shdr.name(s.name)
                .u32(s.start)
                .u32(s.end)
                .u32(s.startLoop)
                .u32(s.endLoop)
                .u32(s.rate)
                .u8(s.key)
                .u8(static_cast<std::uint8_t>(s.correction))
                .u16(s.link)
                .u16(s.type);
        shdr.name("EOS").u32(0).u32(0).u32(0).u32(0).u32(0).u8(0).u8(0).u16(0).u16(0);
        Buffer pmod, imod;
        // One all-zero modulator record of 10 bytes closes each empty list; the zero modulator
        // index in the zones points at it.
        pmod.raw(std::vector<std::uint8_t>(10, 0));
        imod.raw(std::vector<std::uint8_t>(10, 0));
        // The format fixes this order of the nine lists.
        pdta.chunk("phdr", phdr)
            .chunk("pbag", pbag)
            .chunk("pmod", pmod)
            .chunk("pgen", pgen)
            .chunk("inst", inst)
            .chunk("ibag", ibag)
            .chunk("imod", imod)
            .chunk("igen", igen)
            .chunk("shdr", shdr);
        Buffer info, ifil, sdta, smpl;
        ifil.u16(2).u16(1);
        info.tag("INFO").chunk("ifil", ifil);
        // The cast keeps the two's complement bits: -2 is written as FE FF.
        for (std::int16_t v : data) smpl.u16(static_cast<std::uint16_t>(v));
        sdta.tag("sdta").chunk("smpl", smpl);
        Buffer body;
        body.tag("sfbk").chunk("LIST", info).chunk("LIST", sdta).chunk("LIST", pdta);
        Buffer riff;
        riff.chunk("RIFF", body);
        return riff.b;
    }

private:
    struct Buffer {
        std::vector<std::uint8_t> b;
        Buffer& raw(const std::vector<std::uint8_t>& v) {
            b.insert(b.end(), v.begin(), v.end());
            return *this;
        }
        Buffer& tag(const char* t) {
            b.insert(b.end(), t, t + 4);
            return *this;
        }
        Buffer& u8(std::uint8_t v) {
            b.push_back(v);
            return *this;
        }
        // Low byte first, as RIFF requires whatever the machine's byte order; u32 builds on this
        // with the low half first.
        Buffer& u16(std::uint16_t v) { return u8(static_cast<std::uint8_t>(v)).u8(static_cast<std::uint8_t>(v >> 8)); }
        Buffer& u32(std::uint32_t v) {
            return u16(static_cast<std::uint16_t>(v)).u16(static_cast<std::uint16_t>(v >> 16));
        }
        // The field is 20 bytes wide: shorter names are padded with zeros, longer ones cut, and a
        // name of 20 or more characters has no terminator.
        Buffer& name(const std::string& n) {
            char field[20] = {};
            std::memcpy(field, n.data(), std::min<std::size_t>(n.size(), 20));
            b.insert(b.end(), field, field + 20);
            return *this;
        }
        // The size leaves out the pad byte that keeps chunks on even offsets. A 5-byte body stores
        // size 5 but takes 14 bytes here, and the pad does count in the enclosing chunk's size.
        Buffer& chunk(const char* id, const Buffer& body) {
            tag(id).u32(static_cast<std::uint32_t>(body.b.size()));
            raw(body.b);
            if (body.b.size() & 1) u8(0);
            return *this;
        }
    };
};

}  // namespace TQ::test

/*
 * Checks how zip archives are listed, read and written, both from a block of memory and from files
 * on disk. Archives are built in memory, and some have the sizes in their headers overwritten, so
 * that what an entry states no longer matches its data. Extraction must then fail and leave the
 * output buffer empty. The same lookups are repeated through an index shared by several threads,
 * and the last test appends files to an archive on disk and takes them out again.
 */
#include "SongArchiveTestSupport.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>

#include "engine/io/ZipIndex.h"

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace TQ {
namespace {

using namespace test;

// Rewrites the stated uncompressed (and optionally compressed) size of the first entry in both
// its local header and the central directory.
std::string withStatedSizes(std::string zip, std::uint32_t uncompressed, std::int64_t compressed = -1) {
    // Writes four bytes, lowest first, as zip headers store numbers: 60000 is 0xEA60 and becomes
    // 60 EA 00 00.
    auto put = [&zip](std::size_t at, std::uint32_t v) {
        for (int i = 0; i < 4; ++i) zip[at + i] = static_cast<char>((v >> (8 * i)) & 0xFF);
    };
    EXPECT_EQ(zip.compare(0, 4, "PK\x03\x04"), 0);
    // In the local header the compressed size is at offset 18 and the uncompressed one at 22; in
    // the central directory's record they are at 20 and 24. Both copies are changed alike, so the
    // two headers agree with each other and only the data contradicts them.
    put(22, uncompressed);
    if (compressed >= 0) put(18, static_cast<std::uint32_t>(compressed));
    // The first match is taken as the first entry's central record, which holds as long as the
    // entry data before it does not contain this signature.
    const std::size_t central = zip.find("PK\x01\x02");
    EXPECT_NE(central, std::string::npos);
    put(central + 24, uncompressed);
    if (compressed >= 0) put(central + 20, static_cast<std::uint32_t>(compressed));
    return zip;
}

TEST(ZipArchive, EntrySizesAreCheckedBeforeTheyAreBelieved) {
    const std::string content(100000, 'a');  // deflates to a few hundred bytes
    const std::string honest = zipOf({{"big.txt", content}});
    {
        // The unaltered archive has to extract first, otherwise the failures below would prove
        // nothing about the sizes.
        FileBuffer archive = bufferHolding(honest), entry;
        ASSERT_EQ(archive.extractZipEntry(entry, "big.txt"), 1);
        EXPECT_EQ(std::string(entry.data, entry.size), content);
        EXPECT_EQ(archive.zipEntrySize("big.txt"), content.size());
    }
    // The forged sizes miss the true 100000 in different ways. Deflate expands at most about 1032
    // to 1, so a few hundred bytes cannot yield 50000000, which can be told before unpacking; 1000
    // and 100001 are plausible and show as wrong only against the bytes that arrive.
    struct Case {
        const char* what;
        std::string bytes;
    } cases[] = {
        {"more than the largest entry", withStatedSizes(honest, 0xFFFFFFF0u)},
        {"more than the data can expand to", withStatedSizes(honest, 50000000u)},
        {"fewer bytes than arrive", withStatedSizes(honest, 1000u)},
        {"more bytes than arrive", withStatedSizes(honest, 100001u)},
    };
    for (const Case& c : cases) {
        FileBuffer archive = bufferHolding(c.bytes), entry;
        EXPECT_EQ(archive.extractZipEntry(entry, "big.txt"), 0) << c.what;
        EXPECT_EQ(entry.data, nullptr) << c.what;
        ZipEntryList list;
        EXPECT_TRUE(archive.listZipEntries(list)) << c.what;  // the listing itself is fine
    }
    // A stored entry must state equal sizes.
    std::string stored;
    {
        ZipMemoryFile file(stored);
        zlib_filefunc64_def functions = zipMemoryFunctions(file);
        zipFile zip = zipOpen2_64(kZipMemoryName, APPEND_STATUS_CREATE, nullptr, &functions);
        ASSERT_EQ(addBytesToZip(zip, "s.txt", "stored", 6, zipTime(1700000000), 0), ZIP_OK);
        // Closing writes the central directory, so the bytes in stored are a complete archive only
        // after this call.
        ASSERT_EQ(zipClose(zip, nullptr), ZIP_OK);
    }
    // The compressed size stays at the true 6 bytes while the uncompressed one claims 60000, a
    // difference that a stored entry cannot have.
    FileBuffer fine = bufferHolding(stored), forged = bufferHolding(withStatedSizes(stored, 60000, 6)), entry;
    EXPECT_EQ(fine.extractZipEntry(entry, "s.txt"), 1);
    EXPECT_EQ(forged.extractZipEntry(entry, "s.txt"), 0);
}

TEST(ZipArchive, ListingAndLookupsInMemory) {
    FileBuffer archive = bufferHolding(zipOf({{"Module.xml", "doc"}, {"a/b.wav", "x"}}));
    ZipEntryList list;
    ASSERT_TRUE(archive.listZipEntries(list));
    EXPECT_EQ(entryNames(list), (std::vector<std::string>{"Module.xml", "a/b.wav"}));
    // contains ignores case, unlike find and the lookups in the archive itself, so a name it
    // accepts may still not be extractable under that spelling.
    EXPECT_TRUE(list.contains("MODULE.XML"));
    EXPECT_EQ(list.find("module.xml"), nullptr);  // exact names elsewhere
    ASSERT_NE(list.find("Module.xml"), nullptr);
    EXPECT_EQ(list.find("Module.xml")->info.uncompressed_size, 3u);
    EXPECT_EQ(archive.zipEntrySize("module.xml"), 0u);  // exact in memory
    FileBuffer entry;
    EXPECT_EQ(archive.extractZipEntry(entry, "missing"), 0);

    // The list still holds the two entries from above when the first junk block is listed, so a
    // count of 0 shows that a failed listing empties it too.
    for (const std::string& junk : {std::string(), std::string("PK"), std::string(100, 'x')}) {
        FileBuffer notZip = bufferHolding(junk);
        EXPECT_EQ(notZip.listZipEntries(list), nullptr);
        EXPECT_EQ(list.count(), 0u);
        EXPECT_EQ(notZip.zipEntrySize("Module.xml"), 0u);
    }
}

TEST(ZipArchive, AnIndexFindsEveryEntryOfTheBytesItIsGivenFromAnyThread) {
    std::vector<std::pair<std::string, std::string>> entries;
    // Length and letter both follow from the number, so a mixed-up entry is noticed: "Sample 7"
    // holds eight times 'h'.
    for (int i = 0; i < 300; ++i) entries.emplace_back("Sample " + std::to_string(i), std::string(i + 1, 'a' + i % 26));
    entries.emplace_back("Sample 7", "a second entry of the same name");
    const std::string bytes = zipOf(entries);
    const ZipIndex index(bytes.data(), bytes.size());
    ASSERT_TRUE(index.valid());
    // 301 entries were written, but the repeated "Sample 7" counts once.
    EXPECT_EQ(index.count(), 300u);
    // Four readers at once over the one index and the one block, none copying it.
    std::vector<std::thread> readers;
    // The readers add up their mismatches here, and the main thread checks the sum after joining
    // them.
    std::atomic<int> wrong{0};
    for (int t = 0; t < 4; ++t)
        readers.emplace_back([&, t] {
            // Steps of four from a different start split the entries without overlap: reader 1
            // takes 1, 5, 9 and so on up to 297.
            for (int i = t; i < 300; i += 4) {
                FileBuffer entry;
                const auto& [name, content] = entries[static_cast<std::size_t>(i)];
                if (index.extract(entry, name.c_str()) != 1 || std::string(entry.data, entry.size) != content) ++wrong;
            }
        });
    for (auto& reader : readers) reader.join();
    EXPECT_EQ(wrong.load(), 0);
    FileBuffer entry;
    ASSERT_EQ(index.extract(entry, "Sample 7"), 1);
    EXPECT_EQ(std::string(entry.data, entry.size), entries[7].second)
        << "the first of a repeated name, as a scan finds";
    struct Case {
        const char* what;
        std::string bytes;
        const char* name;
    } cases[] = {
        {"a name the archive lacks", bytes, "Sample 300"},
        {"a name in another case", bytes, "sample 1"},
        {"no name", bytes, nullptr},
        {"not a zip", std::string(100, 'x'), "Sample 1"},
        {"an entry whose stated size is forged", withStatedSizes(zipOf({{"Sample 1", "abc"}}), 60000), "Sample 1"},
    };
    for (const Case& c : cases) {
        const ZipIndex other(c.bytes.data(), c.bytes.size());
        // The buffer is given memory before each case, so the null pointer checked below shows
        // that a failed extract drops old contents instead of leaving them in place.
        ASSERT_TRUE(entry.allocate(4));
        EXPECT_EQ(other.extract(entry, c.name), 0) << c.what;
        EXPECT_EQ(entry.data, nullptr) << c.what;
    }
    // An index over no bytes at all can still be constructed, but it reports itself as not valid.
    EXPECT_FALSE(ZipIndex(nullptr, 0).valid());
}

TEST(ZipArchive, AddFileToZipReportsEveryFailure) {
    TestFolder folder;
    const std::string source = folder / "in.txt", archive = folder / "a.zip";
    ASSERT_TRUE(writeFile(source, "hello"));
    // The failures come one at a time: a source that does not exist, an archive path whose folder
    // does not exist, and a folder in the archive's place.
    EXPECT_EQ(addFileToZip((folder / "missing.txt").c_str(), archive.c_str(), "x"), 0);
    EXPECT_EQ(addFileToZip(source.c_str(), (folder / "no/such/folder/a.zip").c_str(), "x"), 0);
    EXPECT_EQ(addFileToZip(source.c_str(), folder.path.c_str(), "x"), 0);  // a folder is no archive

    // Success appends, and the entry carries the source's time back out.
    const std::time_t moment = 1600000000;
    // Access and modification time are both set to a whole, even second, because the time field of
    // a zip entry counts in steps of two seconds and an odd one could not come back exactly.
    struct timespec times[2] = {{moment, 0}, {moment, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, source.c_str(), times, 0), 0);
    ASSERT_EQ(addFileToZip(source.c_str(), archive.c_str(), "first.txt"), 1);
    // The second call meets an archive that already exists and must add to it; the listing below
    // would lack "first.txt" if it were created anew.
    ASSERT_EQ(addFileToZip(source.c_str(), archive.c_str(), "second.txt"), 1);
    ZipEntryList list;
    ASSERT_TRUE(ZipEntryList::load(archive.c_str(), list));
    EXPECT_EQ(entryNames(list), (std::vector<std::string>{"first.txt", "second.txt"}));
    EXPECT_EQ(zipEntrySize(archive.c_str(), "second.txt"), 5u);
    const std::string out = folder / "out.txt";
    ASSERT_EQ(extractZipEntryToFile(archive.c_str(), out.c_str(), "first.txt"), 1);
    struct stat status;
    ASSERT_EQ(stat(out.c_str(), &status), 0);
    EXPECT_EQ(status.st_mtime, moment);
    EXPECT_EQ(extractZipEntryToFile(archive.c_str(), out.c_str(), "none.txt"), 0);
    FileBuffer entry;
    ASSERT_EQ(extractZipEntry(archive.c_str(), entry, "second.txt"), 1);
    EXPECT_EQ(std::string(entry.data, entry.size), "hello");
}

}  // namespace
}  // namespace TQ

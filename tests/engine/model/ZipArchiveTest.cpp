#include "SongArchiveTestSupport.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <cstring>
#include <string>

namespace TQ {
namespace {

using namespace test;

// Rewrites the stated uncompressed (and optionally compressed) size of the first entry in both
// its local header and the central directory.
std::string withStatedSizes(std::string zip, std::uint32_t uncompressed, std::int64_t compressed = -1) {
    auto put = [&zip](std::size_t at, std::uint32_t v) {
        for (int i = 0; i < 4; ++i) zip[at + i] = static_cast<char>((v >> (8 * i)) & 0xFF);
    };
    EXPECT_EQ(zip.compare(0, 4, "PK\x03\x04"), 0);
    put(22, uncompressed);
    if (compressed >= 0) put(18, static_cast<std::uint32_t>(compressed));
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
        FileBuffer archive = bufferHolding(honest), entry;
        ASSERT_EQ(archive.extractZipEntry(entry, "big.txt"), 1);
        EXPECT_EQ(std::string(entry.data, entry.size), content);
        EXPECT_EQ(archive.zipEntrySize("big.txt"), content.size());
    }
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
        ASSERT_EQ(zipClose(zip, nullptr), ZIP_OK);
    }
    FileBuffer fine = bufferHolding(stored), forged = bufferHolding(withStatedSizes(stored, 60000, 6)), entry;
    EXPECT_EQ(fine.extractZipEntry(entry, "s.txt"), 1);
    EXPECT_EQ(forged.extractZipEntry(entry, "s.txt"), 0);
}

TEST(ZipArchive, ListingAndLookupsInMemory) {
    FileBuffer archive = bufferHolding(zipOf({{"Module.xml", "doc"}, {"a/b.wav", "x"}}));
    ZipEntryList list;
    ASSERT_TRUE(archive.listZipEntries(list));
    EXPECT_EQ(entryNames(list), (std::vector<std::string>{"Module.xml", "a/b.wav"}));
    EXPECT_TRUE(list.contains("MODULE.XML"));
    EXPECT_EQ(list.find("module.xml"), nullptr);  // exact names elsewhere
    ASSERT_NE(list.find("Module.xml"), nullptr);
    EXPECT_EQ(list.find("Module.xml")->info.uncompressed_size, 3u);
    EXPECT_EQ(archive.zipEntrySize("module.xml"), 0u);  // exact in memory
    FileBuffer entry;
    EXPECT_EQ(archive.extractZipEntry(entry, "missing"), 0);

    for (const std::string& junk : {std::string(), std::string("PK"), std::string(100, 'x')}) {
        FileBuffer notZip = bufferHolding(junk);
        EXPECT_EQ(notZip.listZipEntries(list), nullptr);
        EXPECT_EQ(list.count(), 0u);
        EXPECT_EQ(notZip.zipEntrySize("Module.xml"), 0u);
    }
}

TEST(ZipArchive, AddFileToZipReportsEveryFailure) {
    TestFolder folder;
    const std::string source = folder / "in.txt", archive = folder / "a.zip";
    ASSERT_TRUE(writeFile(source, "hello"));
    EXPECT_EQ(addFileToZip((folder / "missing.txt").c_str(), archive.c_str(), "x"), 0);
    EXPECT_EQ(addFileToZip(source.c_str(), (folder / "no/such/folder/a.zip").c_str(), "x"), 0);
    EXPECT_EQ(addFileToZip(source.c_str(), folder.path.c_str(), "x"), 0);  // a folder is no archive

    // Success appends, and the entry carries the source's time back out.
    const std::time_t moment = 1600000000;
    struct timespec times[2] = {{moment, 0}, {moment, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, source.c_str(), times, 0), 0);
    ASSERT_EQ(addFileToZip(source.c_str(), archive.c_str(), "first.txt"), 1);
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

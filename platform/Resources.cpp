#include "platform/Resources.h"

#include "platform/Files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>

namespace TQ::detail {

// One row of the table the build assembles; a row of nulls ends it.
struct ResourceEntry {
    const char* type;
    const char* name;
    const std::uint8_t* data;
    std::uint64_t size;
};

}  // namespace TQ::detail

extern "C" const TQ::detail::ResourceEntry qv_resource_table[];

namespace TQ {

namespace {

bool equalIgnoringCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'a' && x <= 'z') x = static_cast<char>(x - 'a' + 'A');
        if (y >= 'a' && y <= 'z') y = static_cast<char>(y - 'a' + 'A');
        if (x != y) return false;
    }
    return true;
}

// Writes all bytes to the target through a temporary file and a rename.
// To be replaced by the shared file-replacing routine of platform/Files once it is there: it does
// the same steps (private temporary beside the target, fsync, old permissions, rename, folder sync).
bool replaceFileWith(const char* path, const std::uint8_t* data, std::size_t size) {
    const std::string target(path);
    const std::string folder = System::folderOf(target);
    const std::size_t slash = target.find_last_of('/');
    const std::string base = slash == std::string::npos ? target : target.substr(slash + 1);
    if (base.empty()) return false;
    std::string temporary = folder + "/~" + base + ".XXXXXX";
    const int fd = mkostemp(temporary.data(), O_CLOEXEC);
    if (fd < 0) return false;
    bool written = true;
    for (std::size_t done = 0; written && done < size;) {
        const ssize_t n = write(fd, data + done, size - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) written = false;
        else done += static_cast<std::size_t>(n);
    }
    written = written && fchmod(fd, System::replacementMode(target)) == 0 && fsync(fd) == 0;
    written = close(fd) == 0 && written;
    if (!written || std::rename(temporary.c_str(), target.c_str()) != 0) {
        unlink(temporary.c_str());
        return false;
    }
    System::syncFolder(folder);
    return true;
}

}  // namespace

std::optional<ResourceBytes> findResource(std::string_view type, std::string_view name) {
    // "#382" is the resource numbered 382, as in the original resource scripts.
    if (name.size() > 1 && name.front() == '#') name.remove_prefix(1);
    for (const detail::ResourceEntry* e = qv_resource_table; e->type; ++e)
        if (equalIgnoringCase(type, e->type) && equalIgnoringCase(name, e->name))
            return ResourceBytes{e->data, static_cast<std::size_t>(e->size)};
    return std::nullopt;
}

std::optional<ResourceBytes> findResource(std::string_view type, int number) {
    return findResource(type, std::to_string(number));
}

bool saveResourceToFile(const char* path, std::string_view name, std::string_view type) {
    const std::optional<ResourceBytes> bytes = findResource(type, name);
    return bytes && path && *path && replaceFileWith(path, bytes->data, bytes->size);
}

bool saveResourceToFile(const char* path, int number, std::string_view type) {
    return saveResourceToFile(path, std::to_string(number), type);
}

}  // namespace TQ

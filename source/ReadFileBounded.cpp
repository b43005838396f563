#include "ReadFileBounded.h"

#include <algorithm>
#include <functional>
#include <vector>

#if ! JUCE_WINDOWS
 #include <cerrno>
 #include <fcntl.h>
 #include <sys/stat.h>
 #include <unistd.h>
#endif

namespace varelle
{

namespace
{
/** Reads until the end of the file or one byte past maxBytes; readSome returns the bytes read,
    0 at the end, -1 on an error. */
ReadFileResult readUpTo (size_t maxBytes, const std::function<long long (char*, size_t)>& readSome, juce::MemoryBlock& dest)
{
    constexpr size_t chunk = 64 * 1024;
    std::vector<char> data;
    for (;;)
    {
        const size_t have = data.size();
        if (have > maxBytes)
            return ReadFileResult::tooLarge;
        // Never more than one byte past the limit: enough to tell that the file is larger.
        const size_t want = std::min (chunk, maxBytes + 1 - have);
        data.resize (have + want);
        const auto got = readSome (data.data() + have, want);
        data.resize (have + (size_t) std::max (got, 0LL));
        if (got < 0)
            return ReadFileResult::failed;
        if (got == 0)
            break;
    }
    dest.replaceAll (data.data(), data.size());
    return ReadFileResult::ok;
}
} // namespace

ReadFileResult readFileBounded (const juce::File& file, size_t maxBytes, juce::MemoryBlock& dest)
{
    dest.reset();

   #if JUCE_WINDOWS
    if (file.isDirectory())
        return ReadFileResult::folder;
    if (! file.exists())
        return ReadFileResult::missing;
    juce::FileInputStream in (file);
    if (! in.openedOk())
        return ReadFileResult::failed;
    return readUpTo (maxBytes, [&in] (char* to, size_t n) { return (long long) in.read (to, (int) n); }, dest);
   #else
    // Opened without blocking, so that a FIFO nobody writes to does not wait for a writer; the
    // reads then block as usual.
    const int fd = ::open (file.getFullPathName().toRawUTF8(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return errno == ENOENT || errno == ENOTDIR ? ReadFileResult::missing : ReadFileResult::failed;

    struct Closer
    {
        int fd;
        ~Closer() { ::close (fd); }
    } closer { fd };

    struct stat info {};
    if (::fstat (fd, &info) != 0)
        return ReadFileResult::failed;
    if (S_ISDIR (info.st_mode))
        return ReadFileResult::folder;
    const int flags = ::fcntl (fd, F_GETFL);
    if (flags == -1 || ::fcntl (fd, F_SETFL, flags & ~O_NONBLOCK) == -1)
        return ReadFileResult::failed;

    return readUpTo (maxBytes, [fd] (char* to, size_t n)
    {
        for (;;)
        {
            const auto got = ::read (fd, to, n);
            if (got >= 0 || errno != EINTR)
                return (long long) got;
        }
    }, dest);
   #endif
}

} // namespace varelle

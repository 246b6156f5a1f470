/*
 * Keeps an undo record of a file's tail so that an interrupted in-place rewrite can be rolled
 * back. write() stores the open file's device and inode, the rewrite offset, the old size and the
 * old tail in a hidden sibling file, then fsyncs it and its directory; remove() deletes it once
 * the new tail is durable. recover_locked() and settle() read the record back through parse(),
 * which accepts only a record whose header, length and end marker agree. They then either restore
 * the file under its lock or give a reader that cannot lock the bytes from before the rewrite. The
 * same name rules let directory listings skip journals and temporaries.
 */
#include "tvx/store/tvx_fs_journal.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "utils/convert.h"

namespace tvx_journal {

namespace {

// Suffix appended to the dot-prefixed base name by path_for; is_hidden_name looks for it at the
// end of a name.
const char* const journal_extension = ".tvx-journal";
// Ends every journal: parse requires the record to finish with it, so a write cut short before its
// last bytes reads as torn.
const char* const end_marker = "\nTVXJ-END\n";
// Byte length of end_marker, used by parse for its offset arithmetic.
const std::size_t end_marker_size = 10;

// Owns one descriptor and closes it when the scope ends; a negative value, as from a failed open,
// is skipped. Copying is deleted so no descriptor is closed twice.
struct Fd {
    int fd = -1;
    explicit Fd(int f) : fd(f) {}
    ~Fd()
    {
        if (fd >= 0)
            ::close(fd);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
};

// Sizes out by fstat, then fills it from offset 0. A short read or an error ends the loop and out
// is cut to what arrived.
bool read_whole(int fd, std::string& out)
{
    struct stat st;
    if (::fstat(fd, &st) != 0)
        return false;
    out.assign(static_cast<std::size_t>(st.st_size), '\0');
    std::size_t done = 0;
    while (done < out.size()) {
        // pread at explicit offsets leaves the descriptor's file position untouched.
        const ssize_t n = ::pread(fd, out.data() + done, out.size() - done,
                                  static_cast<off_t>(done));
        if (n < 0 && errno == EINTR)
            continue;
        // Zero means end of file, as when the file shrank after fstat.
        if (n <= 0)
            break;
        done += static_cast<std::size_t>(n);
    }
    out.resize(done);
    return true;
}

// Writes all size bytes starting at offset and retries interrupted writes; false with errno set
// otherwise.
bool write_all_at(int fd, const char* data, std::size_t size, off_t offset)
{
    std::size_t done = 0;
    while (done < size) {
        const ssize_t n = ::pwrite(fd, data + done, size - done, offset + static_cast<off_t>(done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            // A write of zero bytes would loop forever, so it becomes an EIO failure for callers
            // that read errno.
            if (n == 0)
                errno = EIO;
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    return true;
}

// Syncs the directory holding full so that a created or removed journal entry survives a crash;
// failures are ignored, and an empty directory part means the current directory.
void sync_dir_of(const std::string& full)
{
    const std::string dir = Convert::dirname(full, false);
    const int dfd = ::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd >= 0) {
        (void)::fsync(dfd);
        ::close(dfd);
    }
}

// A complete journal: where the old tail starts, the file's old size, the
// file it belongs to and the old tail itself.
struct Entry {
    // Device and inode of the file the journal was written for; belongs_to compares them with the
    // file now at that name.
    unsigned long long dev = 0, ino = 0;
    // at is where the old tail starts and size the file's old length; parse ensures 0 <= at <=
    // size and size - at equals the tail's length.
    long long at = 0, size = 0;
    std::string tail;
};

// False for a missing, torn or foreign-looking journal.
bool parse(const std::string& bytes, Entry& e)
{
    // The header is the first line, at most 200 characters, the size of the buffer write() formats
    // it into.
    const std::size_t eol = bytes.find('\n');
    if (eol == std::string::npos || eol > 200)
        return false;
    const std::string head = bytes.substr(0, eol);
    unsigned long long length = 0;
    int used = 0;
    // %n counts the characters consumed, so anything trailing on the header line rejects the
    // journal. Example: 'TVXJ1 2049 131 100 160 60' gives at 100, size 160 and length 60.
    if (std::sscanf(head.c_str(), "TVXJ1 %llu %llu %lld %lld %llu%n", &e.dev, &e.ino, &e.at,
                    &e.size, &length, &used) != 5 ||
        static_cast<std::size_t>(used) != head.size())
        return false;
    // In the example 160 - 100 = 60 matches the length; a negative at, or a size below at, is
    // refused before the subtraction.
    if (e.at < 0 || e.size < e.at || static_cast<unsigned long long>(e.size - e.at) != length)
        return false;
    // The total must be exact: the 25-character example header, its newline, 60 tail bytes and the
    // 10-byte marker make 96 bytes.
    if (bytes.size() != eol + 1 + length + end_marker_size ||
        bytes.compare(eol + 1 + length, end_marker_size, end_marker) != 0)
        return false;
    e.tail = bytes.substr(eol + 1, length);
    return true;
}

// present separates a journal that does not exist from one that is torn or unreadable; the result
// is true only for a complete journal.
bool read_entry(const std::string& path, Entry& e, bool& present)
{
    Fd j(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    present = j.fd >= 0;
    std::string bytes;
    return present && read_whole(j.fd, bytes) && parse(bytes, e);
}

// The file at that name is the journaled one only when device and inode match and it is at least
// at bytes long, so the tail can be written back at that offset.
bool belongs_to(const Entry& e, const struct stat& st)
{
    return static_cast<unsigned long long>(st.st_dev) == e.dev &&
           static_cast<unsigned long long>(st.st_ino) == e.ino && st.st_size >= e.at;
}

// True when s[from, to) is non-empty and holds only decimal digits, or hex digits as well when hex
// is set.
bool all_digits(const std::string& s, std::size_t from, std::size_t to, bool hex)
{
    if (from >= to)
        return false;
    for (std::size_t i = from; i < to; ++i) {
        const char c = s[i];
        if (!(c >= '0' && c <= '9') && !(hex && ((c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f'))))
            return false;
    }
    return true;
}

}  // namespace

std::string path_for(const std::string& full)
{
    const std::string dir = Convert::dirname(full, false);
    // When dirname is empty, a name starting with '/' still gets the '/' prefix so the journal
    // path stays absolute; a bare relative name gets no prefix.
    const std::string prefix = (dir.empty() && (full.empty() || full[0] != '/')) ? "" : dir + "/";
    return prefix + "." + Convert::basename(full) + journal_extension;
}

// A journal name needs at least one character between the leading dot and the extension; any other
// name is hidden only if temporary_owner finds a process id in it.
bool is_hidden_name(const std::string& name)
{
    if (name.size() < 2 || name[0] != '.')
        return false;
    const std::string ext(journal_extension);
    if (name.size() > ext.size() + 1 && name.compare(name.size() - ext.size(), ext.size(), ext) == 0)
        return true;
    return temporary_owner(name) > 0;
}

// Parses from the right: hex after the last dash, a decimal count before it, a decimal pid after
// the dot before that. Example: '.data.1234-7-af.tmp' gives 1234.
long temporary_owner(const std::string& name)
{
    // ".NAME.<pid>-<n>-<hex>.tmp"
    if (name.size() < 12 || name[0] != '.' || name.compare(name.size() - 4, 4, ".tmp") != 0)
        return 0;
    const std::size_t end = name.size() - 4;
    const std::size_t dash2 = name.rfind('-', end);
    if (dash2 == std::string::npos || !all_digits(name, dash2 + 1, end, true))
        return 0;
    // The name starts with '.', so dash2 is at least 1 and dash2 - 1 cannot wrap.
    const std::size_t dash1 = name.rfind('-', dash2 - 1);
    if (dash1 == std::string::npos || !all_digits(name, dash1 + 1, dash2, false))
        return 0;
    const std::size_t dot = name.rfind('.', dash1);
    // dot 0 would leave NAME empty; dash1 - dot > 10 rejects a pid longer than nine digits, so
    // strtol stays within long.
    if (dot == std::string::npos || dot == 0 || !all_digits(name, dot + 1, dash1, false) ||
        dash1 - dot > 10)
        return 0;
    return std::strtol(name.c_str() + dot + 1, nullptr, 10);
}

// Records old_tail under the file's current device and inode and truncates any earlier journal at
// that path. If the write or fsync fails, the partial journal is unlinked and errno restored; the
// directory is synced only after success.
bool write(const std::string& full, int fd, long long at, long long size,
           const std::string& old_tail)
{
    struct stat st;
    if (::fstat(fd, &st) != 0)
        return false;
    const std::string path = path_for(full);
    char head[200];
    // The tag and five numbers of at most 20 digits each take about 111 characters, within the
    // buffer and parse's 200-character limit.
    std::snprintf(head, sizeof head, "TVXJ1 %llu %llu %lld %lld %llu\n",
                  static_cast<unsigned long long>(st.st_dev),
                  static_cast<unsigned long long>(st.st_ino), at, size,
                  static_cast<unsigned long long>(old_tail.size()));
    const std::string bytes = std::string(head) + old_tail + end_marker;
    Fd j(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
    if (j.fd < 0)
        return false;
    // The journal must be on disk before the caller overwrites the tail, hence the fsync before
    // returning.
    if (!write_all_at(j.fd, bytes.data(), bytes.size(), 0) || ::fsync(j.fd) != 0) {
        // unlink may change errno, so the write's error is saved and put back for the caller.
        const int error = errno;
        ::unlink(path.c_str());
        errno = error;
        return false;
    }
    sync_dir_of(full);
    return true;
}

void remove(const std::string& full)
{
    // The directory is synced only when a journal was actually removed; a missing journal is no
    // error.
    if (::unlink(path_for(full).c_str()) == 0)
        sync_dir_of(full);
}

// A complete journal for this very file gets its tail written back at at, the file truncated to
// the old size and synced, and only then is the journal unlinked. An incomplete or foreign journal
// is unlinked only. False, with the journal kept, only when restoring failed.
bool recover_locked(const std::string& full, int fd)
{
    const std::string path = path_for(full);
    Entry e;
    bool present = false;
    const bool complete = read_entry(path, e, present);
    if (!present)
        return true;
    struct stat st;
    if (complete && ::fstat(fd, &st) == 0 && belongs_to(e, st)) {
        // Truncating after the write also undoes growth: with at 100 and size 160, a file the
        // rewrite made 200 bytes long ends at 160 again.
        if (!write_all_at(fd, e.tail.data(), e.tail.size(), static_cast<off_t>(e.at)) ||
            ::ftruncate(fd, static_cast<off_t>(e.size)) != 0 || ::fsync(fd) != 0)
            return false;
    }
    ::unlink(path.c_str());
    sync_dir_of(full);
    return true;
}

// False in the usual cases: no journal, or the lock was taken and recovery succeeded, so the
// caller reads the file itself. Otherwise it rebuilds the bytes from before the rewrite from a
// read-only view of the file.
bool settle(const std::string& full, std::string& held)
{
    const std::string path = path_for(full);
    struct stat jst;
    // lstat only checks that the journal name exists; having no journal is the cheap common path.
    if (::lstat(path.c_str(), &jst) != 0)
        return false;
    {
        Fd f(::open(full.c_str(), O_RDWR | O_CLOEXEC));
        // LOCK_NB: a live rewriter holds the lock and this does not wait for it. The lock goes
        // when f closes at the end of this block.
        if (f.fd >= 0 && ::flock(f.fd, LOCK_EX | LOCK_NB) == 0 && recover_locked(full, f.fd))
            return false;
    }
    // A rewrite in progress, or a file this process may not change: the
    // bytes as they were before the rewrite, without touching the file.
    Fd f(::open(full.c_str(), O_RDONLY | O_CLOEXEC));
    struct stat st;
    std::string bytes;
    if (f.fd < 0 || ::fstat(f.fd, &st) != 0 || !read_whole(f.fd, bytes))
        return false;
    Entry e;
    bool present = false;
    // The journal is read again, since a live rewriter may have removed it by now; a foreign
    // journal or a file shorter than at yields nothing.
    if (!read_entry(path, e, present) || !belongs_to(e, st) ||
        bytes.size() < static_cast<std::size_t>(e.at))
        return false;
    // Example: with at 100 and a 60-byte tail, the file's first 100 bytes are kept and the tail
    // appended, giving the 160 bytes from before the rewrite.
    bytes.resize(static_cast<std::size_t>(e.at));
    bytes += e.tail;
    held.swap(bytes);
    return true;
}

}  // namespace tvx_journal

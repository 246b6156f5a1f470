#include "tvx/store/tvx_fs.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <ace/Message_Block.h>

#include "tvx/store/tvx_fs_journal.h"
#include "tvx/objects/tvx_object.h"
#include "tvx/objects/tvx_object_factory.h"
#include "tvx/objects/tvx_packed_object.h"
#include "utils/convert.h"
#include "utils/parseline.h"

namespace {

// Class name of the message that carries a raw object pointer through
// in-process queues: storing it would store an address.
const char* const sop_class_name = "sop";

std::string& data_root_ref()
{
    static std::string root;
    return root;
}

std::string& site_ref()
{
    static std::string site;
    return site;
}

std::vector<TVX_Filename_Translation_Rule>& rules_ref()
{
    static std::vector<TVX_Filename_Translation_Rule> rules;
    return rules;
}

std::once_flag rules_filled;

bool path_exists(const std::string& path)
{
    struct stat st;
    return ::stat(path.c_str(), &st) == 0;
}

std::string errno_text(const int& error) { return Convert::int2str(error); }

file_error incomplete_write(const std::string& who, const std::string& full, const int& error)
{
    return file_error(who + "(), didn't complete write of '" + full + "': " + errno_text(error));
}

// Each line followed by "\n", ready for one write.
std::string joined_lines(const std::vector<std::string>& lines, const bool& final_newline)
{
    std::size_t size = 0;
    for (const auto& l : lines)
        size += l.size() + 1;
    std::string out;
    out.reserve(size);
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (i)
            out += '\n';
        out += lines[i];
    }
    if (final_newline && !lines.empty())
        out += '\n';
    return out;
}

// Writes every byte at `offset` (or at the current position when negative);
// `done` counts what reached the file.
bool write_all(int fd, const char* data, std::size_t size, off_t offset, std::size_t& done)
{
    done = 0;
    while (done < size) {
        const ssize_t n = offset < 0 ? ::write(fd, data + done, size - done)
                                     : ::pwrite(fd, data + done, size - done,
                                                offset + static_cast<off_t>(done));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        if (n == 0) {
            errno = EIO;
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    return true;
}

struct Block_Release {
    void operator()(ACE_Message_Block* mb) const
    {
        if (mb)
            mb->release();
    }
};
using Fs_Block_Ptr = std::unique_ptr<ACE_Message_Block, Block_Release>;

// A regular file opened for reading whole.
class Input_File {
public:
    Input_File() = default;
    ~Input_File() { close(); }
    Input_File(const Input_File&) = delete;
    Input_File& operator=(const Input_File&) = delete;

    // False for a missing file and for anything that is not a plain file.
    bool open(const std::string& path)
    {
        close();
        fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        struct stat st {};
        if (fd_ >= 0 && (::fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode)))
            close();
        size_ = fd_ >= 0 ? static_cast<std::size_t>(st.st_size) : 0;
        return fd_ >= 0;
    }
    bool is_open() const { return fd_ >= 0; }
    std::size_t size() const { return size_; }
    // Reads size() bytes; a file that shrank or failed meanwhile is an error.
    bool read_all(char* buffer) const
    {
        std::size_t done = 0;
        while (done < size_) {
            const ssize_t n = ::read(fd_, buffer + done, size_ - done);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                return false;
            done += static_cast<std::size_t>(n);
        }
        return true;
    }

private:
    void close()
    {
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = -1;
    }
    int fd_ = -1;
    std::size_t size_ = 0;
};

// A name no other writer of this or another process picks at the same time.
std::string unique_suffix()
{
    static std::atomic<unsigned> counter{0};
    const auto now = std::chrono::steady_clock::now().time_since_epoch().count();
    return Convert::int2str(static_cast<int>(::getpid())) + "-" +
           Convert::unsigned2str(counter.fetch_add(1)) + "-" +
           Convert::unsigned2hex(static_cast<unsigned>(now & 0xFFFFFFFF));
}

// The lock the in-place inserter holds while its journal exists; a bounded
// wait, so that a hung writer cannot stop this one forever.
bool lock_exclusive(int fd)
{
    for (int attempt = 0; attempt < 3000; ++attempt) {
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0)
            return true;
        if (errno != EWOULDBLOCK && errno != EINTR)
            return false;
        ::usleep(10000);
    }
    return false;
}

// Puts `body` in front of the footer in the last 1024 bytes of the open file
// (or appends body and footer), rewriting only the tail.  The old tail is
// journalled first, so that a crash at any moment leaves a file that reads
// back as before or as after; `fd` is closed.
void insert_in_place(int fd, const std::string& full, const std::string& body,
                     const std::string& foot)
{
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    const std::string seek_error = "TVX_FS::insert_xml_lines(), cannot seek in '" + full + "'";
    if (!lock_exclusive(fd))
        throw file_error("TVX_FS::insert_xml_lines(), cannot lock '" + full + "'");
    if (!tvx_journal::recover_locked(full, fd))
        throw file_error("TVX_FS::insert_xml_lines(), cannot restore '" + full +
                         "' from its journal: " + errno_text(errno));
    struct stat st;
    if (::fstat(fd, &st) != 0)
        throw file_error(seek_error);
    // Only the tail is read and rewritten, so the cost does not grow with the
    // file.
    const off_t start = st.st_size > 1024 ? st.st_size - 1024 : 0;
    char window[1024];
    std::size_t n = 0;
    const std::size_t wanted = static_cast<std::size_t>(st.st_size - start);
    while (n < wanted) {
        const ssize_t r = ::pread(fd, window + n, wanted - n, start + static_cast<off_t>(n));
        if (r < 0 && errno == EINTR)
            continue;
        if (r < 0)
            throw file_error(seek_error);
        if (r == 0)
            break;
        n += static_cast<std::size_t>(r);
    }
    const off_t size = start + static_cast<off_t>(n);
    // The window is searched as text, up to its first NUL.  An empty footer
    // marks no place: the lines are appended.
    const std::string text(window, ::strnlen(window, n));
    const std::string::size_type k = foot.empty() ? std::string::npos : text.find(foot);
    std::string out = body;
    off_t at;
    if (k != std::string::npos) {
        at = start + static_cast<off_t>(k);
        out.append(window + k, n - k);
    } else {
        at = size;
        out += foot;
    }
    const std::string old_tail(window + (at - start), static_cast<std::size_t>(size - at));
    if (!tvx_journal::write(full, fd, at, size, old_tail)) {
        const int error = errno;
        throw incomplete_write("TVX_FS::insert_xml_lines", full, error);
    }
    std::size_t done = 0;
    if (!write_all(fd, out.data(), out.size(), at, done) || ::fsync(fd) != 0) {
        const int error = errno;
        // Put the old tail back now; should that fail too, the journal stays
        // and the next reader or writer restores it.
        (void)tvx_journal::recover_locked(full, fd);
        throw incomplete_write("TVX_FS::insert_xml_lines", full, error);
    }
    tvx_journal::remove(full);
}

// Temporaries whose writer died (a killed save) are removed by the next save
// into the same directory.
void remove_dead_temporaries(const std::string& dir)
{
    DIR* d = ::opendir(dir.c_str());
    if (!d)
        return;
    while (const dirent* entry = ::readdir(d)) {
        const long pid = tvx_journal::temporary_owner(entry->d_name);
        if (pid > 0 && ::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH)
            (void)::unlinkat(::dirfd(d), entry->d_name, 0);
    }
    ::closedir(d);
}

}  // namespace

// --- TVX_Atomic_File ---------------------------------------------------------

TVX_Atomic_File::TVX_Atomic_File(const std::string& target) : target_(target) {}

TVX_Atomic_File::~TVX_Atomic_File() { discard(); }

bool TVX_Atomic_File::fail()
{
    error_ = errno;
    discard();
    return false;
}

void TVX_Atomic_File::discard()
{
    if (fd_ >= 0)
        ::close(fd_);
    fd_ = -1;
    if (!temp_.empty())
        ::unlink(temp_.c_str());
    temp_.clear();
}

bool TVX_Atomic_File::open()
{
    discard();
    error_ = 0;
    if (target_.empty()) {
        error_ = ENOENT;
        return false;
    }
    // Replace the file a link points to, not the link.
    struct stat lst;
    if (::lstat(target_.c_str(), &lst) == 0 && S_ISLNK(lst.st_mode)) {
        if (char* real = ::realpath(target_.c_str(), nullptr)) {
            target_ = real;
            std::free(real);
        }
    }
    struct stat st;
    const bool existed = ::stat(target_.c_str(), &st) == 0;
    if (existed) {
        if (S_ISDIR(st.st_mode)) {
            error_ = EISDIR;
            return false;
        }
        // A file that could not be overwritten in place is not replaced
        // behind its owner's back either.
        if (::access(target_.c_str(), W_OK) != 0)
            return fail();
    }
    const std::string dir = Convert::dirname(target_, false);
    prefix_ = (dir.empty() && target_[0] != '/') ? "" : dir + "/";
    remove_dead_temporaries(prefix_.empty() ? "." : prefix_);
    // An unnamed file disappears by itself when the process dies before the
    // commit; it gets a name only for the instant before the rename.
    fd_ = ::open(prefix_.empty() ? "." : prefix_.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
    if (fd_ < 0 && !name_temporary([this](const std::string& temp) {
            fd_ = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
            return fd_ >= 0;
        }))
        return fail();
    if (existed)
        (void)::fchmod(fd_, st.st_mode & 07777);
    return true;
}

bool TVX_Atomic_File::name_temporary(const std::function<bool(const std::string&)>& make)
{
    const std::string base = Convert::basename(target_).substr(0, 100);
    for (int attempt = 0; attempt < 100; ++attempt) {
        // Hidden, and with an extension no reader of the store looks for.
        const std::string temp = prefix_ + "." + base + "." + unique_suffix() + ".tmp";
        if (make(temp)) {
            temp_ = temp;
            return true;
        }
        if (errno != EEXIST)
            return false;
    }
    errno = EEXIST;
    return false;
}

bool TVX_Atomic_File::write(const char* data, const std::size_t& size)
{
    if (fd_ < 0) {
        error_ = EBADF;
        return false;
    }
    std::size_t done = 0;
    if (!write_all(fd_, data, size, -1, done))
        return fail();
    written_ += static_cast<std::int64_t>(size);
    // A big file goes to disk a step at a time while it is still being
    // written, so that the commit waits for its last step alone.  A step
    // that fails fails the write: a later fsync need not report it again.
    constexpr std::int64_t sync_step = 16 << 20;
    if (written_ - synced_ >= sync_step) {
        if (::fdatasync(fd_) != 0)
            return fail();
        synced_ = written_;
    }
    return true;
}

bool TVX_Atomic_File::commit()
{
    if (fd_ < 0) {
        error_ = EBADF;
        return false;
    }
    if (::fsync(fd_) != 0)
        return fail();
    if (temp_.empty()) {
        const std::string proc = "/proc/self/fd/" + Convert::int2str(fd_);
        if (!name_temporary([&proc](const std::string& temp) {
                return ::linkat(AT_FDCWD, proc.c_str(), AT_FDCWD, temp.c_str(),
                                AT_SYMLINK_FOLLOW) == 0;
            }))
            return fail();
    }
    const int fd = fd_;
    fd_ = -1;
    if (::close(fd) != 0)
        return fail();
    if (::rename(temp_.c_str(), target_.c_str()) != 0)
        return fail();
    temp_.clear();
    // Make the rename itself durable; the new content is complete already,
    // so a failure here is not reported.
    const std::string dir = Convert::dirname(target_, false);
    const int dfd = ::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd >= 0) {
        (void)::fsync(dfd);
        ::close(dfd);
    }
    return true;
}

// --- TVX_FS: state and paths -------------------------------------------------

TVX_FS::TVX_FS(const bool& absolute) : absolute_(absolute)
{
    std::call_once(rules_filled, [] {
        for (const auto& text : default_translation_rule_texts())
            rules_ref().emplace_back(text);
    });
}

void TVX_FS::set_data_root(const std::string& root)
{
    const std::string r = Convert::to_slashes(root);
    if (TVX_FS(true).check_dir(r, false).empty())
        throw file_error("Directory '" + r + "' does not exist");
    data_root_ref() = r;
}

std::string TVX_FS::data_root() { return data_root_ref(); }

void TVX_FS::set_site(const std::string& site) { site_ref() = Convert::to_slashes(site); }

std::string TVX_FS::site() { return site_ref(); }

const std::vector<TVX_Filename_Translation_Rule>& TVX_FS::translation_rules()
{
    return rules_ref();
}

std::string TVX_FS::full_path(const std::string& path) const
{
    const std::string q = Convert::to_slashes(path);
    if (absolute_)
        return q;
    const std::string& root = data_root_ref();
    const std::string& site = site_ref();
    if (root.empty() || site.empty() || q.empty())
        throw file_error("std::string TVX_FS::full_path(const std::string&) const: data_root = '" +
                         root + "', site = '" + site + "', path = '" + q + "'");
    return root + "/" + site + (q[0] == '/' ? "" : "/") + q;
}

std::string TVX_FS::dirname(const std::string& path, const bool& stripDrive) const
{
    return Convert::dirname(path, stripDrive);
}

std::string TVX_FS::basename(const std::string& path) const { return Convert::basename(path); }

std::string TVX_FS::check_dir(const std::string& path, const bool& create) const
{
    const std::string d = Convert::dirname(full_path(path), false);
    if (path_exists(d))
        return path;
    if (!create)
        return std::string();
    ParseLine parts(d, "/", 0, true, false, false);
    const unsigned n = parts.size();
    // The directory is rebuilt in its own form: rooted when it starts with
    // "/", otherwise relative (a drive or "." first) as it was given.
    const bool rooted = !d.empty() && d[0] == '/';
    auto prefix = [&](unsigned k) {
        std::string s = rooted ? "/" : "";
        for (unsigned i = 0; i < k; ++i) {
            if (i)
                s += '/';
            s += parts[i];
        }
        return s;
    };
    unsigned i = n;
    while (i > 0 && !path_exists(prefix(i)))
        --i;
    for (unsigned k = i + 1; k <= n; ++k) {
        const std::string dir = prefix(k);
        // Another process may create it between the test and mkdir.
        if (!path_exists(dir) && ::mkdir(dir.c_str(), 0777) != 0 && !path_exists(dir))
            return std::string();
    }
    return path;
}

bool TVX_FS::exists(const std::string& path) const
{
    return path_exists(absolute_ ? path : full_path(path));
}

void TVX_FS::remove(const std::string& path) const
{
    (void)::unlink((absolute_ ? path : full_path(path)).c_str());
}

std::string TVX_FS::translate(const std::string& name) const
{
    // The rules are fixed once filled, and a search translates one name
    // several times running (its places in each stage tried, untranslated).
    struct Last {
        bool valid = false;
        std::string name, place;
    };
    thread_local Last last;
    if (last.valid && last.name == name)
        return last.place;
    std::string place = name;
    for (const auto& rule : rules_ref())
        if (rule.applies(name)) {
            place = rule.apply(name);
            break;
        }
    last.valid = false;  // a throw below leaves no half-made entry
    last.name = name;
    last.place = place;
    last.valid = true;
    return place;
}

std::string TVX_FS::untranslate(const std::string& full) const
{
    const std::string name = Convert::basename(full);
    const std::string::size_type k = full.find(translate(name));
    return k == std::string::npos ? full : full.substr(0, k) + name;
}

std::string TVX_FS::stored_place(const std::string& path) const
{
    if (absolute_)
        return path;
    return Convert::dirname(path, true) + "/" + translate(Convert::basename(path));
}

// --- TVX_FS: text files ------------------------------------------------------

void TVX_FS::read_text(const std::string& path, std::string& text) const
{
    static const char* const error_text =
        "std::vector<std::string> TVX_FS::read_lines(const std::string&) const";
    const std::string f = full_path(stored_place(path));
    if (!tvx_journal::settle(f, text)) {
        Input_File in;
        if (!in.open(f) && !in.open(untranslate(f)))
            throw file_error(error_text);
        text.resize(in.size());
        // A read error must not pass for the end of the file.
        if (!in.read_all(text.data()))
            throw file_error(error_text);
    }
}

std::vector<std::string> TVX_FS::read_lines(const std::string& path) const
{
    std::string text;
    read_text(path, text);
    std::vector<std::string> lines;
    for_each_file_line(text, [&lines](std::string_view line) { lines.emplace_back(line); });
    return lines;
}

void TVX_FS::replace_file(const std::string& p, const std::string& bytes, const std::string& who,
                          const bool& errno_on_open) const
{
    replace_file(p, [&bytes](const Piece_Sink& put) { put(bytes); }, who, errno_on_open);
}

void TVX_FS::replace_file(const std::string& p, const std::function<void(const Piece_Sink& put)>& produce,
                          const std::string& who, const bool& errno_on_open) const
{
    const std::string full = full_path(p);
    TVX_Atomic_File file(full);
    if (!file.open()) {
        if (check_dir(p, true).empty())
            throw file_error(who + "() cannot check/create directory '" +
                             Convert::dirname(p, true) + "'");
        if (!file.open())
            throw file_error(errno_on_open ? who + "(), cannot open '" + full +
                                                 "' for output: " + errno_text(file.error())
                                           : who + "() cannot open '" + full + "' for output");
    }
    produce([&](std::string_view piece) {
        if (!file.write(piece.data(), piece.size()))
            throw incomplete_write(who, full, file.error());
    });
    if (!file.commit())
        throw incomplete_write(who, full, file.error());
    // A journal of the file replaced describes a file that is gone.
    tvx_journal::remove(full);
}

void TVX_FS::my_write_lines(const std::string& path, const std::vector<std::string>& lines,
                            const bool& append) const
{
    if (lines.empty())
        return;
    const std::string p = stored_place(path);
    const std::string data = joined_lines(lines, true);
    if (!append) {
        replace_file(p, data, "TVX_FS::my_write_lines", true);
        return;
    }
    const std::string full = full_path(p);
    // A torn tail left by a killed insert is put right before anything is
    // added behind it.
    std::string ignored;
    (void)tvx_journal::settle(full, ignored);
    const int flags = O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC;
    int fd = ::open(full.c_str(), flags, 0666);
    if (fd < 0) {
        if (check_dir(p, true).empty())
            throw file_error("TVX_FS::my_write_lines() cannot check/create directory '" +
                             Convert::dirname(p, true) + "'");
        fd = ::open(full.c_str(), flags, 0666);
        if (fd < 0) {
            const int error = errno;
            throw file_error("TVX_FS::my_write_lines(), cannot open '" + full +
                             "' for output: " + errno_text(error));
        }
    }
    struct stat before;
    const bool sized = ::fstat(fd, &before) == 0;
    std::size_t done = 0;
    if (!write_all(fd, data.data(), data.size(), -1, done)) {
        const int error = errno;
        // Take back a partial line, unless another writer appended meanwhile.
        struct stat now;
        if (sized && ::fstat(fd, &now) == 0 &&
            now.st_size == before.st_size + static_cast<off_t>(done))
            (void)::ftruncate(fd, before.st_size);
        ::close(fd);
        throw incomplete_write("TVX_FS::my_write_lines", full, error);
    }
    if (::close(fd) != 0) {
        const int error = errno;
        throw incomplete_write("TVX_FS::my_write_lines", full, error);
    }
}

void TVX_FS::write_lines(const std::string& path, const std::vector<std::string>& lines) const
{
    my_write_lines(path, lines, false);
}

void TVX_FS::write_pieces(const std::string& path, const std::function<void(const Piece_Sink& put)>& produce) const
{
    replace_file(stored_place(path), produce, "TVX_FS::write_pieces", true);
}

void TVX_FS::append_lines(const std::string& path, const std::vector<std::string>& lines) const
{
    my_write_lines(path, lines, true);
}

void TVX_FS::append_line(const std::string& path, const std::string& line) const
{
    my_write_lines(path, std::vector<std::string>{line}, true);
}

void TVX_FS::insert_xml_lines(const std::string& path, const std::vector<std::string>& header,
                              const std::vector<std::string>& lines,
                              const std::vector<std::string>& footer, const bool& rewrite) const
{
    if (lines.empty())
        return;
    const std::string body = joined_lines(lines, true);
    const std::string foot = joined_lines(footer, false);
    if (foot.size() > 1023)
        throw std::runtime_error("TVX_FS::insert_xml_lines(), footer '" + foot + "' too long");
    const std::string p = stored_place(path);
    const std::string full = full_path(p);

    if (!rewrite) {
        const int fd = ::open(full.c_str(), O_RDWR | O_CLOEXEC);
        if (fd >= 0) {
            insert_in_place(fd, full, body, foot);
            return;
        }
    }
    replace_file(p, joined_lines(header, true) + body + foot, "TVX_FS::insert_xml_lines", false);
}

// --- TVX_FS: objects -----------------------------------------------------------

void TVX_FS::write_packed_object(const std::string& path, const TVX_Object& object,
                                 const bool& compress) const
{
    const std::string name = object.class_name();
    if (name == sop_class_name)
        throw file_error("TVX_FS::write_packed_object(), illegal write of TVX_SOp");
    // Text-line classes go straight to their lines: no detour through the
    // marshalled form.
    if (tvx_object::is_line_class(name)) {
        write_lines(path, object.object_lines());
        return;
    }
    write_packed_object(path, TVX_Packed_Object(object, false), compress);
}

void TVX_FS::write_packed_object(const std::string& path, const TVX_Packed_Object& packed,
                                 const bool& compress) const
{
    if (packed.class_name() == sop_class_name)
        throw file_error("TVX_FS::write_packed_object(), illegal write of TVX_SOp");
    if (tvx_object::is_line_class(packed.class_name())) {
        const std::unique_ptr<TVX_Object> object(packed.make_object(false));
        write_lines(path, object->object_lines());
        return;
    }
    std::string bytes;
    {
        const Fs_Block_Ptr block(packed.message_block(compress));
        bytes.reserve(block->total_length());
        for (const ACE_Message_Block* mb = block.get(); mb; mb = mb->cont())
            bytes.append(mb->rd_ptr(), mb->length());
    }
    replace_file(stored_place(path), bytes, "TVX_FS::write_packed_object", true);
}

ACE_Message_Block* TVX_FS::read_packed_object(const std::string& path) const
{
    const std::string p = stored_place(path);
    const std::string error_text = "TVX_FS::read_packed_object(): cannot read file '" + p + "'";
    const std::string f = full_path(p);
    Input_File in;
    if (!in.open(f) && !in.open(untranslate(f)))
        throw file_error(error_text);
    if (in.size() == 0)
        return nullptr;
    Fs_Block_Ptr block(new ACE_Message_Block(in.size()));
    if (!block->base() || block->space() < in.size())
        throw std::bad_alloc();
    if (!in.read_all(block->wr_ptr()))
        throw file_error(error_text);
    block->wr_ptr(in.size());
    return block.release();
}

bool TVX_FS::packed_object_exists(const std::string& path) const
{
    const std::string f = full_path(stored_place(Convert::to_slashes(path)));
    return path_exists(f) || path_exists(untranslate(f));
}

TVX_Packed_Object TVX_FS::read_object(const std::string& path) const
{
    const std::string q = Convert::to_slashes(path);
    const std::string e = Convert::extension(q);
    if (tvx_object::is_line_class(e)) {
        const std::unique_ptr<TVX_Object> object(tvx_object::factory(e, read_lines(q)));
        object->set_path(q);
        return TVX_Packed_Object(*object, false);
    }
    const Fs_Block_Ptr block(read_packed_object(q));
    if (!block || block->total_length() == 0)
        throw std::underflow_error(q);
    TVX_Packed_Object packed(block.get());
    packed.set_name(q);
    return packed;
}

TVX_Object* TVX_FS::load_object(const std::string& path) const
{
    // A text-line class is built from its lines and used as it stands:
    // packing it only to unpack it again costs a whole marshal and demarshal
    // of a day of vehicles and gives the same object.
    const std::string q = Convert::to_slashes(path);
    const std::string e = Convert::extension(q);
    if (tvx_object::is_line_class(e)) {
        std::unique_ptr<TVX_Object> object(tvx_object::factory(e, read_lines(q)));
        object->set_path(q);
        return object.release();
    }
    return read_object(path).make_object(false);
}

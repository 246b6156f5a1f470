#ifndef TVX_TVX_FS_H
#define TVX_TVX_FS_H

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tvx/store/tvx_filename_translation.h"

class ACE_Message_Block;
class TVX_Object;
class TVX_Packed_Object;
class TVX_Vehicle;
namespace tinyxml2 {
class XMLDocument;
class XMLElement;
}  // namespace tinyxml2

// One file of a listing: name, then size in bytes and modification time in
// seconds since 1970 (a zip entry: its uncompressed size and its MS-DOS time
// read as local time).
using Filename_Stat_Pair = std::pair<std::string, std::pair<int32_t, int32_t> >;
// Directory listings kept by their owner so that each is read once.
using Dirname_Filename_Stat_Pair_Map = std::map<std::string, std::vector<Filename_Stat_Pair> >;
// Called for each element of a vehicle XML file's "vehicles" element with
// the site name and the file's version; any exception makes the file invalid.
using XML_Vehicle_Reader =
    std::function<void(const tinyxml2::XMLElement& vehicle, const std::string& site,
                       const unsigned& version)>;

// Failure of a file or directory operation; carries only its message.
class file_error : public std::runtime_error {
public:
    explicit file_error(const std::string& what) : std::runtime_error(what) {}
};

// Replaces a whole file so that, whatever happens, the target holds either
// its old content or the complete new one: the bytes go to a temporary file
// beside the target, which is synced and renamed over it only when every
// write succeeded.  An existing target keeps its permission bits.  The
// temporary has no name until the commit where the file system allows it;
// named temporaries of dead processes are removed by the next open in the
// same directory, and listings of the store never show them.
class TVX_Atomic_File {
public:
    explicit TVX_Atomic_File(const std::string& target);
    ~TVX_Atomic_File();
    TVX_Atomic_File(const TVX_Atomic_File&) = delete;
    TVX_Atomic_File& operator=(const TVX_Atomic_File&) = delete;

    // Creates the temporary file.  Fails (false, error() set) when the
    // directory is missing or the target could not be written in place
    // either (a directory, or a file without write permission).
    bool open();
    // Writes every byte or fails.
    bool write(const char* data, const std::size_t& size);
    // Syncs, closes and renames the temporary over the target.
    bool commit();
    // Removes the temporary, leaving the target untouched.
    void discard();

    int error() const { return error_; }

private:
    bool fail();
    // Gives the temporary a fresh hidden name through `make`, which returns
    // false with errno set on failure.
    bool name_temporary(const std::function<bool(const std::string&)>& make);

    std::string target_;
    std::string prefix_;
    std::string temp_;
    int fd_ = -1;
    int error_ = 0;
    // Bytes written, and how many of them are on disk.
    std::int64_t written_ = 0;
    std::int64_t synced_ = 0;
};

// The file store: reads and writes a site's files.  In relative mode a path
// lies below the process-wide data root and current site and timestamped file
// names are moved into date directories by the translation rules; in
// absolute mode paths are taken as they are.  Paths use "/".
//
// Every whole-file write replaces its target atomically (TVX_Atomic_File);
// appends and insertions check every write.
class TVX_FS {
public:
    explicit TVX_FS(const bool& absolute);

    // The data root must name a directory whose parent exists.
    static void set_data_root(const std::string& root);
    static std::string data_root();
    static void set_site(const std::string& site);
    static std::string site();
    static const std::vector<TVX_Filename_Translation_Rule>& translation_rules();

    std::string full_path(const std::string& path) const;
    std::string dirname(const std::string& path, const bool& stripDrive) const;
    std::string basename(const std::string& path) const;
    // `path` when the directory that holds the file `path` exists or was
    // created, else "".
    std::string check_dir(const std::string& path, const bool& create) const;
    bool exists(const std::string& path) const;
    void remove(const std::string& path) const;
    std::string translate(const std::string& name) const;
    std::string untranslate(const std::string& full) const;

    // Lines without their trailing CR and LF; a file missing at its
    // translated place is looked for at its untranslated one.
    std::vector<std::string> read_lines(const std::string& path) const;
    // The file's bytes, found as read_lines finds it, into `text`, whose
    // storage is kept: a reader of many files takes no fresh memory for each.
    void read_text(const std::string& path, std::string& text) const;
    // Each line followed by "\n"; nothing happens for no lines.
    void my_write_lines(const std::string& path, const std::vector<std::string>& lines,
                        const bool& append) const;
    void write_lines(const std::string& path, const std::vector<std::string>& lines) const;
    // Writes the file at `path` whole from the pieces `produce` hands to
    // `put`, in order, replacing it as write_lines does: an exception from
    // `produce` or a failed write leaves the old file as it was.  For files
    // too large to be held whole before they are written.
    using Piece_Sink = std::function<void(std::string_view piece)>;
    void write_pieces(const std::string& path, const std::function<void(const Piece_Sink& put)>& produce) const;
    void append_lines(const std::string& path, const std::vector<std::string>& lines) const;
    void append_line(const std::string& path, const std::string& line) const;
    // Puts `lines` in front of the footer found in the last 1024 bytes (or
    // appends lines and footer); writes header, lines and footer as a new
    // file when `rewrite` is set or the file does not exist.  The in-place
    // insert journals the old tail under an exclusive flock, so a crash at
    // any moment leaves the old or the new lines (tvx_fs_journal.h); every
    // reader and writer here settles a journal it finds.
    void insert_xml_lines(const std::string& path, const std::vector<std::string>& header,
                          const std::vector<std::string>& lines,
                          const std::vector<std::string>& footer, const bool& rewrite) const;

    // Text-line classes are stored as their lines, any other object as the
    // exact message-block form of its packed object; "sop" is refused.
    void write_packed_object(const std::string& path, const TVX_Object& object,
                             const bool& compress) const;
    void write_packed_object(const std::string& path, const TVX_Packed_Object& packed,
                             const bool& compress) const;
    // The file's bytes, owned by the caller (release()); null for an empty file.
    ACE_Message_Block* read_packed_object(const std::string& path) const;
    // Whether read_packed_object finds a file to open for `path`, at its
    // translated place or its untranslated one: a search that expects many
    // misses asks this first.
    bool packed_object_exists(const std::string& path) const;
    // The stored object packed, named by the path it was read from.
    TVX_Packed_Object read_object(const std::string& path) const;
    // The stored object made live, owned by the caller.
    TVX_Object* load_object(const std::string& path) const;

    // Appends the subdirectories and files of one directory level, then
    // sorts both vectors whole; with `zips` the entries of zip archives stand
    // in place of the archives.  A directory that cannot be opened adds
    // nothing.
    void scan_dir(const std::string& dir, const bool& zips, std::vector<std::string>& subdirs,
                  std::vector<Filename_Stat_Pair>& files) const;
    std::vector<Filename_Stat_Pair> scan_zipfile(const std::string& path) const;
    // One path, or "dir#regex" for every file of dir whose name matches the
    // expression up to its end; the objects belong to the caller.
    std::vector<std::pair<std::string, TVX_Object*> > read_objects(const std::string& spec) const;

    // The untranslated path of the stored photo set nearest in time to the
    // one `path` names, less than `max_diff` seconds away, or "".
    std::string find_nearest_photos(const std::string& path, const unsigned& max_diff,
                                    Dirname_Filename_Stat_Pair_Map* cache) const;
    bool load_xml(const std::string& path, tinyxml2::XMLDocument& doc) const;
    // Checks the frame of a vehicle XML file (root "tvd" with "version",
    // "site" with a non-empty "name" and "vehicles") and hands every vehicle
    // element to `reader`.  file_error "Cannot read " + path, or path +
    // " is not a valid Tolvex XML file".
    void read_xml_frame(const std::string& path, const XML_Vehicle_Reader& reader) const;
    // The vehicles of a vehicle XML file in time and lane order, the first of
    // each (millisecond, lane) kept; `flag` asks each vehicle to store its
    // event time transformed.  Errors as read_xml_frame; a vehicle that does
    // not read makes the file not valid.
    std::vector<TVX_Vehicle> read_xml_vehicles(const std::string& path, const bool& flag) const;

private:
    // The "vehicles" element of a document with the frame of a vehicle XML
    // file, with its site name and version; null when the frame is not one.
    static const tinyxml2::XMLElement* xml_frame(const tinyxml2::XMLDocument& doc,
                                                 std::string& site, unsigned& version);
    // read_xml_vehicles for a file laid out as the system writes it, one
    // vehicle per line, parsed line by line; false (and `out` left empty)
    // for any other layout or any fault, which the whole-document road then
    // reports as it always has.
    bool read_xml_vehicle_lines(const std::string& path, const bool& flag,
                                std::vector<TVX_Vehicle>& out) const;
    std::string stored_place(const std::string& path) const;
    // Writes `bytes` as the whole file at the stored place `p`, creating its
    // directory when needed; `who` starts the error texts.
    void replace_file(const std::string& p, const std::string& bytes, const std::string& who,
                      const bool& errno_on_open) const;
    // The same with the bytes given piece by piece, as write_pieces has them.
    void replace_file(const std::string& p, const std::function<void(const Piece_Sink& put)>& produce,
                      const std::string& who, const bool& errno_on_open) const;

    bool absolute_;
};

// Calls line(view) for every line of `text` as read_lines splits it: at
// each LF, without trailing CRs and LFs, a last line without its LF
// included.
template <class Line>
void for_each_file_line(std::string_view text, Line&& line)
{
    std::size_t pos = 0;
    while (pos < text.size()) {
        std::size_t end = text.find('\n', pos);
        if (end == std::string_view::npos)
            end = text.size();
        std::size_t stop = end;
        while (stop > pos && (text[stop - 1] == '\r' || text[stop - 1] == '\n'))
            --stop;
        line(text.substr(pos, stop - pos));
        pos = end + 1;
    }
}

#endif

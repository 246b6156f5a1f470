// Directory and zip-archive listings of the file store, and reading the
// objects a listing names.

#include <algorithm>
#include <cerrno>
#include <memory>

#include <dirent.h>
#include <sys/stat.h>
#include <zip.h>

#include "tvx/store/tvx_fs.h"
#include "tvx/store/tvx_fs_journal.h"
#include "tvx/objects/tvx_object.h"
#include "utils/convert.h"
#include "utils/parseline.h"

namespace {

struct DirCloser {
    void operator()(DIR* d) const { closedir(d); }
};

struct ZipCloser {
    void operator()(zip_t* z) const { zip_discard(z); }  // read only: never write back
};

void sort_files(std::vector<Filename_Stat_Pair>& files)
{
    // Byte-wise names (upper case before lower case), then size, then time.
    std::sort(files.begin(), files.end());
}

}  // namespace

void TVX_FS::scan_dir(const std::string& dir, const bool& zips, std::vector<std::string>& subdirs,
                      std::vector<Filename_Stat_Pair>& files) const
{
    const std::string d = full_path(dir);
    std::unique_ptr<DIR, DirCloser> handle(opendir(d.c_str()));
    if (!handle)
        return;
    while (const dirent* entry = readdir(handle.get())) {
        const std::string name = entry->d_name;
        if (name == "." || name == ".." || tvx_journal::is_hidden_name(name))
            continue;
        struct stat st;
        if (stat((d + "/" + name).c_str(), &st) != 0) {
            // Gone between the listing and the status: another process
            // moved or removed it; it is simply no longer there.
            if (errno == ENOENT)
                continue;
            throw file_error("TVX_FS::scan_dir(): Illegal character in file name");
        }
        if (S_ISDIR(st.st_mode)) {
            subdirs.push_back(name);
        } else if (zips && Convert::extension(name) == "zip") {
            const auto entries = scan_zipfile(dir + "/" + name);
            files.insert(files.end(), entries.begin(), entries.end());
        } else {
            files.emplace_back(name, std::make_pair(static_cast<int32_t>(st.st_size),
                                                    static_cast<int32_t>(st.st_mtime)));
        }
    }
    handle.reset();
    std::sort(subdirs.begin(), subdirs.end());
    sort_files(files);
}

std::vector<Filename_Stat_Pair> TVX_FS::scan_zipfile(const std::string& path) const
{
    const std::string p = full_path(path);
    int error = 0;
    std::unique_ptr<zip_t, ZipCloser> archive(zip_open(p.c_str(), ZIP_RDONLY, &error));
    if (!archive)
        throw file_error("TVX_FS::scan_zipfile()");
    const zip_int64_t n = zip_get_num_entries(archive.get(), 0);
    if (n < 0)
        throw file_error("TVX_FS::scan_zipfile()");
    std::vector<Filename_Stat_Pair> entries;
    entries.reserve(static_cast<size_t>(n));
    for (zip_int64_t i = 0; i < n; ++i) {
        zip_stat_t st;
        zip_stat_init(&st);
        // The name exactly as stored: no guessing of its character set.
        if (zip_stat_index(archive.get(), static_cast<zip_uint64_t>(i), ZIP_FL_ENC_RAW, &st) != 0 ||
            !(st.valid & ZIP_STAT_NAME))
            throw file_error("TVX_FS::scan_zipfile()");
        // libzip gives the entry's MS-DOS date and time converted by mktime
        // as local time, daylight saving decided by the C library; an
        // extended (Unix) timestamp in the extra field is not used.
        entries.emplace_back(st.name, std::make_pair(static_cast<int32_t>(st.size),
                                                     static_cast<int32_t>(st.mtime)));
    }
    sort_files(entries);
    return entries;
}

std::vector<std::pair<std::string, TVX_Object*> > TVX_FS::read_objects(const std::string& spec) const
{
    const ParseLine fields(spec, "#", 0u, true, false, false);
    std::vector<std::string> paths;
    if (fields.size() <= 1) {
        paths.push_back(spec);
    } else {
        std::vector<std::string> subdirs;
        std::vector<Filename_Stat_Pair> files;
        TVX_FS(false).scan_dir(fields[0u], false, subdirs, files);
        const std::string pattern = fields[1u] + "$";
        for (const auto& f : files)
            if (Convert::match(f.first, pattern))
                paths.push_back(fields[0u] + "/" + f.first);
    }

    std::vector<std::pair<std::string, TVX_Object*> > objects;
    try {
        for (const auto& path : paths) {
            std::unique_ptr<TVX_Object> o;
            try {
                o.reset(load_object(path));
            } catch (...) {
                throw file_error("TVX_FS::read_object(" + path + ")");
            }
            objects.emplace_back(path, o.release());
        }
    } catch (...) {
        for (auto& [path, o] : objects)
            delete o;
        throw;
    }
    return objects;
}

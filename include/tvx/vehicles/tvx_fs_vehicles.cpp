// The vehicles of a vehicle XML file.

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <set>
#include <string_view>

#include <fcntl.h>
#include <sys/stat.h>
#include <malloc.h>
#include <unistd.h>

#include <tinyxml2.h>

#include "tvx/store/tvx_fs.h"
#include "tvx/store/tvx_fs_journal.h"
#include "tvx/vehicles/tvx_vehicle.h"

namespace {

// Files of fewer vehicles leave too little freed memory behind to trim for.
constexpr std::size_t trim_after_vehicles = 2000;

// Header and footer beyond this are not the system's frame.
constexpr std::size_t frame_limit = 64 * 1024;

std::string_view trimmed(std::string_view line)
{
    const std::size_t first = line.find_first_not_of(" \t\r");
    if (first == std::string_view::npos)
        return {};
    return line.substr(first, line.find_last_not_of(" \t\r") - first + 1);
}

// The lines of a file read in blocks, so that the whole file is never held.
class Vehicle_Line_Reader {
public:
    explicit Vehicle_Line_Reader(const std::string& path) : fd_(::open(path.c_str(), O_RDONLY | O_CLOEXEC))
    {
        struct stat st{};
        if (fd_ >= 0 && ::fstat(fd_, &st) == 0 && st.st_size > 0)
            left_ = static_cast<std::size_t>(st.st_size);
    }
    ~Vehicle_Line_Reader()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }
    Vehicle_Line_Reader(const Vehicle_Line_Reader&) = delete;
    Vehicle_Line_Reader& operator=(const Vehicle_Line_Reader&) = delete;

    bool opened() const { return fd_ >= 0; }
    bool failed() const { return failed_; }

    // The next line without its line feed; false at the end or on a read error.
    bool next(std::string_view& line)
    {
        for (;;) {
            const std::size_t lf = buffer_.find('\n', start_);
            if (lf != std::string::npos) {
                line = std::string_view(buffer_).substr(start_, lf - start_);
                start_ = lf + 1;
                return true;
            }
            if (eof_) {
                if (start_ >= buffer_.size())
                    return false;
                line = std::string_view(buffer_).substr(start_);
                start_ = buffer_.size();
                return true;
            }
            buffer_.erase(0, start_);
            start_ = 0;
            // Sized to what is left of the file (one byte more, to meet its
            // end), so that a small file is not charged a large block; a file
            // still growing is read on in steps.
            const std::size_t want = std::clamp<std::size_t>(left_ + 1, min_block, block);
            const std::size_t had = buffer_.size();
            buffer_.resize(had + want);
            ssize_t got;
            do
                got = ::read(fd_, buffer_.data() + had, want);
            while (got < 0 && errno == EINTR);
            if (got < 0) {
                failed_ = true;
                return false;
            }
            buffer_.resize(had + static_cast<std::size_t>(got));
            left_ -= std::min(left_, static_cast<std::size_t>(got));
            eof_ = got == 0;
        }
    }

private:
    static constexpr std::size_t block = 1 << 20;
    static constexpr std::size_t min_block = 4096;
    int fd_;
    std::size_t left_ = 0;
    std::string buffer_;
    std::size_t start_ = 0;
    bool eof_ = false;
    bool failed_ = false;
};

}  // namespace

bool TVX_FS::read_xml_vehicle_lines(const std::string& path, const bool& flag,
                                    std::vector<TVX_Vehicle>& out) const
{
    // An interrupted in-place insert is settled first; when the file is held
    // by another writer, its bytes before the insert are what counts, and the
    // whole-document road reads those.
    const std::string full = full_path(path);
    std::string held;
    if (tvx_journal::settle(full, held))
        return false;
    Vehicle_Line_Reader lines(full);
    if (!lines.opened())
        return false;
    enum { HEADER, BODY, FOOTER } part = HEADER;
    std::string header, footer, site;
    unsigned version = 0;
    // Vehicles are built in one array, so that what is freed after the sort
    // is whole blocks that go back to the system rather than holes between
    // the vehicles' own allocations; its unused capacity is never touched.
    std::vector<TVX_Vehicle> read;
    tinyxml2::XMLDocument doc(true, tinyxml2::PRESERVE_WHITESPACE);
    std::string_view line;
    while (lines.next(line)) {
        const std::string_view text = trimmed(line);
        if (part == HEADER) {
            header.append(line).push_back('\n');
            if (header.size() > frame_limit)
                return false;
            if (text != "<vehicles>")
                continue;
            // The frame as far as it has come, closed as the system closes it:
            // it names the site and version every vehicle needs.
            const std::string closed = header + "</vehicles></site></tvd>";
            if (doc.Parse(closed.data(), closed.size()) != tinyxml2::XML_SUCCESS)
                return false;
            const tinyxml2::XMLElement* vehicles = xml_frame(doc, site, version);
            if (!vehicles || !vehicles->NoChildren())
                return false;
            part = BODY;
        } else if (part == BODY) {
            if (text == "</vehicles>") {
                part = FOOTER;
                footer.append(line).push_back('\n');
                continue;
            }
            if (text.empty())
                continue;
            if (doc.Parse(text.data(), text.size()) != tinyxml2::XML_SUCCESS)
                return false;
            for (const tinyxml2::XMLNode* node = doc.FirstChild(); node; node = node->NextSibling()) {
                const tinyxml2::XMLElement* element = node->ToElement();
                if (!element)
                    return false;
                try {
                    read.emplace_back(*element, site, version, flag);
                } catch (...) {
                    return false;
                }
            }
        } else {
            footer.append(line).push_back('\n');
            if (footer.size() > frame_limit)
                return false;
        }
    }
    if (lines.failed() || part != FOOTER)
        return false;
    // The whole frame, now with its real end, must be the one the vehicles
    // were read under.
    const std::string frame = header + footer;
    std::string whole_site;
    unsigned whole_version = 0;
    if (doc.Parse(frame.data(), frame.size()) != tinyxml2::XML_SUCCESS)
        return false;
    const tinyxml2::XMLElement* vehicles = xml_frame(doc, whole_site, whole_version);
    if (!vehicles || !vehicles->NoChildren() || whole_site != site || whole_version != version)
        return false;
    doc.Clear();

    // Time and lane order, the first of each (millisecond, lane) kept.
    std::vector<uint32_t> order(read.size());
    for (uint32_t i = 0; i < order.size(); ++i)
        order[i] = i;
    std::stable_sort(order.begin(), order.end(),
                     [&read](uint32_t a, uint32_t b) { return read[a] < read[b]; });
    std::size_t kept = 0;
    for (std::size_t i = 0; i < order.size(); ++i)
        if (kept == 0 || read[order[kept - 1]] < read[order[i]])
            order[kept++] = order[i];
    order.resize(kept);
    out.reserve(kept);
    for (uint32_t i : order)
        out.push_back(std::move(read[i]));
    read = std::vector<TVX_Vehicle>();
    return true;
}

std::vector<TVX_Vehicle> TVX_FS::read_xml_vehicles(const std::string& path,
                                                   const bool& flag) const
{
    std::vector<TVX_Vehicle> out;
    if (!read_xml_vehicle_lines(path, flag, out)) {
        out.clear();
        std::set<TVX_Vehicle> vehicles;
        read_xml_frame(path, [&](const tinyxml2::XMLElement& element, const std::string& site,
                                 const unsigned& version) {
            vehicles.emplace(element, site, version, flag);
        });
        out.reserve(vehicles.size());
        while (!vehicles.empty())
            out.push_back(std::move(vehicles.extract(vehicles.begin()).value()));
    }
    // A day's parse leaves much freed memory behind; give it back.  Not after
    // a small file: trimming walks the whole heap and hands pages back to
    // the kernel, far more than the read of a change file or event list.
    if (out.size() >= trim_after_vehicles)
        malloc_trim(0);
    return out;
}

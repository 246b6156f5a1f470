#ifndef TVX_TESTS_FUZZ_FUZZ_COMMON_H
#define TVX_TESTS_FUZZ_FUZZ_COMMON_H

// Shared pieces of the readers' fuzzing harnesses.  A reader may refuse its
// input with the exceptions it documents (runtime and logic errors); any
// other outcome, a sanitizer report or a failed round trip, is a finding.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <unistd.h>

#include <ace/Message_Block.h>

#include "tvx/signals/tvx_acq_data.h"
#include "tvx/store/tvx_fs.h"
#include "tvx/objects/tvx_marshal_demarshal.h"
#include "tvx/objects/tvx_object.h"

namespace fuzz {

[[noreturn]] inline void finding(const char* what)
{
    std::fprintf(stderr, "fuzz finding: %s\n", what);
    std::abort();
}

// Runs `read`; a documented refusal counts as a normal outcome (false).
template <typename Fn>
bool refused_or_ran(Fn read)
{
    try {
        read();
        return true;
    } catch (const std::runtime_error&) {
    } catch (const std::logic_error&) {
    }
    return false;
}

inline std::string bytes_of(const ACE_OutputCDR& out)
{
    std::string b;
    for (const ACE_Message_Block* mb = out.begin(); mb; mb = mb->cont())
        b.append(mb->rd_ptr(), mb->length());
    return b;
}

inline std::string framed_bytes(const TVX_Object& o)
{
    TVX_OutputCDR out;
    if (!o.marshal_framed(out))
        finding("writer failed on what the reader accepted");
    return bytes_of(out);
}

// The first byte picks the writer's version (the current one when above it),
// the rest is the framed payload of a `T`.  What reads at the current
// version must write, read and write again to the same bytes.
template <typename T>
void framed_payload(const uint8_t* data, size_t size)
{
    if (size == 0)
        return;
    const unsigned version = data[0] < TVX_MARSHAL_VERSION ? data[0] : TVX_MARSHAL_VERSION;
    T first;
    TVX_InputCDR in(reinterpret_cast<const char*>(data + 1), size - 1);
    if (!refused_or_ran([&] { first.demarshal_framed(in, version, false); }) || !in.good_bit() ||
        version != TVX_MARSHAL_VERSION)
        return;
    std::string once;
    if (!refused_or_ran([&] { once = framed_bytes(first); }))
        return;  // what only the wire cannot carry
    T second;
    TVX_InputCDR again(once.data(), once.size());
    second.demarshal_framed(again, version, false);
    if (!again.good_bit() || again.length() != 0)
        finding("written payload does not read back");
    if (framed_bytes(second) != once)
        finding("payload changed on its way round");
}

// The input as text lines (split at line feeds).
inline std::vector<std::string> lines_of(const uint8_t* data, size_t size)
{
    std::vector<std::string> lines;
    std::string line;
    for (size_t i = 0; i < size; ++i) {
        if (data[i] == '\n') {
            lines.push_back(line);
            line.clear();
        } else {
            line += static_cast<char>(data[i]);
        }
    }
    if (!line.empty())
        lines.push_back(line);
    return lines;
}

// The input stored as a file of its own; removed by the destructor.
class Scratch_File {
public:
    Scratch_File(const uint8_t* data, size_t size, const char* extension)
    {
        char dir[] = "/tmp/tvx_fuzz_XXXXXX";
        if (!::mkdtemp(dir))
            finding("mkdtemp");
        dir_ = dir;
        path_ = dir_ + "/input" + extension;
        FILE* f = std::fopen(path_.c_str(), "wb");
        if (!f || std::fwrite(data, 1, size, f) != size || std::fclose(f) != 0)
            finding("cannot write the scratch file");
    }
    ~Scratch_File()
    {
        std::remove(path_.c_str());
        ::rmdir(dir_.c_str());
    }
    const std::string& path() const { return path_; }

private:
    std::string dir_, path_;
};

// A site below the system's temporary directory, made once per process and
// made the file store's data root and site; its path ends in "/".
inline std::string scratch_site()
{
    static const std::string site = [] {
        std::string pattern = (std::filesystem::temp_directory_path() / "tvx_fuzz_XXXXXX").string();
        if (!::mkdtemp(pattern.data()))
            finding("mkdtemp");
        TVX_FS::set_data_root(pattern);
        TVX_FS::set_site("site");
        std::filesystem::create_directories(pattern + "/site");
        return pattern + "/site/";
    }();
    return site;
}

// A block of four channels of 64 samples, each a different saw tooth with
// the offset 0.2 from sample 0.
inline TVX_ACQ_Data sawtooth_block(const uint32_t& rate)
{
    TVX_ACQ_Data block(rate, 4, 0, 64, 0);
    for (size_t c = 0; c < 4; ++c) {
        TVX_ACQ_Analogue_Data& ch = block.analogue_channel(c);
        for (size_t i = 0; i < 64; ++i)
            ch[i] = static_cast<float>((i * (c + 3)) % 17) * 0.1f;
        ch.set_offset(0, 0.2f);
    }
    return block;
}

}  // namespace fuzz

#endif

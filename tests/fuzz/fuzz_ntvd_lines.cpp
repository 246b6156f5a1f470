// NTVD vehicle lines: what reads writes lines that read back to themselves,
// and a whole file's text reads as the lines read_lines splits it into.

#include <string>
#include <string_view>
#include <vector>

#include "fuzz_common.h"
#include "tvx/store/tvx_fs.h"
#include "tvx/events/tvx_ntvd.h"
#include "tvx/vehicles/tvx_vehicle.h"

namespace {

std::vector<std::string> written(const std::vector<TVX_Vehicle>& vehicles)
{
    TVX_NTVD r;
    for (const auto& v : vehicles)
        r.add(v);
    return r.object_lines();
}

// The file's text read whole and as its lines: the same vehicles, or the
// same refusal.
void text_as_lines(const uint8_t* data, size_t size)
{
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    std::vector<std::string> lines;
    for_each_file_line(text, [&lines](std::string_view line) { lines.emplace_back(line); });
    std::vector<TVX_Vehicle> fromLines, fromText;
    std::string lineError, textError;
    try {
        TVX_NTVD::parse_lines(lines, fromLines);
    } catch (const std::exception& e) {
        lineError = e.what();
    }
    try {
        TVX_NTVD::parse_text(text, fromText);
    } catch (const std::exception& e) {
        textError = e.what();
    }
    std::vector<std::string> textWritten, linesWritten;
    const bool textWrites = fuzz::refused_or_ran([&] { textWritten = written(fromText); });
    const bool linesWrite = fuzz::refused_or_ran([&] { linesWritten = written(fromLines); });
    if (lineError != textError || fromText.size() != fromLines.size() || textWrites != linesWrite ||
        textWritten != linesWritten)
        fuzz::finding("NTVD text read otherwise than its lines");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    text_as_lines(data, size);
    std::vector<TVX_Vehicle> vehicles;
    if (!fuzz::refused_or_ran([&] { TVX_NTVD::parse_lines(fuzz::lines_of(data, size), vehicles); }))
        return 0;
    // An empty trace, or commas alone, reads as {0}: no vehicle is read
    // without one, or it would not read back as it was written.
    for (const auto& v : vehicles)
        if (v.trace.empty())
            fuzz::finding("NTVD vehicle read without a trace");
    std::vector<std::string> once;
    if (!fuzz::refused_or_ran([&] { once = written(vehicles); }))
        return 0;  // a vehicle no line can carry is refused by the writer
    std::vector<TVX_Vehicle> back;
    TVX_NTVD::parse_lines(once, back);
    if (written(back) != once)
        fuzz::finding("NTVD lines changed on their way round");
    return 0;
}

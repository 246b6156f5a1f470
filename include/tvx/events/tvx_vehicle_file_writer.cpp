#include "tvx/events/tvx_vehicle_file_writer.h"

#include <malloc.h>

#include <algorithm>
#include <string_view>

#include "tvx/events/tvx_ntvd.h"
#include "tvx/store/tvx_fs.h"
#include "utils/parallel.h"

namespace {

// Blocks of a round for each thread: enough that a thread slowed by another
// process leaves its share to the others, few enough that a round's text
// stays small beside the vehicles.
constexpr std::size_t vehicle_file_blocks_per_thread = 8;

}  // namespace

void stream_vehicle_file(const TVX_FS& fs, const std::string& path, const std::vector<const TVX_Vehicle*>& vehicles,
                         const Vehicle_File_Options& options)
{
    if (vehicles.empty())
        return;
    const unsigned threads = std::max(options.threads, 1u);
    const std::size_t round = vehicle_file_block * vehicle_file_blocks_per_thread * threads;
    // A round's texts, one a block, kept from round to round with their room.
    std::vector<std::string> texts((std::min(round, vehicles.size()) + vehicle_file_block - 1) / vehicle_file_block);
    // The header is made first: a first vehicle without a site writes nothing.
    std::string header;
    if (options.xml)
        for (const std::string& line : TVX_NTVD::xml_header(vehicles.front()->site))
            (header += line) += '\n';

    fs.write_pieces(path, [&](const TVX_FS::Piece_Sink& put) {
        if (!header.empty())
            put(header);
        for (std::size_t begin = 0; begin < vehicles.size(); begin += round) {
            const std::size_t count = std::min(round, vehicles.size() - begin);
            const std::size_t blocks = parallel_blocks(
                count, threads, vehicle_file_block, [&](std::size_t block, std::size_t first, std::size_t end) {
                    std::string& text = texts[block];
                    text.clear();
                    for (std::size_t i = begin + first; i < begin + end; ++i) {
                        text += options.xml ? TVX_NTVD::xml_line(*vehicles[i], options.application)
                                            : TVX_NTVD::ntvd_line(*vehicles[i]);
                        text += '\n';
                    }
                });
            for (std::size_t block = 0; block < blocks; ++block)
                put(texts[block]);
            if (options.progress)
                options.progress(begin + count);
        }
        if (options.xml) {
            // The file ends without a line break, as the store's XML files do.
            std::string footer;
            for (const std::string& line : TVX_NTVD::xml_footer())
                (footer += footer.empty() ? "" : "\n") += line;
            put(footer);
        }
    });
    // The rounds' texts were made on the threads' own heaps, which keep
    // what is freed: give it back once a file took more than one round.
    if (vehicles.size() > round) {
        texts = {};
        malloc_trim(0);
    }
}

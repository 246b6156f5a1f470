#include "tvx/events/tvx_vehicle_file_writer.h"

#include <malloc.h>

#include <algorithm>
#include <future>

#include "tvx/events/tvx_ntvd.h"
#include "tvx/store/tvx_fs.h"
#include "utils/parallel.h"

void stream_vehicle_file(const TVX_FS& fs, const std::string& path, const std::vector<const TVX_Vehicle*>& vehicles,
                         const Vehicle_File_Options& options)
{
    if (vehicles.empty())
        return;
    const unsigned threads = std::max(options.threads, 1u);
    const std::size_t round = vehicle_file_block * vehicle_file_blocks_per_thread(options.xml) * threads;
    // A few rounds' texts, one a block, kept from round to round with their
    // room: the next round is made while those before it are written, and a
    // write held up by the disk holds up the making only once all are full.
    constexpr std::size_t texts_kept = 4;
    const std::size_t blocks_a_round = (std::min(round, vehicles.size()) + vehicle_file_block - 1) / vehicle_file_block;
    std::vector<std::vector<std::string>> texts(texts_kept, std::vector<std::string>(blocks_a_round));
    // The header is made first: a first vehicle without a site writes nothing.
    std::string header;
    if (options.xml)
        for (const std::string& line : TVX_NTVD::xml_header(vehicles.front()->site))
            (header += line) += '\n';

    fs.write_pieces(path, [&](const TVX_FS::Piece_Sink& put) {
        if (!header.empty())
            put(header);
        // Each text's last write, each after the one before it, and the
        // vehicles written once it is out.
        std::vector<std::shared_future<void>> writes(texts_kept);
        std::vector<std::size_t> written(texts_kept, 0);
        std::shared_future<void> last;
        const auto written_out = [&](std::size_t k) {
            if (!writes[k].valid())
                return;
            const std::shared_future<void> out = std::move(writes[k]);
            writes[k] = {};
            out.get();
            if (options.progress)
                options.progress(written[k]);
        };
        std::size_t k = 0;
        for (std::size_t begin = 0; begin < vehicles.size(); begin += round, k = (k + 1) % texts_kept) {
            written_out(k);
            const std::size_t count = std::min(round, vehicles.size() - begin);
            std::vector<std::string>& made = texts[k];
            const std::size_t blocks = parallel_blocks(
                count, threads, vehicle_file_block, [&](std::size_t block, std::size_t first, std::size_t end) {
                    // Made in a string of the thread's own and then put in its
                    // place: the blocks' strings lie side by side, and each
                    // thread growing its own there would share their cache
                    // lines with the others on every field.
                    std::string text = std::move(made[block]);
                    text.clear();
                    for (std::size_t i = begin + first; i < begin + end; ++i)
                        TVX_NTVD::append_line(text, *vehicles[i], options.xml, options.application);
                    made[block] = std::move(text);
                });
            writes[k] = std::async(std::launch::async, [&put, &made, blocks, before = last] {
                             if (before.valid())
                                 before.get();
                             for (std::size_t block = 0; block < blocks; ++block)
                                 put(made[block]);
                         }).share();
            last = writes[k];
            written[k] = begin + count;
        }
        for (std::size_t i = 0; i < texts_kept; ++i, k = (k + 1) % texts_kept)
            written_out(k);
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

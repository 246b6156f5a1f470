// Packing, writing, reading and unpacking a 20 MB body, beside zlib's own
// compress/uncompress of the same bytes: the object layer should add at most
// one copy of the body beyond zlib's work.
#include <benchmark/benchmark.h>

#include <memory>
#include <random>

#include <ace/Message_Block.h>
#include <zlib.h>

#include "tvx/objects/tvx_packed_object.h"
#include "tvx/objects/tvx_text_objects.h"

namespace {

constexpr uint32_t body_size = 20u << 20;

// Two 10 MB lines of signal-like bytes (compressible, but not trivially):
// one value may not exceed 16 MiB.
const TVX_Filelist& sample()
{
    static const TVX_Filelist list = [] {
        TVX_Filelist l;
        std::mt19937 rng(3);
        for (int k = 0; k < 2; ++k) {
            std::string bytes(body_size / 2, '\0');
            for (size_t i = 0; i < bytes.size(); ++i)
                bytes[i] = static_cast<char>((i / 64) % 32 + rng() % 4);
            l.lines().push_back(std::move(bytes));
        }
        return l;
    }();
    return list;
}

void BM_PackRoundTrip(benchmark::State& state)
{
    const bool compress = state.range(0) != 0;
    const TVX_Filelist& buf = sample();
    for (auto _ : state) {
        const TVX_Packed_Object p(buf, compress);
        ACE_Message_Block* mb = p.message_block(false);
        const TVX_Packed_Object back(mb);
        mb->release();
        std::unique_ptr<TVX_Object> o(back.make_object(false));
        benchmark::DoNotOptimize(o.get());
    }
    state.SetBytesProcessed(state.iterations() * int64_t(body_size));
    state.SetLabel(compress ? "compressed" : "plain");
}
BENCHMARK(BM_PackRoundTrip)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_ZlibAlone(benchmark::State& state)
{
    std::string bytes = sample().lines()[0] + sample().lines()[1];
    std::vector<Bytef> z(compressBound(body_size)), back(body_size);
    for (auto _ : state) {
        uLongf zlen = z.size(), blen = back.size();
        compress(z.data(), &zlen, reinterpret_cast<const Bytef*>(bytes.data()), body_size);
        uncompress(back.data(), &blen, z.data(), zlen);
        benchmark::DoNotOptimize(back.data());
    }
    state.SetBytesProcessed(state.iterations() * int64_t(body_size));
}
BENCHMARK(BM_ZlibAlone)->Unit(benchmark::kMillisecond);

}  // namespace

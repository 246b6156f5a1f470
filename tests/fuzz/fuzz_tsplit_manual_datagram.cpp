// Manual-trigger datagrams of the "tsplit" core's UDP listener: any bytes
// from any sender.  Every datagram either switches the trigger (its last
// '0' or '1', byte by byte) or leaves it as it was; the parser neither
// allocates nor reads beyond the datagram.

#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>

#include "fuzz_common.h"
#include "workers/tvx_tsplit_manual_mode_udp_interface.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using Listener = TVX_TSplit_Manual_Mode_UDP_Interface;
    if (size > Listener::max_datagram)
        return 0;
    // An exact copy, so that a read past the end is a sanitizer report.
    std::unique_ptr<char[]> bytes(new char[size == 0 ? 1 : size]);
    if (size != 0)
        std::memcpy(bytes.get(), data, size);
    const std::optional<bool> got = Listener::scan(bytes.get(), size);

    // The same rule applied byte by byte, as the operator's program expects.
    std::optional<bool> want;
    for (size_t i = 0; i < size; ++i)
        if (bytes[i] == '1')
            want = true;
        else if (bytes[i] == '0')
            want = false;
    if (got != want)
        fuzz::finding("datagram switched the trigger otherwise than its last '0' or '1'");
    return 0;
}

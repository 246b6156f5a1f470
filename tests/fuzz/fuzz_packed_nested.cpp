// The nested form of a packed object, as message payloads carry it.

#include <memory>

#include "fuzz_common.h"
#include "tvx/objects/tvx_packed_object.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    TVX_Packed_Object packed;
    TVX_InputCDR in(reinterpret_cast<const char*>(data), size);
    bool good = false;
    if (!fuzz::refused_or_ran([&] { good = demarshal(in, packed); }) || !good)
        return 0;
    // The empty default stands for "no object" in messages and has no block
    // form; anything else accepted nested must survive the block form too.
    if (packed.class_name().empty()) {
        if (!packed.name().empty() || packed.buflen() != 0 || packed.zbuflen() != 0)
            fuzz::finding("\"no object\" carries a name or a body");
        return 0;
    }
    ACE_Message_Block* b = packed.message_block(false);
    const TVX_Packed_Object back(b);
    b->release();
    if (back.file_name() != packed.file_name() || back.buflen() != packed.buflen())
        fuzz::finding("nested object does not survive its block form");
    fuzz::refused_or_ran([&] { std::unique_ptr<TVX_Object>(packed.make_object(false)); });
    return 0;
}

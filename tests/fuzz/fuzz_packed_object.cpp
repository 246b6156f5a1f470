// The message-block form of a packed object, made live through the factory.

#include <memory>

#include "fuzz_common.h"
#include "tvx/objects/tvx_packed_object.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    ACE_Message_Block mb(size ? size : 1);
    mb.copy(reinterpret_cast<const char*>(data), size);
    std::unique_ptr<TVX_Packed_Object> packed;
    if (!fuzz::refused_or_ran([&] { packed = std::make_unique<TVX_Packed_Object>(&mb); }))
        return 0;
    // The block form written again reads back to the same bytes.
    const auto block_bytes = [](const TVX_Packed_Object& p) {
        ACE_Message_Block* b = p.message_block(false);
        std::string bytes(b->rd_ptr(), b->length());
        b->release();
        return bytes;
    };
    const std::string once = block_bytes(*packed);
    ACE_Message_Block again(once.size());
    again.copy(once.data(), once.size());
    if (block_bytes(TVX_Packed_Object(&again)) != once)
        fuzz::finding("packed block changed on its way round");
    fuzz::refused_or_ran([&] { std::unique_ptr<TVX_Object>(packed->make_object(false)); });
    return 0;
}

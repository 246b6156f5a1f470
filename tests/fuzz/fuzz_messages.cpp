// Message payloads: the first byte picks a class of the factory's table, the
// rest is read as its framed payload.

#include <memory>

#include "fuzz_common.h"
#include "tvx/objects/tvx_object_factory.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 2)
        return 0;
    const auto& names = tvx_object::table_names();
    // The first byte, taken modulo the table's size, picks the class. With three names, a first
    // byte of 5 picks the third.
    const std::string& name = names[data[0] % names.size()];
    std::unique_ptr<TVX_Object> o;
    // A name the factory cannot build counts as a refusal, not a finding.
    if (!fuzz::refused_or_ran([&] { o.reset(tvx_object::factory(name)); }))
        return 0;
    TVX_InputCDR in(reinterpret_cast<const char*>(data + 1), size - 1);
    // Unlike the framed payload harnesses, this one always reads at the current version and spends
    // no byte on it.
    if (!fuzz::refused_or_ran([&] { o->demarshal_framed(in, TVX_MARSHAL_VERSION, false); }) ||
        !in.good_bit())
        return 0;
    std::string once;
    if (!fuzz::refused_or_ran([&] { once = fuzz::framed_bytes(*o); }))
        return 0;
    std::unique_ptr<TVX_Object> back(tvx_object::factory(name));
    TVX_InputCDR again(once.data(), once.size());
    // Only the second read's state is checked, not its bytes. A throw here is not caught, so it
    // ends the run as a crash.
    back->demarshal_framed(again, TVX_MARSHAL_VERSION, false);
    if (!again.good_bit())
        fuzz::finding("written message does not read back");
    return 0;
}

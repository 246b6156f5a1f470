// Timestamp, line-splitting and number texts.

#include <string>

#include "fuzz_common.h"
#include "utils/convert.h"
#include "utils/parseline.h"
#include "utils/timestamp.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // Empty input has no first byte to split on.
    if (size == 0)
        return 0;
    // The first byte splits separators from the text.
    const size_t cut = std::min<size_t>(data[0] % 4, size - 1);
    // The first byte modulo 4 gives 0 to 3 separator bytes, capped at what follows. A first byte
    // of 6 in 10 bytes takes 2 separators and leaves 7 bytes of text.
    const std::string separators(reinterpret_cast<const char*>(data + 1), cut);
    const std::string text(reinterpret_cast<const char*>(data + 1 + cut), size - 1 - cut);
    // With no separators, timestamps fall back to '-' and fields to ','.
    fuzz::refused_or_ran([&] { (void)Timestamp(text, separators.empty() ? "-" : separators); });
    fuzz::refused_or_ran([&] {
        ParseLine fields(text, separators.empty() ? "," : separators, 0, true, false, false);
        // Each field is read so that bad bounds from the splitter reach the sanitizers.
        for (unsigned i = 0; i < fields.size(); ++i)
            (void)fields[i];
    });
    // Each conversion runs on the whole text. A documented refusal is a normal outcome.
    fuzz::refused_or_ran([&] { (void)Convert::str2float(text); });
    fuzz::refused_or_ran([&] { (void)Convert::str2double(text); });
    fuzz::refused_or_ran([&] { (void)Convert::str2int(text); });
    return 0;
}

#pragma once
// The update check's pure parts: reading the server's answer and the update
// key the program carries.

#include "tvx/store/tvx_conf.h"

#include <string>

namespace tolvex_d {

// The resource holding the update key as 296 hex digits.
inline constexpr const char* update_key_resource = "CRYPTO_UPDATE_PUBKEY";

// Registers the key compiled into the program.
void register_update_key();

struct TVXD_Update_Answer {
    std::string ver;
    unsigned fsize = 0;
    std::string fname;
    std::string loc;
    std::string sig;
    // Whether to offer the download; `message` is the question, or the
    // information box text when there is nothing to offer.
    bool offer = false;
    std::string message;
};

// Reads the answer to an update query; failures throw std::runtime_error
// with the text of the error box to show.
TVXD_Update_Answer read_update_answer(const std::string& text, const std::string& running_version,
                                      const TVX_Conf& settings);

} // namespace tolvex_d

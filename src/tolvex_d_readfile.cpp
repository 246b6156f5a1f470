#include "src/tolvex_d_readfile.h"

#include "tvx/store/tvx_fs.h"
#include "tvx/events/tvx_ntvd.h"

#include <utility>

Tolvex_D_ReadFile::Tolvex_D_ReadFile(bool xml, Tolvex_D_Reader reader) : xml_(xml), reader_(std::move(reader)) {}

Tolvex_D_ReadFile::~Tolvex_D_ReadFile() = default;

void Tolvex_D_ReadFile::add_file(const std::string& path, std::size_t rank) {
    if (counts())
        counted_.push_back({path, rank, 0, {}});
    else
        files_.emplace_back(path, rank);
}

std::vector<std::string> Tolvex_D_ReadFile::errors() const {
    if (!counts()) return errors_;
    std::vector<std::string> errors;
    for (const Tolvex_D_Counted_File& file : counted_)
        if (!file.error.empty()) errors.push_back(file.error);
    return errors;
}

int Tolvex_D_ReadFile::svc() {
    const TVX_FS fs(true);
    std::string text;  // its storage kept from file to file
    for (Tolvex_D_Counted_File& file : counted_)
        file.error = tolvex_d_try_file(file.path, [&] {
            fs.read_text(file.path, text);
            file.vehicles = TVX_NTVD::text_vehicles(text);
        });
    for (const auto& [path, rank] : files_) {
        std::string error = tolvex_d_try_file(
            path, [&] { read_.emplace_back(rank, reader_ ? reader_(path) : fs.read_xml_vehicles(path, true)); });
        if (!error.empty()) errors_.push_back(std::move(error));
    }
    return 0;
}

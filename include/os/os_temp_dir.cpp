/*
 * Asks the standard library for the temporary directory and returns an empty string on any error
 * or when the path is no directory.
 */
#include "os/os_temp_dir.h"

#include <filesystem>
#include <system_error>

std::string os_temp_dir()
{
    std::error_code error;
    const std::filesystem::path dir = std::filesystem::temp_directory_path(error);
    if (error || !std::filesystem::is_directory(dir, error) || error)
        return {};
    std::string text = dir.string();
    // The size check keeps a lone "/" as it is.
    while (text.size() > 1 && text.back() == '/')
        text.pop_back();
    return text;
}

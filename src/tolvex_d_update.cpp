#include "src/tolvex_d_update.h"

#include "src/tolvex_d_crypto.h"
#include "src/tolvex_d_main.h"

#include "platform/os_resources.h"
#include "platform/os_temp_dir.h"
#include "utils/convert.h"
#include "utils/parseline.h"

#include <stdexcept>
#include <vector>

namespace tolvex_d {

void register_update_key()
{
#ifdef TVX_UPDATE_PUBKEY
    os_register_resource(update_key_resource, TVX_UPDATE_PUBKEY);
#endif
}

TVXD_Update_Answer read_update_answer(const std::string& text, const std::string& running_version,
                                      const TVX_Conf& settings)
{
    TVX_Conf answer;
    try {
        const ParseLine lines(text, "\n", 0, true, false, false);
        std::vector<std::string> fields;
        for (unsigned i = 0; i < lines.size(); ++i)
            fields.push_back(lines[i]);
        answer.object_lines(fields);
    } catch (const std::exception&) {
        throw std::runtime_error("Problems parsing update info");
    }

    TVXD_Update_Answer out;
    bool newer = false;
    bool force = false;
    try {
        out.ver = answer.getString("update", "ver");
        newer = TfrmMain::compare_versions(out.ver, running_version) == 1;
        // A value that is there but no boolean is an error, not the default.
        force = settings.has("global", "force_update") &&
                settings.getBool("global", "force_update");
    } catch (const std::exception&) {
        throw std::runtime_error("Error parsing remote version");
    }

    try {
        out.fsize = answer.getUnsigned("update", "fsize");
        out.fname = answer.getString("update", "fname");
        out.loc = answer.getString("update", "loc");
        out.sig = answer.getString("update", "sig");
    } catch (const std::exception&) {
        throw std::runtime_error("Error parsing remote update info");
    }
    if (out.sig.size() != 256)
        throw std::runtime_error("Error parsing remote update info");

    out.offer = newer || force;
    out.message = out.offer ? "Version " + out.ver + " is available. Download and update?"
                            : "No update available.";
    return out;
}

} // namespace tolvex_d

int TfrmMain::compare_versions(const std::string& remote, const std::string& local)
{
    const auto fields = [](const std::string& version) {
        const ParseLine parts(version, ".-", 0, true, false, false);
        if (parts.size() < 3)
            throw std::runtime_error("Error parsing version");
        std::vector<unsigned> numbers;
        for (unsigned i = 0; i < 3; ++i) {
            try {
                numbers.push_back(Convert::str2unsigned(parts[i]));
            } catch (const std::exception&) {
                throw std::runtime_error("Error parsing version");
            }
        }
        return numbers;
    };
    const std::vector<unsigned> r = fields(remote);
    const std::vector<unsigned> l = fields(local);
    for (std::size_t i = 0; i < 3; ++i)
        if (r[i] != l[i])
            return r[i] < l[i] ? -1 : 1;
    return 0;
}

std::string TfrmMain::temp_dir()
{
    std::string dir;
    try {
        dir = os_temp_dir();
    } catch (const std::exception&) {
        throw std::runtime_error("Cannot create temp dir");
    }
    if (dir.empty() || dir.size() >= 1024)
        throw std::runtime_error("Cannot create temp dir");
    return dir;
}

bool TfrmMain::verify_update_file(const std::string& path, const std::string& signature_hex)
{
    const auto key = os_find_resource(tolvex_d::update_key_resource);
    if (!key)
        return false;
    std::vector<uint8_t> signature;
    std::vector<uint8_t> blob;
    tolvex_d::hex_to_bytes(signature_hex, signature);
    tolvex_d::hex_to_bytes(*key, blob);
    return tolvex_d::verify_signature(path, signature, blob);
}

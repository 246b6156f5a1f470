/*
 * Checks a server for a newer version, downloads the offered installer into a temporary directory
 * and opens it only after its signature verifies against a key held as a resource. A menu click
 * starts a TVXD_Http_Getter thread whose OnTerminate runs on_update_info. That handler parses the
 * answer with read_update_answer, asks the user, and starts a second getter for the file. The
 * second getter's OnTerminate runs on_update_downloaded, which verifies the file and records
 * installer_path and installer_sig for start_installer. updateGetter_ holds whichever getter is
 * running so stop_update_getter can reach it, and progress arrives as window messages through
 * Dispatch.
 */
#include "src/tolvex_d_update.h"

#include "src/tolvex_d_crypto.h"
#include "src/tolvex_d_http_get_progress.h"
#include "src/tolvex_d_http_getter.h"
#include "src/tolvex_d_main.h"

#include "os/os_resources.h"
#include "os/os_temp_dir.h"
#include "utils/convert.h"
#include "utils/parseline.h"

#include <chrono>
#include <filesystem>
#include <stdexcept>
#include <vector>

namespace tolvex_d {

// Nothing is registered when TVX_UPDATE_PUBKEY is undefined, and verify_update_file then returns
// false whenever the resource lookup finds no key.
void register_update_key()
{
#ifdef TVX_UPDATE_PUBKEY
    os_register_resource(update_key_resource, TVX_UPDATE_PUBKEY);
#endif
}

// Each stage maps any exception to its own message, which on_update_info shows in an error box. A
// malformed running_version also ends as "Error parsing remote version", because compare_versions
// throws for either argument.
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
        // Only a strictly newer remote version counts, so an equal remote version 2.1.0 against
        // 2.1.0 leaves newer false.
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
    // Any length other than 256 characters is rejected before the hex is ever decoded, with the
    // same message as a missing field.
    if (out.sig.size() != 256)
        throw std::runtime_error("Error parsing remote update info");

    // force_update offers the download even when the remote version is not newer.
    out.offer = newer || force;
    out.message = out.offer ? "Version " + out.ver + " is available. Download and update?"
                            : "No update available.";
    return out;
}

} // namespace tolvex_d

// Returns 1, -1 or 0 from the first three numeric fields in order, and never reads any field after
// the third. For "2.10.0" against "2.9.5", the second fields give 10 > 9, so the result is 1.
int TfrmMain::compare_versions(const std::string& remote, const std::string& local)
{
    const auto fields = [](const std::string& version) {
        const ParseLine parts(version, ".-", 0, true, false, false);
        // Fewer than three fields, or a non-numeric field among the first three, throws
        // runtime_error.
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
    // Paths of 1024 characters or more are rejected before a file name is appended to them.
    if (dir.empty() || dir.size() >= 1024)
        throw std::runtime_error("Cannot create temp dir");
    return dir;
}

// Decodes the hex signature and the hex key into bytes and lets verify_signature check the file.
// Returns false without a key. Exceptions from decoding or verifying propagate, and both callers
// count them as a failed check.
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

namespace {

constexpr unsigned download_progress_message = 0x8065;
// Byte caps passed to the getters: 64 KiB for the answer text and 1 << 30 bytes (1 GiB) for the
// installer.
constexpr std::uint64_t max_answer_bytes = 64 * 1024;
constexpr std::uint64_t max_installer_bytes = std::uint64_t(1) << 30;

// The name comes from the server: only a plain name stays in the directory.
bool plain_file_name(const std::string& name)
{
    // Rejects any separator and any ".." anywhere in the name. "setup.exe" passes, while
    // "../setup.exe", "dir\setup.exe" and "a..b.exe" all fail.
    return !name.empty() && name.find_first_of("/\\") == std::string::npos &&
           name.find("..") == std::string::npos;
}

void set_limits(TVXD_Http_Getter& getter, std::uint64_t max_bytes, long connect_ms, long low_s)
{
    getter.options.max_bytes = max_bytes;
    getter.options.connect_timeout_ms = connect_ms;
    getter.options.low_speed_time_s = low_s;
}

} // namespace

THttpGetProgressForm* TfrmMain::HttpGetProgressForm()
{
    // Created on first use with this form as parent, then reused for every later download.
    if (!httpGetProgressForm_)
        httpGetProgressForm_ = new THttpGetProgressForm(this);
    return httpGetProgressForm_;
}

void TfrmMain::mnuCheckForUpdatesClick(ui::TObject*)
{
    const std::string channel = frmOptions->radioUpdateChannel->ItemIndex() == 1 ? "1" : "0";
    const std::string url = "http://" + update_host + "/tolvex-d/check.php?ch=" + channel +
                            "&cur=" + program_version();
    // Stays disabled until a completion handler re-enables it, so the menu cannot start a second
    // check while one runs.
    MenuItem("mnuCheckForUpdates")->setEnabled(false);
    // With an empty second argument, on_update_info reads getter->result as the answer text. The
    // download getter below gets a file path, and its result is then used as that path.
    auto* getter = new TVXD_Http_Getter(url, "", programName_, nullptr, 0);
    set_limits(*getter, max_answer_bytes, update_connect_timeout_ms, update_low_speed_time_s);
    getter->OnTerminate = [this](ui::TThread* sender) { on_update_info(sender); };
    updateGetter_ = getter;
    getter->Start();
}

void TfrmMain::on_update_info(ui::TThread* Sender)
{
    // The thread has ended, so the pointer is dropped before anything else and stop_update_getter
    // will not wait on it.
    updateGetter_ = nullptr;
    auto* getter = static_cast<TVXD_Http_Getter*>(Sender);
    MenuItem("mnuCheckForUpdates")->setEnabled(true);
    if (!getter->done) {
        ui::ErrorBox("Could not connect to update server. Is your internet connection working?", "Error");
        return;
    }
    tolvex_d::TVXD_Update_Answer answer;
    try {
        answer = tolvex_d::read_update_answer(getter->result, program_version(), settings_);
        // The file name is checked here, with the same message as a parse failure, before it is
        // joined to the temp directory.
        if (!plain_file_name(answer.fname))
            throw std::runtime_error("Error parsing remote update info");
    } catch (const std::runtime_error& error) {
        ui::ErrorBox(error.what(), "Error");
        return;
    }
    if (!answer.offer) {
        ui::Services().MessageBox(answer.message, "Information", ui::mtInformation, ui::mbOK);
        return;
    }
    if (ui::Services().MessageBox(answer.message, "Confirm", ui::mtConfirmation,
                                  ui::mbYes | ui::mbNo) != ui::mrYes)
        return;
    std::string target;
    try {
        target = temp_dir() + "/" + answer.fname;
    } catch (const std::exception&) {
        ui::ErrorBox("Cannot create temporary directory", "Error");
        return;
    }
    THttpGetProgressForm* form = HttpGetProgressForm();
    form->setText("Tolvex-D v" + answer.ver);
    form->setProgress(0, answer.fsize);
    // Reset because on_download_progress adds every increment to Tag.
    form->Tag = 0;
    form->show();
    MenuItem("mnuCheckForUpdates")->setEnabled(false);
    auto* download = new TVXD_Http_Getter("http://" + answer.loc, target, programName_, this,
                                          download_progress_message);
    set_limits(*download, max_installer_bytes, update_connect_timeout_ms,
               update_low_speed_time_s);
    // The signature rides along in extra so on_update_downloaded can verify the file without the
    // answer.
    download->extra = answer.sig;
    download->OnTerminate = [this](ui::TThread* sender) { on_update_downloaded(sender); };
    updateGetter_ = download;
    download->Start();
}

void TfrmMain::on_update_downloaded(ui::TThread* Sender)
{
    updateGetter_ = nullptr;
    auto* getter = static_cast<TVXD_Http_Getter*>(Sender);
    HttpGetProgressForm()->hide();
    MenuItem("mnuCheckForUpdates")->setEnabled(true);
    if (!getter->done) {
        std::error_code ignored;
        // The error_code overload never throws, so a missing partial file cannot hide the download
        // error.
        std::filesystem::remove(getter->result, ignored);
        ui::ErrorBox("Downloading update failed. Please try again later.", "Error");
        return;
    }
    bool valid = false;
    try {
        valid = verify_update_file(getter->result, getter->extra);
    } catch (const std::exception&) {
        valid = false;
    }
    if (!valid) {
        // Never left where it could be started by mistake.
        std::error_code ignored;
        std::filesystem::remove(getter->result, ignored);
        throw std::runtime_error("Sig check failed");
    }
    // Kept so start_installer can verify the file again before opening it.
    installer_path = getter->result;
    installer_sig = getter->extra;
    ui::Services().MessageBox("Update downloaded. Close Tolvex-D to start the update process.",
                              "Information", ui::mtInformation, ui::mbOK);
}

void TfrmMain::on_download_progress(ui::TMessage& message)
{
    THttpGetProgressForm* form = HttpGetProgressForm();
    // Increments accumulate in Tag: three messages with LParam 4096 give a progress of 12288.
    form->Tag += message.LParam;
    form->setProgress(form->Tag, 0);
}

void TfrmMain::Dispatch(ui::TMessage& message)
{
    if (message.Msg == download_progress_message)
        ui::Guarded([&] { on_download_progress(message); });
}

void TfrmMain::stop_update_getter()
{
    if (!updateGetter_)
        return;
    // Waits at most five seconds, then forgets the pointer whether or not the thread has ended.
    updateGetter_->Abandon();
    updateGetter_->WaitFor(std::chrono::seconds(5));
    updateGetter_ = nullptr;
}

void TfrmMain::start_installer()
{
    if (installer_path.empty() || !std::filesystem::exists(installer_path))
        return;
    bool valid = false;
    try {
        // Verified again, because the file stayed on disk between the download and this call.
        valid = verify_update_file(installer_path, installer_sig);
    } catch (const std::exception&) {
        valid = false;
    }
    if (valid)
        ui::Services().OpenWithViewer(installer_path);
}

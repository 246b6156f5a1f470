// The frame of vehicle XML files.

#include <tinyxml2.h>

#include <exception>
#include <stdexcept>
#include <string>

#include "tvx/store/tvx_fs.h"
#include "tvx/store/tvx_fs_journal.h"
#include "utils/convert.h"

namespace {

// Throws `error` with `reason` nested: the message stays the file's, and a
// reader that wants to say why finds it (std::rethrow_if_nested).
[[noreturn]] void throw_with_reason(const file_error& error, const std::string& reason)
{
    try {
        // Thrown and caught first so the reason is the current exception, which throw_with_nested
        // then captures inside error.
        throw std::runtime_error(reason);
    } catch (const std::runtime_error&) {
        std::throw_with_nested(error);
    }
}

}  // namespace

bool TVX_FS::load_xml(const std::string& path, tinyxml2::XMLDocument& doc) const
{
    const std::string full = full_path(path);
    std::string held;
    // When a journal exists and the file could not be restored, settle supplies the bytes from
    // before the rewrite and those are parsed from memory. Otherwise the file is loaded directly,
    // after any recovery settle carried out.
    if (tvx_journal::settle(full, held))
        return doc.Parse(held.data(), held.size()) == tinyxml2::XML_SUCCESS;
    return doc.LoadFile(full.c_str()) == tinyxml2::XML_SUCCESS;
}

// Accepts only a root named 'tvd' with an unsigned version attribute and a site holding a
// non-empty name and a vehicles element. Any miss returns null and leaves site untouched, though
// version may already be set by then.
const tinyxml2::XMLElement* TVX_FS::xml_frame(const tinyxml2::XMLDocument& doc, std::string& site,
                                              unsigned& version)
{
    const tinyxml2::XMLElement* root = doc.FirstChildElement();
    if (!root || std::string(root->Name()) != "tvd")
        return nullptr;
    const char* version_text = root->Attribute("version");
    if (!version_text)
        return nullptr;
    try {
        // A non-numeric version makes the frame invalid instead of letting the conversion's
        // exception escape.
        version = Convert::str2unsigned(version_text);
    } catch (const std::exception&) {
        return nullptr;
    }
    const tinyxml2::XMLElement* site_element = root->FirstChildElement("site");
    const tinyxml2::XMLElement* name =
        site_element ? site_element->FirstChildElement("name") : nullptr;
    const tinyxml2::XMLElement* vehicles =
        site_element ? site_element->FirstChildElement("vehicles") : nullptr;
    if (!name || !name->GetText() || !*name->GetText() || !vehicles)
        return nullptr;
    site = name->GetText();
    return vehicles;
}

void TVX_FS::read_xml_frame(const std::string& path, const XML_Vehicle_Reader& reader) const
{
    tinyxml2::XMLDocument doc(true, tinyxml2::PRESERVE_WHITESPACE);
    if (!load_xml(path, doc)) {
        // The message stays the same either way; why rides along nested: a
        // file that opens but does not parse is malformed, not unreadable.
        const tinyxml2::XMLError error = doc.ErrorID();
        // Only these three codes mean the bytes never arrived; every other code came from parsing.
        const bool opened = error != tinyxml2::XML_ERROR_FILE_NOT_FOUND &&
                            error != tinyxml2::XML_ERROR_FILE_COULD_NOT_BE_OPENED &&
                            error != tinyxml2::XML_ERROR_FILE_READ_ERROR;
        const std::string reason =
            opened ? "malformed XML (" + std::string(tinyxml2::XMLDocument::ErrorIDToName(error)) + " at line " +
                         std::to_string(doc.ErrorLineNum()) + ")"
                   : "the file cannot be opened";
        throw_with_reason(file_error("Cannot read " + path), reason);
    }
    // Built once and thrown for every frame or vehicle problem, so the message is the same
    // whatever went wrong.
    const file_error invalid(path + " is not a valid Tolvex XML file");
    std::string site_name;
    unsigned version = 0;
    const tinyxml2::XMLElement* vehicles = xml_frame(doc, site_name, version);
    if (!vehicles)
        throw invalid;
    // Every child of vehicles must be an element; a comment or text node among the vehicles
    // rejects the whole file.
    for (const tinyxml2::XMLNode* node = vehicles->FirstChild(); node; node = node->NextSibling()) {
        const tinyxml2::XMLElement* element = node->ToElement();
        if (!element)
            throw invalid;
        try {
            // Any exception from the reader becomes the file's invalid error, with the vehicle's
            // line number and, when there is one, the reader's message nested inside.
            reader(*element, site_name, version);
        } catch (const std::exception& e) {
            throw_with_reason(invalid, "the vehicle at line " + std::to_string(element->GetLineNum()) + ": " + e.what());
        } catch (...) {
            throw_with_reason(invalid, "the vehicle at line " + std::to_string(element->GetLineNum()));
        }
    }
}

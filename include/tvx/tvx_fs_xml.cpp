// The frame of vehicle XML files.

#include <tinyxml2.h>

#include "tvx/tvx_fs.h"
#include "utils/convert.h"

bool TVX_FS::load_xml(const std::string& path, tinyxml2::XMLDocument& doc) const
{
    return doc.LoadFile(full_path(path).c_str()) == tinyxml2::XML_SUCCESS;
}

// Checks the frame: a root element named "tvd" whose "version" attribute converts to an unsigned,
// and a site element holding a name with non-empty text and a vehicles element. Returns that
// vehicles element and fills `site` and `version`, else null. `version` may already be set when
// null is returned.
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
    // A file that cannot be loaded gets its own message, apart from a file that loads but lacks
    // the frame.
    if (!load_xml(path, doc))
        throw file_error("Cannot read " + path);
    const file_error invalid(path + " is not a valid Tolvex XML file");
    std::string site_name;
    unsigned version = 0;
    const tinyxml2::XMLElement* vehicles = xml_frame(doc, site_name, version);
    if (!vehicles)
        throw invalid;
    // Every child of the vehicles element must be an element. A text or comment node there makes
    // the whole file invalid.
    for (const tinyxml2::XMLNode* node = vehicles->FirstChild(); node; node = node->NextSibling()) {
        const tinyxml2::XMLElement* element = node->ToElement();
        if (!element)
            throw invalid;
        // Whatever the reader throws becomes the same invalid-file error, so the caller learns
        // only the path. The first bad vehicle ends the loop.
        try {
            reader(*element, site_name, version);
        } catch (...) {
            throw invalid;
        }
    }
}

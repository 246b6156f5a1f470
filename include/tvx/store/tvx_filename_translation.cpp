/*
 * Parses a rule text into a pattern and a path template, then fills the template from the fields
 * of a matching file name.
 */
#include "tvx/store/tvx_filename_translation.h"

#include "utils/convert.h"
#include "utils/parseline.h"

TVX_Filename_Translation_Rule::TVX_Filename_Translation_Rule(const std::string& rule)
{
    ParseLine fields(rule, ",", 0, true, false, false);
    regex = fields[0];
    target = fields[1];
}

bool TVX_Filename_Translation_Rule::applies(const std::string& name) const
{
    // A pattern that does not compile never matches.
    return !target.empty() && Convert::match(name, regex);
}

std::string TVX_Filename_Translation_Rule::apply(const std::string& name) const
{
    // For name "a-b-c.x" the fields are a, b, c, x, so template "1-2/0" gives "a-b/a-b-c.x";
    // digits reach only the first nine fields.
    ParseLine fields(name, "-./", 0, true, false, false);
    std::string out;
    for (const char c : target) {
        if (c >= '1' && c <= '9')
            out += fields[static_cast<unsigned>(c - '1')];
        else if (c == '0')
            out += name;
        else if (c == 'E')
            out += Convert::extension(name);
        else
            out += c;
    }
    return out;
}

const std::vector<std::string>& default_translation_rule_texts()
{
    // Built once; the order matters because TVX_FS::translate uses the first rule that applies,
    // leaving the broad timestamp pattern last.
    static const std::vector<std::string> texts = {
        R"(^\d\d\d\d-\d\d-\d\d-\d\d-\d\d-\d\d-\d\d\d\.ntvd,1-2-3.E)",
        R"(^\d\d\d\d-\d\d-\d\d-\d\d-\d\d-\d\d-\d\d\d\.xml,1-2-3.E)",
        R"(^\d\d\d\d-\d\d-\d\d-\d\d-\d\d-\d\d-\d\d\d\.acqdata,1-2-3-hh-mm-ss/1-2-3-4-mm-ss/1-2-3-4-5-ss/0)",
        R"(^\d\d\d\d-\d\d-\d\d-\d\d-\d\d-\d\d.*\..*,1-2-3-hh-mm-ss/1-2-3-4-mm-ss/0)",
    };
    return texts;
}

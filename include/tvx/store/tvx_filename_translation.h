#ifndef TVX_TVX_FILENAME_TRANSLATION_H
#define TVX_TVX_FILENAME_TRANSLATION_H

#include <string>
#include <vector>

// One rule that moves a timestamped file name into a directory tree: when
// `regex` matches the name, `target` is the template of the new relative
// path.  Template characters: a digit 1-9 is that field of the name split at
// "-", "." and "/"; "0" is the whole name; "E" its extension; anything else is
// copied.
class TVX_Filename_Translation_Rule {
public:
    // From "regex,template"; further fields are ignored, fewer than two throw
    // the std::out_of_range of ParseLine.
    explicit TVX_Filename_Translation_Rule(const std::string& rule);

    // True when the rule has a template and its pattern matches `name`.
    bool applies(const std::string& name) const;
    // The template filled from `name`; a digit naming a missing field throws
    // the std::out_of_range of ParseLine.
    std::string apply(const std::string& name) const;

    std::string regex;
    std::string target;
};

// The four rule texts every process starts with, in the order they are tried:
// vehicle record and vehicle XML files to their day file, acquired data into
// day/hour/minute directories, any other timestamped file into day/hour ones.
const std::vector<std::string>& default_translation_rule_texts();

#endif

/*
 * Declares the message classes that go between the file service and its clients, each tying one
 * wire class name to one payload shape. Each class reports its name through static_class_name. All
 * these names start with msg_fs_ and no two are the same, and receiving code compares a packed
 * object's class name against them. Most classes carry a single value through TVX_MSG_Scalar_Base
 * and take its constructors by a using-declaration, while requests without payload derive from
 * TVX_MSG_Base alone. Four classes hold several public fields instead and declare their own
 * marshal and demarshal over ACE CDR streams.
 */
#ifndef TVX_TVX_MSG_FS_H
#define TVX_TVX_MSG_FS_H

// The file service's vocabulary: requests to read and write objects, byte
// buffers, text lines and configurations, to list directories and zip
// archives, to change, list and create sites, and the answers that come back.
// The service and its clients are other processes; these classes are only
// the names and payload layouts they exchange.

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "tvx/store/tvx_conf.h"
#include "tvx/store/tvx_fs.h"
#include "tvx/transport/tvx_msg_base.h"
#include "tvx/objects/tvx_packed_object.h"

// --- sites -----------------------------------------------------------------

class TVX_MSG_FS_Site_Change
    : public TVX_Object_Class<TVX_MSG_FS_Site_Change, TVX_MSG_Scalar_Base<std::string>> {
public:
    using TVX_Object_Class::TVX_Object_Class;
    // The payload is one string, the same shape as Site_Changed, so only the class name tells the
    // two apart.
    static std::string static_class_name() { return "msg_fs_site_change"; }
};

class TVX_MSG_FS_Site_Changed
    : public TVX_Object_Class<TVX_MSG_FS_Site_Changed, TVX_MSG_Scalar_Base<std::string>> {
public:
    using TVX_Object_Class::TVX_Object_Class;
    static std::string static_class_name() { return "msg_fs_site_changed"; }
};

class TVX_MSG_FS_Site_Get_List : public TVX_Object_Class<TVX_MSG_FS_Site_Get_List, TVX_MSG_Base> {
public:
    // There is no payload and no inherited constructor, so the only way to make one is default
    // construction.
    static std::string static_class_name() { return "msg_fs_site_get_list"; }
};

// A text, then the site names.
class TVX_MSG_FS_Site_List
    : public TVX_Object_Class<TVX_MSG_FS_Site_List,
                              TVX_MSG_Scalar_Base<std::pair<std::string, std::vector<std::string>>>> {
public:
    using TVX_Object_Class::TVX_Object_Class;
    // This payload type is shared with the four line messages below, so only the class name tells
    // them apart.
    static std::string static_class_name() { return "msg_fs_site_list"; }
};

// The site name, then the objects to create it with.
class TVX_MSG_FS_Site_Create
    : public TVX_Object_Class<
          TVX_MSG_FS_Site_Create,
          TVX_MSG_Scalar_Base<std::pair<std::string, std::vector<TVX_Packed_Object>>>> {
public:
    using TVX_Object_Class::TVX_Object_Class;
    // The objects travel as TVX_Packed_Object values, the same form that Object, Write_Object and
    // Error use.
    static std::string static_class_name() { return "msg_fs_site_create"; }
};

class TVX_MSG_FS_Site_Created
    : public TVX_Object_Class<TVX_MSG_FS_Site_Created, TVX_MSG_Scalar_Base<std::string>> {
public:
    using TVX_Object_Class::TVX_Object_Class;
    static std::string static_class_name() { return "msg_fs_site_created"; }
};

// --- objects and buffers -----------------------------------------------------

// The path of the object or objects wanted.
class TVX_MSG_FS_Read_Object
    : public TVX_Object_Class<TVX_MSG_FS_Read_Object, TVX_MSG_Scalar_Base<std::string>> {
public:
    using TVX_Object_Class::TVX_Object_Class;
    // The payload is a single string, and whether it names one object or several is settled by the
    // service.
    static std::string static_class_name() { return "msg_fs_read_object"; }
};

// The path, then the objects stored under it.
class TVX_MSG_FS_Object
    : public TVX_Object_Class<
          TVX_MSG_FS_Object,
          TVX_MSG_Scalar_Base<std::pair<std::string, std::vector<TVX_Packed_Object>>>> {
public:
    using TVX_Object_Class::TVX_Object_Class;
    // The payload is a vector because one path can yield several objects, and an empty vector is
    // still a valid payload.
    static std::string static_class_name() { return "msg_fs_object"; }
};

class TVX_MSG_FS_Read_Buf
    : public TVX_Object_Class<TVX_MSG_FS_Read_Buf, TVX_MSG_Scalar_Base<std::string>> {
public:
    using TVX_Object_Class::TVX_Object_Class;
    // The payload is the path only, as for Read_Object, so the two differ solely in class name.
    static std::string static_class_name() { return "msg_fs_read_buf"; }
};

// The path, then the file's bytes.
class TVX_MSG_FS_Buf
    : public TVX_Object_Class<TVX_MSG_FS_Buf,
                              TVX_MSG_Scalar_Base<std::pair<std::string, std::vector<char>>>> {
public:
    using TVX_Object_Class::TVX_Object_Class;
    // The path comes back with the bytes, so an answer can be matched to its request by path.
    static std::string static_class_name() { return "msg_fs_buf"; }
};

// The path, then the object to store there.
class TVX_MSG_FS_Write_Object
    : public TVX_Object_Class<TVX_MSG_FS_Write_Object,
                              TVX_MSG_Scalar_Base<std::pair<std::string, TVX_Packed_Object>>> {
public:
    using TVX_Object_Class::TVX_Object_Class;
    // This carries a single pair, while Write_Objects below carries many in one message.
    static std::string static_class_name() { return "msg_fs_write_object"; }
};

// (path, object) pairs in the order they were added.
class TVX_MSG_FS_Write_Objects
    : public TVX_Object_Class<
          TVX_MSG_FS_Write_Objects,
          TVX_MSG_Scalar_Base<std::vector<std::pair<std::string, TVX_Packed_Object>>>> {
public:
    using TVX_Object_Class::TVX_Object_Class;
    // The payload is a vector rather than a map, so the same path added twice travels twice, in
    // order.
    static std::string static_class_name() { return "msg_fs_write_objects"; }

    // Appends a copy of the object.
    virtual void add_object(const std::string& path, const TVX_Packed_Object& object);
};

// The object the error concerns, then the error text.
class TVX_MSG_FS_Error
    : public TVX_Object_Class<TVX_MSG_FS_Error,
                              TVX_MSG_Scalar_Base<std::pair<TVX_Packed_Object, std::string>>> {
public:
    using TVX_Object_Class::TVX_Object_Class;
    // Unlike the other pairs in this file, the object comes first and the text second.
    static std::string static_class_name() { return "msg_fs_error"; }
};

// --- configurations and backups ------------------------------------------------

class TVX_MSG_FS_Read_Tolvex_Conf
    : public TVX_Object_Class<TVX_MSG_FS_Read_Tolvex_Conf, TVX_MSG_Base> {
public:
    // There is no payload, as with the other read requests for configurations and backup lists.
    static std::string static_class_name() { return "msg_fs_read_tolvex_conf"; }
};

// The configuration travels framed: its timestamp and name stay behind.
class TVX_MSG_FS_Tolvex_Conf
    : public TVX_Object_Class<TVX_MSG_FS_Tolvex_Conf, TVX_MSG_Scalar_Base<TVX_Conf>> {
public:
    using TVX_Object_Class::TVX_Object_Class;
    // The payload is a whole TVX_Conf, which is the same type that Rply_Conf carries.
    static std::string static_class_name() { return "msg_fs_tolvex_conf"; }
};

class TVX_MSG_FS_Read_Rply_Conf : public TVX_Object_Class<TVX_MSG_FS_Read_Rply_Conf, TVX_MSG_Base> {
public:
    static std::string static_class_name() { return "msg_fs_read_rply_conf"; }
};

class TVX_MSG_FS_Rply_Conf
    : public TVX_Object_Class<TVX_MSG_FS_Rply_Conf, TVX_MSG_Scalar_Base<TVX_Conf>> {
public:
    using TVX_Object_Class::TVX_Object_Class;
    static std::string static_class_name() { return "msg_fs_rply_conf"; }
};

class TVX_MSG_FS_Backup_File
    : public TVX_Object_Class<TVX_MSG_FS_Backup_File, TVX_MSG_Scalar_Base<std::string>> {
public:
    using TVX_Object_Class::TVX_Object_Class;
    static std::string static_class_name() { return "msg_fs_backup_file"; }
};

class TVX_MSG_FS_Read_Conf_Backups
    : public TVX_Object_Class<TVX_MSG_FS_Read_Conf_Backups, TVX_MSG_Base> {
public:
    static std::string static_class_name() { return "msg_fs_read_conf_backups"; }
};

class TVX_MSG_FS_Conf_Backups
    : public TVX_Object_Class<TVX_MSG_FS_Conf_Backups,
                              TVX_MSG_Scalar_Base<std::vector<std::string>>> {
public:
    using TVX_Object_Class::TVX_Object_Class;
    static std::string static_class_name() { return "msg_fs_conf_backups"; }
};

class TVX_MSG_FS_Restore_Confs
    : public TVX_Object_Class<TVX_MSG_FS_Restore_Confs, TVX_MSG_Scalar_Base<std::string>> {
public:
    using TVX_Object_Class::TVX_Object_Class;
    // Restore_Confs and Backup_Confs both carry one string, so only the class name selects the
    // operation.
    static std::string static_class_name() { return "msg_fs_restore_confs"; }
};

class TVX_MSG_FS_Backup_Confs
    : public TVX_Object_Class<TVX_MSG_FS_Backup_Confs, TVX_MSG_Scalar_Base<std::string>> {
public:
    using TVX_Object_Class::TVX_Object_Class;
    static std::string static_class_name() { return "msg_fs_backup_confs"; }
};

// --- text lines --------------------------------------------------------------

class TVX_MSG_FS_Read_Lines
    : public TVX_Object_Class<TVX_MSG_FS_Read_Lines, TVX_MSG_Scalar_Base<std::string>> {
public:
    using TVX_Object_Class::TVX_Object_Class;
    static std::string static_class_name() { return "msg_fs_read_lines"; }
};

// The path, then the file's lines.
class TVX_MSG_FS_Lines
    : public TVX_Object_Class<TVX_MSG_FS_Lines,
                              TVX_MSG_Scalar_Base<std::pair<std::string, std::vector<std::string>>>> {
public:
    using TVX_Object_Class::TVX_Object_Class;
    // Lines, Appended_Lines, Write_Lines and Append_Lines share this exact payload type, so a
    // mix-up between them still compiles and only the class names separate them.
    static std::string static_class_name() { return "msg_fs_lines"; }
};

// Read_Lines and this request share the one-string shape, so only the class name chooses between
// them.
class TVX_MSG_FS_Read_Appended_Lines
    : public TVX_Object_Class<TVX_MSG_FS_Read_Appended_Lines, TVX_MSG_Scalar_Base<std::string>> {
public:
    using TVX_Object_Class::TVX_Object_Class;
    static std::string static_class_name() { return "msg_fs_read_appended_lines"; }
};

class TVX_MSG_FS_Appended_Lines
    : public TVX_Object_Class<TVX_MSG_FS_Appended_Lines,
                              TVX_MSG_Scalar_Base<std::pair<std::string, std::vector<std::string>>>> {
public:
    using TVX_Object_Class::TVX_Object_Class;
    static std::string static_class_name() { return "msg_fs_appended_lines"; }
};

class TVX_MSG_FS_Write_Lines
    : public TVX_Object_Class<TVX_MSG_FS_Write_Lines,
                              TVX_MSG_Scalar_Base<std::pair<std::string, std::vector<std::string>>>> {
public:
    using TVX_Object_Class::TVX_Object_Class;
    static std::string static_class_name() { return "msg_fs_write_lines"; }
};

class TVX_MSG_FS_Append_Lines
    : public TVX_Object_Class<TVX_MSG_FS_Append_Lines,
                              TVX_MSG_Scalar_Base<std::pair<std::string, std::vector<std::string>>>> {
public:
    using TVX_Object_Class::TVX_Object_Class;
    static std::string static_class_name() { return "msg_fs_append_lines"; }
};

// Lines to insert into an XML file before its footer, with the header and
// footer the file is written with.
class TVX_MSG_FS_Insert_XML_Lines
    : public TVX_Object_Class<TVX_MSG_FS_Insert_XML_Lines, TVX_MSG_Base> {
public:
    // The payload here is four public fields sent by the overrides below, not a value held by a
    // scalar base.
    static std::string static_class_name() { return "msg_fs_insert_xml_lines"; }

    // CDR streams are read in the order they were written, so marshal and demarshal must handle
    // the fields in the same sequence, and a field added to one must be added to the other.
    bool marshal(ACE_OutputCDR& cdr) const override;
    void demarshal(ACE_InputCDR& cdr, const unsigned& version, const bool& partial) override;

    // This is the file that the lines go into.
    std::string path;
    std::vector<std::string> header;
    std::vector<std::string> lines;
    std::vector<std::string> footer;
};

// --- directories and zip archives ----------------------------------------------

// The directory, then the flag.
class TVX_MSG_FS_Scan_Dir
    : public TVX_Object_Class<TVX_MSG_FS_Scan_Dir,
                              TVX_MSG_Scalar_Base<std::pair<std::string, bool>>> {
public:
    using TVX_Object_Class::TVX_Object_Class;
    static std::string static_class_name() { return "msg_fs_scan_dir"; }
};

// A directory's subdirectory names and file listing, as the file store scans
// them.
class TVX_MSG_FS_Dir_Contents : public TVX_Object_Class<TVX_MSG_FS_Dir_Contents, TVX_MSG_Base> {
public:
    static std::string static_class_name() { return "msg_fs_dir_contents"; }

    bool marshal(ACE_OutputCDR& cdr) const override;
    void demarshal(ACE_InputCDR& cdr, const unsigned& version, const bool& partial) override;

    // The scanned directory is sent back with the listing, so a reply can be matched to its
    // Scan_Dir request.
    std::string dir;
    std::vector<std::string> dirs;
    // Filename_Stat_Pair comes from tvx_fs.h and is the same type the zip listing uses for its
    // entries.
    std::vector<Filename_Stat_Pair> files;
};

// A recursive-listing request: three texts and a flag.
class TVX_MSG_FS_ls_R : public TVX_Object_Class<TVX_MSG_FS_ls_R, TVX_MSG_Base> {
public:
    // The fields are public members marshalled by hand, so a default-constructed object sends
    // three empty strings and false.
    static std::string static_class_name() { return "msg_fs_ls_R"; }

    bool marshal(ACE_OutputCDR& cdr) const override;
    void demarshal(ACE_InputCDR& cdr, const unsigned& version, const bool& partial) override;

    std::string first_text;
    std::string second_text;
    std::string third_text;
    bool flag = false;
};

class TVX_MSG_FS_ls_R_Progress
    : public TVX_Object_Class<TVX_MSG_FS_ls_R_Progress, TVX_MSG_Scalar_Base<std::string>> {
public:
    using TVX_Object_Class::TVX_Object_Class;
    static std::string static_class_name() { return "msg_fs_ls_R_progress"; }
};

class TVX_MSG_FS_Scan_Zipfile
    : public TVX_Object_Class<TVX_MSG_FS_Scan_Zipfile, TVX_MSG_Scalar_Base<std::string>> {
public:
    using TVX_Object_Class::TVX_Object_Class;
    static std::string static_class_name() { return "msg_fs_scan_zipfile"; }
};

// A zip archive's entries, as the file store lists them.
class TVX_MSG_FS_Zipfile_Contents
    : public TVX_Object_Class<TVX_MSG_FS_Zipfile_Contents, TVX_MSG_Base> {
public:
    // Like Dir_Contents, this class marshals its own fields rather than using a scalar base.
    static std::string static_class_name() { return "msg_fs_zipfile_contents"; }

    bool marshal(ACE_OutputCDR& cdr) const override;
    void demarshal(ACE_InputCDR& cdr, const unsigned& version, const bool& partial) override;

    std::string zipfile;
    // The entries use the same Filename_Stat_Pair as a directory's file listing.
    std::vector<Filename_Stat_Pair> entries;
};

class TVX_MSG_FS_Zip_File
    : public TVX_Object_Class<TVX_MSG_FS_Zip_File, TVX_MSG_Scalar_Base<std::string>> {
public:
    using TVX_Object_Class::TVX_Object_Class;
    static std::string static_class_name() { return "msg_fs_zip_file"; }
};

// --- service state -------------------------------------------------------------

class TVX_MSG_FS_Flush_Cache : public TVX_Object_Class<TVX_MSG_FS_Flush_Cache, TVX_MSG_Base> {
public:
    // There is no payload, so the message itself is the whole request.
    static std::string static_class_name() { return "msg_fs_flush_cache"; }
};

class TVX_MSG_FS_Queue_Status
    : public TVX_Object_Class<
          TVX_MSG_FS_Queue_Status,
          TVX_MSG_Scalar_Base<std::map<ACE_CDR::ULong, std::pair<std::string, ACE_CDR::ULong>>>> {
public:
    using TVX_Object_Class::TVX_Object_Class;
    // A std::map keeps one entry per key in ascending key order, and ACE_CDR::ULong keeps keys and
    // counts at 32 bits on the wire.
    static std::string static_class_name() { return "msg_fs_queue_status"; }
};

#endif

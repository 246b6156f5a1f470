/*
 * Registers the file-service message classes with the object factory and gives bodies to the
 * messages whose payload is several named fields rather than one value. Each such class writes its
 * fields in a fixed order and reads them back in that same order, and the peer relies on that
 * order. Reads go into locals joined by &&, so the first failed read stops the chain and throws.
 * The write-objects message builds its list one entry at a time through add_object.
 */
#include "tvx/transport/tvx_msg_fs.h"

#include "tvx/objects/tvx_object_factory.h"

TVX_REGISTER_OBJECT(TVX_MSG_FS_Site_Change)
TVX_REGISTER_OBJECT(TVX_MSG_FS_Site_Changed)
TVX_REGISTER_OBJECT(TVX_MSG_FS_Site_Get_List)
TVX_REGISTER_OBJECT(TVX_MSG_FS_Site_List)
TVX_REGISTER_OBJECT(TVX_MSG_FS_Site_Create)
TVX_REGISTER_OBJECT(TVX_MSG_FS_Site_Created)
TVX_REGISTER_OBJECT(TVX_MSG_FS_Read_Object)
TVX_REGISTER_OBJECT(TVX_MSG_FS_Object)
TVX_REGISTER_OBJECT(TVX_MSG_FS_Read_Buf)
TVX_REGISTER_OBJECT(TVX_MSG_FS_Buf)
TVX_REGISTER_OBJECT(TVX_MSG_FS_Write_Object)
TVX_REGISTER_OBJECT(TVX_MSG_FS_Write_Objects)
TVX_REGISTER_OBJECT(TVX_MSG_FS_Error)
TVX_REGISTER_OBJECT(TVX_MSG_FS_Read_Tolvex_Conf)
TVX_REGISTER_OBJECT(TVX_MSG_FS_Tolvex_Conf)
TVX_REGISTER_OBJECT(TVX_MSG_FS_Read_Rply_Conf)
TVX_REGISTER_OBJECT(TVX_MSG_FS_Rply_Conf)
TVX_REGISTER_OBJECT(TVX_MSG_FS_Backup_File)
TVX_REGISTER_OBJECT(TVX_MSG_FS_Read_Conf_Backups)
TVX_REGISTER_OBJECT(TVX_MSG_FS_Conf_Backups)
TVX_REGISTER_OBJECT(TVX_MSG_FS_Restore_Confs)
TVX_REGISTER_OBJECT(TVX_MSG_FS_Backup_Confs)
TVX_REGISTER_OBJECT(TVX_MSG_FS_Read_Lines)
TVX_REGISTER_OBJECT(TVX_MSG_FS_Lines)
TVX_REGISTER_OBJECT(TVX_MSG_FS_Read_Appended_Lines)
TVX_REGISTER_OBJECT(TVX_MSG_FS_Appended_Lines)
TVX_REGISTER_OBJECT(TVX_MSG_FS_Write_Lines)
TVX_REGISTER_OBJECT(TVX_MSG_FS_Append_Lines)
TVX_REGISTER_OBJECT(TVX_MSG_FS_Insert_XML_Lines)
TVX_REGISTER_OBJECT(TVX_MSG_FS_Scan_Dir)
TVX_REGISTER_OBJECT(TVX_MSG_FS_Dir_Contents)
TVX_REGISTER_OBJECT(TVX_MSG_FS_ls_R)
TVX_REGISTER_OBJECT(TVX_MSG_FS_ls_R_Progress)
TVX_REGISTER_OBJECT(TVX_MSG_FS_Scan_Zipfile)
TVX_REGISTER_OBJECT(TVX_MSG_FS_Zipfile_Contents)
TVX_REGISTER_OBJECT(TVX_MSG_FS_Zip_File)
TVX_REGISTER_OBJECT(TVX_MSG_FS_Flush_Cache)
TVX_REGISTER_OBJECT(TVX_MSG_FS_Queue_Status)

void TVX_MSG_FS_Write_Objects::add_object(const std::string& path, const TVX_Packed_Object& object)
{
    // Appends one (path, packed object) pair to the list held in the scalar base. Entries stay in
    // call order, and a repeated path becomes a second entry rather than replacing the first.
    value_ref().emplace_back(path, object);
}

// The classes with fields of their own read every field into a copy first:
// a payload that ends early leaves the message as it was.

bool TVX_MSG_FS_Insert_XML_Lines::marshal(ACE_OutputCDR& cdr) const
{
    ::marshal(cdr, path);
    ::marshal(cdr, header);
    ::marshal(cdr, lines);
    // Write order is path, header, lines, footer, matching demarshal. The value returned is the
    // result of the footer write.
    return ::marshal(cdr, footer);
}

// If p, h or l fails to read, the reads after it are never attempted.
void TVX_MSG_FS_Insert_XML_Lines::demarshal(ACE_InputCDR& cdr, const unsigned& version,
                                            const bool&)
{
    std::string p;
    std::vector<std::string> h, l, f;
    if (!(::demarshal(cdr, p, version) && ::demarshal(cdr, h, version) &&
          ::demarshal(cdr, l, version) && ::demarshal(cdr, f, version)))
        tvx_cdr::throw_invalid_block();
    // Reached only when all four fields were read whole.
    path = std::move(p);
    header = std::move(h);
    lines = std::move(l);
    footer = std::move(f);
}

bool TVX_MSG_FS_Dir_Contents::marshal(ACE_OutputCDR& cdr) const
{
    ::marshal(cdr, dir);
    ::marshal(cdr, dirs);
    return ::marshal(cdr, files);
}

// Reads directory name, subdirectory names, then file name/stat pairs. A failure throws before
// dir, dirs or files change.
void TVX_MSG_FS_Dir_Contents::demarshal(ACE_InputCDR& cdr, const unsigned& version, const bool&)
{
    std::string d;
    std::vector<std::string> ds;
    std::vector<Filename_Stat_Pair> fs;
    if (!(::demarshal(cdr, d, version) && ::demarshal(cdr, ds, version) &&
          ::demarshal(cdr, fs, version)))
        tvx_cdr::throw_invalid_block();
    dir = std::move(d);
    dirs = std::move(ds);
    files = std::move(fs);
}

bool TVX_MSG_FS_ls_R::marshal(ACE_OutputCDR& cdr) const
{
    ::marshal(cdr, first_text);
    ::marshal(cdr, second_text);
    ::marshal(cdr, third_text);
    return ::marshal(cdr, flag);
}

// The initial false in f never reaches the member: flag is set only after all four reads succeed.
void TVX_MSG_FS_ls_R::demarshal(ACE_InputCDR& cdr, const unsigned& version, const bool&)
{
    std::string a, b, c;
    bool f = false;
    if (!(::demarshal(cdr, a, version) && ::demarshal(cdr, b, version) &&
          ::demarshal(cdr, c, version) && ::demarshal(cdr, f, version)))
        tvx_cdr::throw_invalid_block();
    first_text = std::move(a);
    second_text = std::move(b);
    third_text = std::move(c);
    flag = f;
}

bool TVX_MSG_FS_Zipfile_Contents::marshal(ACE_OutputCDR& cdr) const
{
    ::marshal(cdr, zipfile);
    return ::marshal(cdr, entries);
}

// Reads the zip file name, then its name/stat entries. Both members change together or not at all.
void TVX_MSG_FS_Zipfile_Contents::demarshal(ACE_InputCDR& cdr, const unsigned& version,
                                            const bool&)
{
    std::string z;
    std::vector<Filename_Stat_Pair> e;
    if (!(::demarshal(cdr, z, version) && ::demarshal(cdr, e, version)))
        tvx_cdr::throw_invalid_block();
    zipfile = std::move(z);
    entries = std::move(e);
}

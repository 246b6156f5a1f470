#ifndef TVX_TVX_TVU_H
#define TVX_TVX_TVU_H

#include <map>
#include <string>
#include <utility>
#include <vector>

#include <ace/Log_Priority.h>

#include "tvx/objects/tvx_object.h"

using TVU_Vector = std::vector<TVX_Object*>;
using TVU_Map = std::map<std::string, TVU_Vector>;
// (priority, (origin, text))
using TVU_Message = std::pair<ACE_Log_Priority, std::pair<std::string, std::string> >;

// The unit of work handed to a processing core: named lists of owned
// objects ("data", "conf", "save", "add_to_average", "append_lines", "dump",
// "ntvd"), the cores' messages and an error flag.
class TVX_TVU : public TVX_Object_Class<TVX_TVU, TVX_Object> {
public:
    TVX_TVU() = default;
    // A unit around one data object, which it then owns.
    explicit TVX_TVU(TVX_Object* data);
    TVX_TVU(const TVX_TVU& other);
    TVX_TVU& operator=(const TVX_TVU&) = delete;
    // Swaps the owned objects: what this unit held dies with `other`.
    TVX_TVU& operator=(TVX_TVU&& other) noexcept;
    ~TVX_TVU() override;

    static std::string static_class_name() { return "tvu"; }
    bool marshal(ACE_OutputCDR& cdr) const override;
    void demarshal(ACE_InputCDR& cdr, const unsigned& version, const bool& skip_tail) override;
    std::string file_name() const override;
    void set_file_name(const std::string& name) override;

    // The first object of "data", or null (the list is created when absent).
    TVX_Object* data();
    void add_message(const ACE_Log_Priority& priority, const char* origin, const std::string& text,
                     const bool& error);
    void delete_objects(const std::string& list);
    void clear();

    TVU_Vector& operator[](const std::string& list) { return lists_[list]; }
    TVU_Map& lists() { return lists_; }
    const TVU_Map& lists() const { return lists_; }
    std::vector<TVU_Message>& messages() { return messages_; }
    const std::vector<TVU_Message>& messages() const { return messages_; }
    bool error() const { return error_; }

private:
    TVU_Map lists_;
    std::vector<TVU_Message> messages_;
    bool error_ = false;
    std::string file_name_;
};

#endif

#include "tvx/objects/tvx_tvu.h"

#include <algorithm>
#include <memory>
#include <stdexcept>
#include <utility>

#include "tvx/objects/tvx_marshal_demarshal.h"
#include "tvx/objects/tvx_object_factory.h"
#include "utils/convert.h"

namespace {

// A unit may hold units.  Real ones nest a level or two; a received stream
// that nests them without end must not exhaust the reader's stack.
constexpr int max_nesting = 100;
thread_local int nesting = 0;

struct Nesting_Level {
    Nesting_Level() { ++nesting; }
    ~Nesting_Level() { --nesting; }
    Nesting_Level(const Nesting_Level&) = delete;
    Nesting_Level& operator=(const Nesting_Level&) = delete;
};

}  // namespace

TVX_TVU::TVX_TVU(TVX_Object* data) { lists_["data"].push_back(data); }

TVX_TVU::TVX_TVU(const TVX_TVU& other)
    : TVX_Object_Class(other), messages_(other.messages_), error_(other.error_), file_name_(other.file_name_)
{
    for (const auto& [name, objects] : other.lists_) {
        TVU_Vector& mine = lists_[name];
        for (const TVX_Object* o : objects)
            mine.push_back(o ? o->clone() : nullptr);
    }
}

TVX_TVU::~TVX_TVU() { clear(); }

TVX_Object* TVX_TVU::data()
{
    const TVU_Vector& d = lists_["data"];
    return d.empty() ? nullptr : d.front();
}

void TVX_TVU::add_message(const ACE_Log_Priority& priority, const char* origin,
                          const std::string& text, const bool& error)
{
    messages_.emplace_back(priority, std::make_pair(std::string(origin ? origin : ""), text));
    if (error)
        error_ = true;
}

void TVX_TVU::delete_objects(const std::string& list)
{
    TVU_Vector& objects = lists_[list];
    for (TVX_Object* o : objects)
        delete o;
    objects.clear();
}

void TVX_TVU::clear()
{
    for (auto& [name, objects] : lists_) {
        for (TVX_Object* o : objects)
            delete o;
        objects.clear();
    }
    lists_.clear();
    messages_.clear();
    error_ = false;
}

std::string TVX_TVU::file_name() const
{
    for (const char* list : {"data", "dump"}) {
        auto it = lists_.find(list);
        if (it != lists_.end() && !it->second.empty() && it->second.front())
            return Convert::strip_extension(it->second.front()->file_name()) + ".tvu";
    }
    return file_name_.empty() ? TVX_Object::file_name() : file_name_;
}

TVX_TVU& TVX_TVU::operator=(TVX_TVU&& other) noexcept
{
    if (this != &other) {
        TVX_Object::operator=(std::move(other));
        // The objects this unit owned go with `other` and die with it.
        lists_.swap(other.lists_);
        messages_.swap(other.messages_);
        std::swap(error_, other.error_);
        file_name_.swap(other.file_name_);
    }
    return *this;
}

void TVX_TVU::set_file_name(const std::string& name)
{
    file_name_ = Convert::strip_extension(name) + ".tvu";
}

bool TVX_TVU::marshal(ACE_OutputCDR& cdr) const
{
    ::marshal(cdr, static_cast<uint32_t>(lists_.size()));
    for (const auto& [name, objects] : lists_) {
        ::marshal(cdr, name);
        // A null entry (a unit built around a null object) carries nothing
        // and has no class to name.
        const auto n = std::count_if(objects.begin(), objects.end(),
                                     [](const TVX_Object* o) { return o != nullptr; });
        ::marshal(cdr, static_cast<uint32_t>(n));
        for (const TVX_Object* o : objects) {
            if (!o)
                continue;
            ::marshal(cdr, o->class_name());
            o->marshal_framed(cdr);
            ::marshal(cdr, o->timestamp());
            ::marshal(cdr, o->name());
            ::marshal(cdr, o->string_list());
        }
    }
    ::marshal(cdr, static_cast<uint32_t>(messages_.size()));
    for (const auto& [priority, text] : messages_) {
        ::marshal(cdr, static_cast<uint32_t>(priority));
        ::marshal(cdr, text.first);
        ::marshal(cdr, text.second);
    }
    return ::marshal(cdr, error_);
}

void TVX_TVU::demarshal(ACE_InputCDR& cdr, const unsigned& version, const bool& skip_tail)
{
    const Nesting_Level level;
    if (nesting > max_nesting)
        throw std::runtime_error("TVX_TVU::demarshal(), units nested deeper than " +
                                 std::to_string(max_nesting));
    clear();
    // Every count is checked against the container limit, and the lists
    // grow only as objects actually arrive.
    const uint32_t n_lists = tvx_cdr::read_count(cdr);
    for (uint32_t l = 0; l < n_lists && cdr.good_bit(); ++l) {
        std::string name;
        ::demarshal(cdr, name, version);
        TVU_Vector& objects = lists_[name];
        const uint32_t n_objects = tvx_cdr::read_count(cdr);
        for (uint32_t k = 0; k < n_objects && cdr.good_bit(); ++k) {
            std::string cls;
            // An exhausted stream names no class: the failure shows at the
            // next count, not as an unknown class.
            if (!::demarshal(cdr, cls, version))
                break;
            std::unique_ptr<TVX_Object> o(tvx_object::factory(cls));
            o->demarshal_framed(cdr, version, skip_tail && version >= TVX_FRAMED_VERSION);
            if (version >= 4) {
                Timestamp ts(0, 0);
                std::string object_name;
                ::demarshal(cdr, ts, version);
                ::demarshal(cdr, object_name, version);
                o->set_timestamp(Timestamp(static_cast<ACE_Time_Value>(ts)));
                o->set_path(object_name);
                if (version >= 8) {
                    std::vector<std::string> strings;
                    ::demarshal(cdr, strings, version);
                    o->set_string_list(std::move(strings));
                }
            }
            // An object cut short by the end of the stream is not kept.
            if (cdr.good_bit())
                objects.push_back(o.release());
        }
    }
    if (version >= 3) {
        const uint32_t n_messages = tvx_cdr::read_count(cdr);
        for (uint32_t m = 0; m < n_messages && cdr.good_bit(); ++m) {
            uint32_t priority = 0;
            TVU_Message message;
            ::demarshal(cdr, priority, version);
            ::demarshal(cdr, message.second.first, version);
            ::demarshal(cdr, message.second.second, version);
            if (!cdr.good_bit())
                break;
            // Only a single ACE priority bit is a priority: anything else
            // would be an enumerator value that does not exist.
            if (priority == 0 || priority > LM_MAX || (priority & (priority - 1)) != 0)
                tvx_cdr::throw_invalid_block();
            message.first = static_cast<ACE_Log_Priority>(priority);
            messages_.push_back(std::move(message));
        }
        ::demarshal(cdr, error_, version);
    }
}

TVX_REGISTER_OBJECT(TVX_TVU)

#ifndef TVX_TVX_OBJECT_H
#define TVX_TVX_OBJECT_H

#include <memory>
#include <string>
#include <type_traits>
#include <vector>

#include "utils/timestamp.h"

class ACE_OutputCDR;
class ACE_InputCDR;
class TVX_Packed_Object;

// The marshalling version every class writes.
constexpr unsigned TVX_MARSHAL_VERSION = 50;
// From this version on every payload is preceded by its byte length.
constexpr unsigned TVX_FRAMED_VERSION = 42;

// Root of every data object and message: a timestamp, a name (often the
// relative path it was read from) and a list of strings that the transport
// uses as a route stack.
class TVX_Object {
public:
    TVX_Object();
    TVX_Object(const TVX_Object& other)
        : timestamp_(other.timestamp_),
          extras_(other.extras_ ? std::make_unique<Extras>(*other.extras_) : nullptr)
    {
    }
    TVX_Object(TVX_Object&&) noexcept = default;
    // Assignment takes the timestamp and the name but keeps this object's
    // own string list: a route stack belongs to the object that travelled.
    // A move carries everything, so containers that shuffle objects keep
    // each list with its object.
    TVX_Object& operator=(const TVX_Object& other);
    TVX_Object& operator=(TVX_Object&&) noexcept = default;
    virtual ~TVX_Object() = default;

    virtual TVX_Object* create() const;
    virtual TVX_Object* clone() const;
    virtual Timestamp timestamp() const { return timestamp_; }
    virtual bool marshal(ACE_OutputCDR& cdr) const = 0;
    virtual void demarshal(ACE_InputCDR& cdr, const unsigned& version, const bool& partial) = 0;
    virtual bool marshal_framed(ACE_OutputCDR& cdr) const;
    // Reads into a fresh object and takes its payload only when the whole
    // read succeeded: a failure half-way leaves this object as it was.
    virtual void demarshal_framed(ACE_InputCDR& cdr, const unsigned& version, const bool& partial);
    virtual std::string class_name() const = 0;
    virtual unsigned version() const = 0;
    virtual std::string type() const { return class_name(); }
    virtual std::string file_name() const;
    virtual void set_file_name(const std::string&) {}
    virtual std::vector<std::string> object_lines() const;
    virtual void object_lines(const std::vector<std::string>& lines);
    virtual void add_to_average(const TVX_Object* other, const bool& flag);

    std::string name() const { return extras_ ? extras_->name : std::string(); }
    void set_path(const std::string& path);
    void set_timestamp(const Timestamp& ts) { timestamp_ = ts; }
    std::vector<std::string> string_list() const
    {
        return extras_ ? extras_->strings : std::vector<std::string>();
    }
    std::vector<std::string>& string_list() { return extras().strings; }
    // Takes the list; an empty one makes no room for it.
    void set_string_list(std::vector<std::string> strings);
    // Fills this object from its packed form: timestamp, name, payload (read
    // with the version that travelled with it) and string list.
    void unpack(const TVX_Packed_Object& packed, const bool& partial);

protected:
    // A copy of this object to read into, or null to read in place: a read
    // keeps what an older or partial payload does not carry.
    virtual TVX_Object* fresh_for_read() const { return nullptr; }
    // Takes everything of `fresh`, the copy that fresh_for_read() made and a
    // read filled.
    virtual void take_payload(TVX_Object&) {}

    Timestamp timestamp_;

private:
    // Most objects (axles, vehicles of a day file) have neither a name nor a
    // route stack; keeping the two apart makes each of them one pointer.
    struct Extras {
        std::string name;
        std::vector<std::string> strings;
    };
    Extras& extras();

    std::unique_ptr<Extras> extras_;
};

// What every concrete class adds to its base: a new default object, a copy,
// the class-name string of `Derived::static_class_name()` and the current
// marshalling version.
template <typename Derived, typename Base = TVX_Object>
class TVX_Object_Class : public Base {
public:
    using Base::Base;

    TVX_Object* create() const override { return new Derived; }
    TVX_Object* clone() const override { return new Derived(static_cast<const Derived&>(*this)); }
    std::string class_name() const override { return Derived::static_class_name(); }
    unsigned version() const override { return TVX_MARSHAL_VERSION; }

protected:
    // Classes that cannot be assigned read in place.
    TVX_Object* fresh_for_read() const override
    {
        if constexpr (std::is_move_assignable_v<Derived>)
            return clone();
        else
            return nullptr;
    }
    void take_payload(TVX_Object& fresh) override
    {
        if constexpr (std::is_move_assignable_v<Derived>)
            static_cast<Derived&>(*this) = std::move(static_cast<Derived&>(fresh));
    }
};

#endif

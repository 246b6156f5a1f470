/*
 * Keeps a process-wide count of live Counted objects: each constructor, the copy constructor
 * included, adds one and the destructor takes one off, so a test can compare live() before and
 * after to see that every object made was deleted.
 */
#ifndef TVX_TESTS_SUPPORT_COUNTED_OBJECT_H
#define TVX_TESTS_SUPPORT_COUNTED_OBJECT_H

// An object that counts its live instances, for tests of who deletes what.

#include <atomic>
#include <string>

#include "tvx/objects/tvx_marshal_demarshal.h"
#include "tvx/objects/tvx_object.h"

class Counted : public TVX_Object {
public:
    explicit Counted(const int32_t& value = 0) : value(value) { ++live(); }
    Counted(const Counted& other) : TVX_Object(other), value(other.value) { ++live(); }
    // Assignment copies only the value and leaves the count alone, since no instance is created.
    Counted& operator=(const Counted&) = default;
    ~Counted() override { --live(); }

    static std::atomic<int>& live()
    {
        static std::atomic<int> count{0};
        return count;
    }

    TVX_Object* create() const override { return new Counted; }
    TVX_Object* clone() const override { return new Counted(*this); }
    std::string class_name() const override { return "counted"; }
    unsigned version() const override { return TVX_MARSHAL_VERSION; }
    bool marshal(ACE_OutputCDR& cdr) const override { return ::marshal(cdr, value); }
    void demarshal(ACE_InputCDR& cdr, const unsigned& v, const bool&) override
    {
        ::demarshal(cdr, value, v);
    }

    int32_t value;
};

#endif

/*
 * Defines two object classes for the object-root tests. Test_Sample marshals one field of each
 * container kind in a fixed order, and its demarshal reads them back in that same order, so a
 * change to one list must be made to the other. Test_Bare gives only a name, a version and an
 * empty payload, and leaves create and clone to the root. Test_Sample's operator== compares every
 * field, so a round trip can be checked in one expression.
 */
#ifndef TVX_TESTS_TEST_OBJECTS_H
#define TVX_TESTS_TEST_OBJECTS_H

// Small object classes that exercise the object root and the CDR conventions.

#include <map>
#include <set>
#include <string>
#include <vector>

#include "tvx/objects/tvx_marshal_demarshal.h"
#include "tvx/objects/tvx_object.h"

// A class whose payload has every container kind; `f` arrived with version 45.
class Test_Sample : public TVX_Object {
public:
    // A static name, so tests can name the class without an instance; class_name() returns the
    // same text.
    static std::string class_name_s() { return "test_sample"; }
    // create() gives a default instance to demarshal into, and clone() copies every field.
    TVX_Object* create() const override { return new Test_Sample; }
    TVX_Object* clone() const override { return new Test_Sample(*this); }
    std::string class_name() const override { return class_name_s(); }
    unsigned version() const override { return TVX_MARSHAL_VERSION; }

    bool marshal(ACE_OutputCDR& cdr) const override
    {
        ::marshal(cdr, a);
        ::marshal(cdr, s);
        ::marshal(cdr, when);
        ::marshal(cdr, samples);
        ::marshal(cdr, channels);
        ::marshal(cdr, tags);
        ::marshal(cdr, lanes);
        ::marshal(cdr, pairs);
        return ::marshal(cdr, f);
    }
    // Reads in marshal's order; a reordered or skipped field shifts every later read.
    void demarshal(ACE_InputCDR& cdr, const unsigned& v, const bool& partial) override
    {
        ::demarshal(cdr, a, v);
        // A partial read stops after `a`; all the other fields keep their defaults.
        if (partial)
            return;
        ::demarshal(cdr, s, v);
        ::demarshal(cdr, when, v);
        ::demarshal(cdr, samples, v);
        ::demarshal(cdr, channels, v);
        ::demarshal(cdr, tags, v);
        ::demarshal(cdr, lanes, v);
        ::demarshal(cdr, pairs, v);
        // Payloads written before version 45 end after `pairs`, so for v below 45 `f` keeps 0 and
        // nothing past the end of the stream is read.
        if (v >= 45)
            ::demarshal(cdr, f, v);
    }

    // Every field takes part, `f` included, so a version-44 read matches only an object whose `f`
    // is 0.
    bool operator==(const Test_Sample& o) const
    {
        return a == o.a && s == o.s && when == o.when && samples == o.samples &&
               channels == o.channels && tags == o.tags && lanes == o.lanes && pairs == o.pairs &&
               f == o.f;
    }

    int32_t a = 0;
    std::string s;
    Timestamp when{0, 0};
    std::vector<float> samples;
    std::map<std::string, std::vector<uint32_t>> channels;
    std::multiset<std::string> tags;
    std::set<uint32_t> lanes;
    std::vector<std::pair<int32_t, std::string>> pairs;
    float f = 0;
};

// A class that leaves its constructors to the root.
class Test_Bare : public TVX_Object {
public:
    std::string class_name() const override { return "test_bare"; }
    unsigned version() const override { return TVX_MARSHAL_VERSION; }
    // No payload: the result is just the stream's state.
    bool marshal(ACE_OutputCDR& cdr) const override { return cdr.good_bit(); }
    void demarshal(ACE_InputCDR&, const unsigned&, const bool&) override {}
};

#endif

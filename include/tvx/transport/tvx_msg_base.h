#ifndef TVX_TVX_MSG_BASE_H
#define TVX_TVX_MSG_BASE_H

// The two roots of the services' messages: a message without payload, and a
// message that carries exactly one value.  A message's class-name string
// selects its class on the receiving side; its payload layout is what the
// peers rely on, so both are fixed.

#include <string>
#include <utility>

#include "tvx/objects/tvx_marshal_demarshal.h"
#include "tvx/objects/tvx_object.h"

// Root of every message: no fields of its own; the string list is the route
// stack of the TCP layer.  Writes and reads nothing.
class TVX_MSG_Base : public TVX_Object {
public:
    TVX_MSG_Base() = default;
    TVX_MSG_Base(const TVX_MSG_Base&) = default;
    TVX_MSG_Base& operator=(const TVX_MSG_Base&) = default;
    ~TVX_MSG_Base() override = default;

    bool marshal(ACE_OutputCDR& cdr) const override;
    void demarshal(ACE_InputCDR& cdr, const unsigned& version, const bool& partial) override;
    unsigned version() const override { return TVX_MARSHAL_VERSION; }
};

// A message carrying one value of type T, written by the CDR conventions of
// its type.  A received value replaces the old one only when it was read
// whole: a payload that ends early throws "Invalid ACE_Message_Block contents"
// and leaves the message as it was.
template <typename T>
class TVX_MSG_Scalar_Base : public TVX_MSG_Base {
public:
    using value_type = T;

    // Numbers start at zero, never undefined: a message sent before its value
    // was set must not put stray memory on the wire.
    TVX_MSG_Scalar_Base() : value_() {}
    explicit TVX_MSG_Scalar_Base(const T& value) : value_() { value_ = value; }
    // The value is assigned rather than copy-constructed so that the copy
    // marshals exactly as the original (a copy-constructed configuration
    // would drop its unread flag).
    TVX_MSG_Scalar_Base(const TVX_MSG_Scalar_Base& other) : TVX_MSG_Base(other), value_()
    {
        value_ = other.value_;
    }
    TVX_MSG_Scalar_Base& operator=(const TVX_MSG_Scalar_Base&) = default;
    ~TVX_MSG_Scalar_Base() override = default;

    bool marshal(ACE_OutputCDR& cdr) const override { return ::marshal(cdr, value_); }
    void demarshal(ACE_InputCDR& cdr, const unsigned& version, const bool&) override
    {
        T received{};
        if (!::demarshal(cdr, received, version))
            tvx_cdr::throw_invalid_block();
        value_ = std::move(received);
    }

    virtual T value() const { return value_; }
    virtual T& value_ref() { return value_; }
    virtual void set_value(const T& value) { value_ = value; }

private:
    T value_;
};

#endif

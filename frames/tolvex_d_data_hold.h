#pragma once
// While a save's threads read the listed vehicles, and while it writes the
// loaded events and looks at what it wrote, nothing may change or free them,
// whatever runs meanwhile: a queued call, a key sent straight to a control,
// the loop of a message box.  The window raises the hold for the save's
// whole length; the vehicle list and the signal view consult it where they
// change and refuse while it is up.

#include <functional>
#include <string>

class TVXD_DataHold {
public:
    // What the window says where a change is refused.
    static constexpr const char* refusal = "A save is running: nothing can be changed until it ends";

    bool up() const { return depth_ > 0; }
    // True while up, once the refusal of what `origin` tried is reported.
    bool refuses(const std::string& origin) const {
        if (!up()) return false;
        if (onRefused) onRefused(origin);
        return true;
    }
    std::function<void(const std::string& origin)> onRefused;

    // Up from construction to destruction; scopes nest.
    class Scope {
    public:
        explicit Scope(TVXD_DataHold& hold) : hold_(hold) { ++hold_.depth_; }
        ~Scope() { --hold_.depth_; }
        Scope(const Scope&) = delete;
        Scope& operator=(const Scope&) = delete;

    private:
        TVXD_DataHold& hold_;
    };

private:
    int depth_ = 0;
};

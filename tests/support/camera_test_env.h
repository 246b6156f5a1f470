#ifndef TVX_TESTS_SUPPORT_CAMERA_TEST_ENV_H
#define TVX_TESTS_SUPPORT_CAMERA_TEST_ENV_H

// The surroundings of the camera tests: the local zone, and what a thread
// logs meanwhile.

#include <cstdlib>
#include <ctime>
#include <sstream>
#include <string>

#include <ace/Log_Msg.h>

// The local zone for one test, restored afterwards.
class Cam_Zone {
public:
    explicit Cam_Zone(const char* zone)
    {
        if (const char* old = std::getenv("TZ"))
            old_ = old, had_ = true;
        ::setenv("TZ", zone, 1);
        ::tzset();
    }
    ~Cam_Zone()
    {
        if (had_)
            ::setenv("TZ", old_.c_str(), 1);
        else
            ::unsetenv("TZ");
        ::tzset();
    }
    Cam_Zone(const Cam_Zone&) = delete;
    Cam_Zone& operator=(const Cam_Zone&) = delete;

private:
    std::string old_;
    bool had_ = false;
};

// What this thread logs meanwhile, in place of standard error.
class Cam_Log {
public:
    Cam_Log() : flags_(ACE_LOG_MSG->flags()), mask_(ACE_LOG_MSG->priority_mask(ACE_Log_Msg::PROCESS))
    {
        ACE_LOG_MSG->msg_ostream(&text_, 0);
        ACE_LOG_MSG->clr_flags(ACE_Log_Msg::STDERR);
        ACE_LOG_MSG->set_flags(ACE_Log_Msg::OSTREAM);
        ACE_LOG_MSG->priority_mask(mask_ | LM_DEBUG | LM_INFO, ACE_Log_Msg::PROCESS);
    }
    ~Cam_Log()
    {
        ACE_LOG_MSG->priority_mask(mask_, ACE_Log_Msg::PROCESS);
        ACE_LOG_MSG->clr_flags(ACE_Log_Msg::OSTREAM);
        ACE_LOG_MSG->set_flags(flags_);
        ACE_LOG_MSG->msg_ostream(nullptr, 0);
    }
    Cam_Log(const Cam_Log&) = delete;
    Cam_Log& operator=(const Cam_Log&) = delete;
    std::string text() const { return text_.str(); }

private:
    unsigned long flags_;
    unsigned long mask_;
    std::ostringstream text_;
};

#endif

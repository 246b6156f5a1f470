#include "workers/tvx_test_core.h"

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <ostream>

#include <sys/mman.h>
#include <unistd.h>

#include <ace/Log_Msg.h>
#include <ace/OS_NS_time.h>
#include <ace/OS_NS_unistd.h>
#include <ace/Time_Value.h>

#include "tvx/store/tvx_conf_keys.h"
#include "tvx/events/tvx_event.h"
#include "workers/tvx_core_factory.h"

namespace {

const std::string process_method = "TVX_Test_Core::process_tvu()";

void pause(const double& seconds)
{
    if (!(seconds > 0))
        return;
    // Far beyond any useful pause, and keeps the conversion to whole
    // seconds defined for absurd values.
    ACE_Time_Value t;
    t.set(std::min(seconds, 2147483647.0));
    ACE_OS::sleep(t);
}

[[noreturn]] void access_violation()
{
    // A page nobody may touch, so that the fault is the processor's own.
    const long page = sysconf(_SC_PAGESIZE);
    void* p = mmap(nullptr, page > 0 ? page : 4096, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p != MAP_FAILED)
        *static_cast<volatile char*>(p) = 1;
    // Without the page, or past a handler that let the write through.
    std::raise(SIGSEGV);
    std::abort();
}

volatile int zero = 0;
volatile int quotient = 0;

// The sanitizer would report the division instead of letting it trap.
__attribute__((no_sanitize("undefined"), noinline)) void divide(const int& a)
{
    quotient = a / zero;
}

[[noreturn]] void division_by_zero()
{
    divide(1);
    // Processors whose integer division does not trap.
    std::raise(SIGFPE);
    std::abort();
}

[[noreturn]] void never_return()
{
    for (;;)
        ACE_OS::sleep(1);
}

[[noreturn]] void die()
{
    // At once: no exit handlers, no destructors under running threads; only
    // the announcement must get out.
    if (std::ostream* log = ACE_LOG_MSG->msg_ostream())
        log->flush();
    std::fflush(nullptr);
    std::_Exit(3);
}

}  // namespace

int TVX_Test_Core::load_conf(const TVX_Conf& conf)
{
    using namespace conf_keys;
    delay_ = conf.getFloat(GLOBAL, DELAY_S, 0.0f);
    access_violation_ = conf.getUnsigned(GLOBAL, ACCESS_VIOLATION_PROBABILITY_PCT, 0u);
    division_by_zero_ = conf.getUnsigned(GLOBAL, DIVISION_BY_ZERO_PROBABILITY_PCT, 0u);
    suicide_ = conf.getUnsigned(GLOBAL, SUICIDE_PROBABILITY_PCT, 0u);
    timeout_ = conf.getUnsigned(GLOBAL, TIMEOUT_PROBABILITY_PCT, 0u);
    black_hole_ = conf.getBool(GLOBAL, BLACK_HOLE, false);
    clear_all_diags_ = conf.getBool(GLOBAL, CLEAR_ALL_DIAGS, false);
    if (conf.getBool(GLOBAL, RANDOMISE, true))
        random_.seed(static_cast<std::minstd_rand::result_type>(ACE_OS::time()));
    return 0;
}

bool TVX_Test_Core::happens(const unsigned& percent)
{
    return percent > 0 && random_() % 100 < percent;
}

void TVX_Test_Core::announce(const char* format)
{
    ACE_DEBUG((LM_INFO, format, origin(process_method), name().c_str()));
}

int TVX_Test_Core::process_tvu()
{
    if (flush_requested())
        return 0;
    for (const TVX_Conf* conf : own_confs())
        load_conf(*conf);

    if (happens(access_violation_)) {
        announce("%s; Module %s will throw an access violation");
        ACE_OS::sleep(1);
        access_violation();
    }
    if (happens(division_by_zero_)) {
        announce("%s; Module %s will divide by zero");
        ACE_OS::sleep(1);
        division_by_zero();
    }
    if (happens(suicide_)) {
        announce("%s; Module %s will die");
        die();
    }
    if (happens(timeout_)) {
        announce("%s; Module %s will timeout");
        never_return();
    }

    if (tvu()->data())
        pause(delay_);
    if (black_hole_)
        tvu()->delete_objects("data");
    if (clear_all_diags_)
        if (TVX_Event* event = data_as<TVX_Event>())
            event->diag_data.clear();
    return 0;
}

TVX_REGISTER_CORE("test", TVX_Test_Core)

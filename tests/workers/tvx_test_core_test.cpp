#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <unistd.h>

#include "os/os_signals.h"
#include "support/core_test.h"
#include "tvx/events/tvx_event.h"
#include "tvx/objects/tvx_tvu.h"
#include "support/event_synth.h"
#include "workers/tvx_test_core.h"

namespace tvx_test_core_test {

namespace {

using core_test::Claimed;
using event_synth::conf_object;

// An event with two named diagnostic blocks.
TVX_Event* event_with_diags()
{
    auto* event = new TVX_Event;
    event->set_path("2012/05/06/2012-05-06-10-11-12-345.event");
    event->diag_data["weigh"] = TVX_ACQ_Data();
    event->diag_data["logical"] = TVX_ACQ_Data();
    return event;
}

// A unit around `data` whose "conf" list holds the test core's settings
// under `file` (nothing when `settings` is empty).
std::unique_ptr<TVX_TVU> unit_with(TVX_Object* data, const std::vector<std::string>& settings,
                                   const std::string& file = "test.conf")
{
    std::unique_ptr<TVX_TVU> unit(data ? new TVX_TVU(data) : new TVX_TVU);
    // Cores reach "conf" by subscript, which creates it; present from the
    // start, it keeps the unit's bytes comparable.
    (*unit)["conf"];
    if (!settings.empty()) {
        std::vector<std::string> lines{"[global]"};
        lines.insert(lines.end(), settings.begin(), settings.end());
        (*unit)["conf"].push_back(conf_object("../conf/" + file, lines));
    }
    return unit;
}

double seconds_of(TVX_Test_Core& core, TVX_TVU* unit)
{
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(core.process_tvu(unit), 0);
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

TEST(TestCore, QuietSettingsLeaveTheUnitAsItWas)
{
    TVX_Test_Core core("test", "tolvex_d");
    const std::vector<std::vector<std::string>> settings = {
        {},  // never configured: all zero and false
        {"delay__s=0", "access_violation_probability__%=0", "division_by_zero_probability__%=0",
         "suicide_probability__%=0", "timeout_probability__%=0", "black_hole=false",
         "clear_all_diags=false", "randomise=true"},
    };
    for (const auto& s : settings) {
        auto unit = unit_with(event_with_diags(), s);
        unit->add_message(LM_NOTICE, "earlier", "kept", false);
        const auto before = core_test::bytes(*unit);
        EXPECT_EQ(core.process_tvu(unit.get()), 0);
        EXPECT_EQ(core_test::bytes(*unit), before);
    }
}

TEST(TestCore, BlackHoleSwallowsTheData)
{
    TVX_Test_Core core("test:2", "tolvex_d");
    auto unit = unit_with(event_with_diags(), {"black_hole=true", "clear_all_diags=true"});
    (*unit)["data"].push_back(new TVX_Event);
    (*unit)["save"].push_back(new TVX_Event);
    EXPECT_EQ(core.process_tvu(unit.get()), 0);
    ASSERT_EQ(unit->lists().count("data"), 1u);
    EXPECT_TRUE(unit->lists().at("data").empty());
    EXPECT_EQ((*unit)["save"].size(), 1u);
    EXPECT_EQ((*unit)["conf"].size(), 1u);
    EXPECT_TRUE(unit->messages().empty());
    EXPECT_FALSE(unit->error());

    // The setting stays for units that bring no configuration.
    auto next = unit_with(new TVX_ACQ_Data, {});
    EXPECT_EQ(core.process_tvu(next.get()), 0);
    EXPECT_TRUE((*next)["data"].empty());
}

TEST(TestCore, ClearAllDiagsActsOnEventsOnly)
{
    TVX_Test_Core core("test", "tolvex_d");
    auto unit = unit_with(event_with_diags(), {"clear_all_diags=true"});
    EXPECT_EQ(core.process_tvu(unit.get()), 0);
    auto* event = dynamic_cast<TVX_Event*>(unit->data());
    ASSERT_NE(event, nullptr);
    EXPECT_TRUE(event->diag_data.empty());
    EXPECT_EQ(event->name(), "2012/05/06/2012-05-06-10-11-12-345.event");

    // An acquired-data block, or an object that only calls itself an event,
    // is not touched.
    for (TVX_Object* data : {static_cast<TVX_Object*>(new TVX_ACQ_Data),
                             static_cast<TVX_Object*>(new Claimed("event"))}) {
        auto other = unit_with(data, {});
        const auto before = core_test::bytes(*other);
        EXPECT_EQ(core.process_tvu(other.get()), 0);
        EXPECT_EQ(core_test::bytes(*other), before);
    }
}

TEST(TestCore, OnlyItsOwnConfigurationIsRead)
{
    TVX_Test_Core core("test:4", "tolvex_d");
    const char* others[] = {"Test.conf", "test:4.conf", "other.conf", "test.conf.old"};
    for (const char* file : others) {
        auto unit = unit_with(event_with_diags(), {"black_hole=true"}, file);
        EXPECT_EQ(core.process_tvu(unit.get()), 0);
        EXPECT_NE(unit->data(), nullptr) << file;
    }
    // A flush message keeps the configuration from being read, and stays.
    auto flush = unit_with(new Claimed("msg_flush_after_replay"), {"black_hole=true"});
    EXPECT_EQ(core.process_tvu(flush.get()), 0);
    ASSERT_NE(flush->data(), nullptr);
    auto after = unit_with(event_with_diags(), {});
    EXPECT_EQ(core.process_tvu(after.get()), 0);
    EXPECT_NE(after->data(), nullptr);

    auto own = unit_with(event_with_diags(), {"black_hole=true"}, "test.conf");
    EXPECT_EQ(core.process_tvu(own.get()), 0);
    EXPECT_EQ(own->data(), nullptr);
}

TEST(TestCore, PausesOnlyForUnitsWithData)
{
    TVX_Test_Core core("test", "tolvex_d");
    auto timed = unit_with(event_with_diags(), {"delay__s=0.2"});
    EXPECT_GE(seconds_of(core, timed.get()), 0.2);

    // A unit without data: the fault draws only, no pause.
    auto empty = unit_with(nullptr, {"delay__s=30"});
    EXPECT_LT(seconds_of(core, empty.get()), 10.0);
    TVX_TVU around_null(nullptr);
    EXPECT_LT(seconds_of(core, &around_null), 10.0);

    // Text that does not convert reads as the default: no pause.  So do
    // negative pauses.
    for (const char* bad : {"delay__s=soon", "delay__s=-5"}) {
        auto unit = unit_with(event_with_diags(), {bad});
        EXPECT_LT(seconds_of(core, unit.get()), 10.0) << bad;
    }
}

// The announcement goes to the process-wide log with the core's origin.
const char* const announced =
    "test:1; tolvex_d; TVX_Test_Core::process_tvu\\(\\); Module test will ";

void run_with(const std::string& setting)
{
    TVX_Test_Core core("test:1", "tolvex_d");
    auto unit = unit_with(event_with_diags(), {setting});
    core.process_tvu(unit.get());
}

TEST(TestCoreDeathTest, SuicideEndsTheProcessWithCode3)
{
    EXPECT_EXIT(run_with("suicide_probability__%=100"), testing::ExitedWithCode(3),
                std::string(announced) + "die");
    // A chance above certainty is certain too.
    EXPECT_EXIT(run_with("suicide_probability__%=250"), testing::ExitedWithCode(3), "will die");
}

uint32_t expected_fault = 0;

// Exits 42 when the processor itself raised the fault (not a sent signal)
// and the system names it with the expected exception code, else 43.
void on_fault(int signo, siginfo_t* info, void*)
{
    const auto e = os_exception_from_signal(signo, info->si_code);
    _exit(info->si_code > 0 && e && e->code() == expected_fault ? 42 : 43);
}

void run_until_fault(const std::string& setting, const uint32_t& code)
{
    expected_fault = code;
    struct sigaction action = {};
    action.sa_sigaction = on_fault;
    action.sa_flags = SA_SIGINFO;
    sigemptyset(&action.sa_mask);
    sigaction(SIGSEGV, &action, nullptr);
    sigaction(SIGFPE, &action, nullptr);
    run_with(setting);
}

TEST(TestCoreDeathTest, AccessViolationAndDivisionByZeroAreRealFaults)
{
    EXPECT_EXIT(run_until_fault("access_violation_probability__%=100", 0xC0000005u),
                testing::ExitedWithCode(42), std::string(announced) + "throw an access violation");
#if defined(__x86_64__) || defined(__i386__)
    EXPECT_EXIT(run_until_fault("division_by_zero_probability__%=100", 0xC0000094u),
                testing::ExitedWithCode(42), std::string(announced) + "divide by zero");
#else
    // Integer division does not trap here; the fault is sent instead.
    EXPECT_EXIT(run_until_fault("division_by_zero_probability__%=100", 0),
                testing::ExitedWithCode(43), std::string(announced) + "divide by zero");
#endif
}

TEST(TestCoreDeathTest, TimeoutNeverReturns)
{
    // Only the alarm ends it.
    EXPECT_EXIT(
        {
            alarm(2);
            run_with("timeout_probability__%=100");
            std::_Exit(0);
        },
        testing::KilledBySignal(SIGALRM), std::string(announced) + "timeout");
}

}  // namespace

}  // namespace tvx_test_core_test

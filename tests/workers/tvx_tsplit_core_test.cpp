// The trigger-splitting core "tsplit": configuration of its five modes, the
// dispatch of units, the text dump of events and the small helpers.

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "support/core_test.h"
#include "support/event_synth.h"
#include "support/log_capture.h"
#include "tvx/events/tvx_event.h"
#include "tvx/transport/tvx_msg_engine.h"
#include "tvx/objects/tvx_text_objects.h"
#include "workers/tvx_tsplit_core.h"
#include "workers/tvx_tsplit_manual_mode_udp_interface.h"

namespace tvx_tsplit_core_test {

namespace {

// Cores in manual mode start their listener: on loopback at a port the
// system picks, its records captured, and ended with the test.
struct Tsp_Loopback_Listener {
    // Forwards log records into the capture and binds the UDP interface to loopback with port 0,
    // so the system picks a free port.
    Tsp_Loopback_Listener()
    {
        set_log_forwarder(start_capture);
        TVX_TSplit_Manual_Mode_UDP_Interface::set_local_address(
            ACE_INET_Addr(static_cast<u_short>(0), "127.0.0.1"));
    }
    // The destructor undoes both, so a test holding one as a local cleans up on every exit path.
    ~Tsp_Loopback_Listener()
    {
        TVX_TSplit_Manual_Mode_UDP_Interface::reset_local_address();
        end_capture();
    }
};

using Lines = std::vector<std::string>;
using event_synth::conf_object;
using Branch = TVX_TSplit_Core::Branch;

// The least that loads trigger mode: a [global] section with a 1-s idle time.
const Lines tsp_trigger_mode = {"[global]", "min_idle_time__s=1"};

// Only the message texts, without priority or source.
std::vector<std::string> tsp_texts(const TVX_TVU& unit)
{
    std::vector<std::string> out;
    for (const auto& m : unit.messages())
        out.push_back(m.second.second);
    return out;
}

// Runs one unit through the core: its data object (or none) and one
// configuration file of `lines` under `file`.
std::unique_ptr<TVX_TVU> tsp_run(TVX_TSplit_Core& core, TVX_Object* data, const Lines& lines,
                                 const std::string& file = "conf/tsplit.conf")
{
    std::vector<TVX_Object*> confs;
    // With no lines the unit carries no configuration, so the core works with what it loaded
    // before.
    if (!lines.empty())
        confs.push_back(conf_object(file, lines));
    auto unit = event_synth::make_unit(data, confs);
    // The return is 0 even when the unit gets an error message.
    EXPECT_EQ(core.process_tvu(unit.get()), 0);
    return unit;
}

// Same constructor arguments as bk_block uses: 512 Hz, two analogue channels, 512 samples, block
// number 0.
TVX_ACQ_Data* tsp_block() { return new TVX_ACQ_Data(512, 2, 0, 512, 0); }

}  // namespace

TEST(TsplitCore, ConfigurationTable)
{
    // Needed because the manual_mode row starts the core's listener.
    const Tsp_Loopback_Listener loopback;
    using Check = std::function<void(const TVX_TSplit_Core&)>;
    struct Row {
        Lines lines;
        std::string text;  // empty: loads
        Check check;
    };
    // min_idle_time__s must parse and be positive. Missing, "abc" and "nan" give "Missing or
    // invalid", while 0 and -0.50 parse and give "Invalid value", which echoes the text as
    // written. Modes exclude each other, and each selected mode requires the length in its own
    // section.
    const std::vector<Row> rows = {
        {{"[global]"}, "Missing or invalid value 'global:min_idle_time__s' in conf", nullptr},
        {{"[global]", "min_idle_time__s=abc"}, "Missing or invalid value 'global:min_idle_time__s' in conf",
         nullptr},
        {{"[global]", "min_idle_time__s=0"}, "Invalid value 'global:min_idle_time__s=0' in conf", nullptr},
        {{"[global]", "min_idle_time__s=-0.50"}, "Invalid value 'global:min_idle_time__s=-0.50' in conf",
         nullptr},
        {{"[global]", "min_idle_time__s=nan"}, "Missing or invalid value 'global:min_idle_time__s' in conf",
         nullptr},
        // No sample count holds these at any rate.
        {{"[global]", "min_idle_time__s=4294967296"},
         "Invalid value 'global:min_idle_time__s=4294967296' in conf", nullptr},
        {{"[global]", "min_idle_time__s=1e99"}, "Invalid value 'global:min_idle_time__s=1e99' in conf", nullptr},
        {{"[global]", "min_idle_time__s=0.75"},
         "",
         [](const TVX_TSplit_Core& c) {
             // Defaults after a plain trigger-mode load: a 120-s maximum and every flag off.
             EXPECT_FLOAT_EQ(c.idle_time(), 0.75f);
             EXPECT_EQ(c.max_event_seconds(), 120u);
             EXPECT_FALSE(c.complement() || c.diags_off() || c.txt_files());
         }},
        {{"[global]", "min_idle_time__s=1", "max_event_length__s=abc", "complement_trigger=yes",
          "no_diags=true", "save_txt_files=true"},
         "",
         [](const TVX_TSplit_Core& c) {
             // An unparseable maximum keeps 120, and "yes" is not read as true.
             EXPECT_EQ(c.max_event_seconds(), 120u);
             EXPECT_FALSE(c.complement());
             EXPECT_TRUE(c.diags_off());
             EXPECT_TRUE(c.txt_files());
         }},
        {{"[global]", "min_idle_time__s=1", "max_event_length__s=300", "complement_trigger=true"},
         "",
         [](const TVX_TSplit_Core& c) {
             EXPECT_EQ(c.max_event_seconds(), 300u);
             EXPECT_TRUE(c.complement());
         }},
        {{"[global]", "psdp_mode=true", "block_mode=true"}, "Incompatible modes in conf", nullptr},
        {{"[global]", "chop_mode=true", "manual_mode=true"}, "Incompatible modes in conf", nullptr},
        // Not a boolean: no mode, so trigger mode wants its idle time.
        {{"[global]", "psdp_mode=maybe"}, "Missing or invalid value 'global:min_idle_time__s' in conf",
         nullptr},
        {{"[global]", "psdp_mode=true"}, "Missing or invalid value 'psdp:block_length__s' in conf", nullptr},
        {{"[global]", "psdp_mode=true", "[psdp]", "block_length__s=4"},
         "",
         [](const TVX_TSplit_Core& c) {
             // Without min_length__% the fraction is 1.0; a non-number such as "half" also leaves
             // 1.0.
             EXPECT_FLOAT_EQ(c.psdp_min_fraction(), 1.0f);
             EXPECT_EQ(c.branch_for("acqdata"), Branch::psdp);
         }},
        {{"[global]", "psdp_mode=true", "[psdp]", "block_length__s=4", "min_length__%=50"},
         "",
         [](const TVX_TSplit_Core& c) { EXPECT_FLOAT_EQ(c.psdp_min_fraction(), 0.5f); }},
        {{"[global]", "psdp_mode=true", "[psdp]", "block_length__s=4", "min_length__%=half"},
         "",
         [](const TVX_TSplit_Core& c) { EXPECT_FLOAT_EQ(c.psdp_min_fraction(), 1.0f); }},
        {{"[global]", "block_mode=true"}, "Missing or invalid value 'block:block_length__s' in conf", nullptr},
        {{"[global]", "block_mode=true", "[block]", "block_length__s=6", "prepend__s=1"},
         "Value 'block:block_length__s' not a power of 2",
         nullptr},
        {{"[global]", "block_mode=true", "[block]", "block_length__s=0", "unconditional=true"},
         "Value 'block:block_length__s' not a power of 2",
         nullptr},
        {{"[global]", "block_mode=true", "[block]", "block_length__s=8", "prepend__s=8"},
         "'block:prepend__s' must be smaller than 'block:block_length__s' in conf",
         nullptr},
        {{"[global]", "block_mode=true", "[block]", "block_length__s=8"},
         "Missing or invalid value 'block:prepend__s' in conf",
         nullptr},
        {{"[global]", "block_mode=true", "[block]", "block_length__s=8", "unconditional=true"},
         "",
         [](const TVX_TSplit_Core& c) {
             // unconditional=true makes prepend__s optional, and it then reads as 0.
             EXPECT_EQ(c.block_seconds(), 8u);
             EXPECT_EQ(c.prepend_seconds(), 0u);
             EXPECT_EQ(c.branch_for("acqdata"), Branch::block);
         }},
        {{"[global]", "block_mode=true", "[block]", "block_length__s=1", "prepend__s=0"},
         "",
         [](const TVX_TSplit_Core& c) { EXPECT_EQ(c.block_seconds(), 1u); }},
        {{"[global]", "chop_mode=true"}, "Missing or invalid value 'chop:block_length__s' in conf", nullptr},
        {{"[global]", "chop_mode=true", "[chop]", "block_length__s=-1"},
         "Value 'chop:block_length__s' not positive",
         nullptr},
        {{"[global]", "chop_mode=true", "[chop]", "block_length__s=0"},
         "Value 'chop:block_length__s' not positive",
         nullptr},
        {{"[global]", "chop_mode=true", "[chop]", "block_length__s=2.5"},
         "",
         [](const TVX_TSplit_Core& c) {
             // The chop length may be fractional. In chop mode, blocks still go to the trigger
             // branch and events go to the chop branch.
             EXPECT_FLOAT_EQ(c.chop_seconds(), 2.5f);
             EXPECT_EQ(c.branch_for("event"), Branch::chop);
             EXPECT_EQ(c.branch_for("acqdata"), Branch::trigger);
         }},
        {{"[global]", "manual_mode=true"},
         "",
         [](const TVX_TSplit_Core& c) { EXPECT_EQ(c.branch_for("acqdata"), Branch::manual); }},
        // The trigger sections fail every mode.
        {{"[global]", "min_idle_time__s=1", "[trigger_above__V]", "chx=0.5"},
         "Invalid key or value 'trigger_above__V:chx=0.5 in conf",
         nullptr},
        {{"[global]", "chop_mode=true", "[chop]", "block_length__s=1", "[conditions]", "condition1=a"},
         "Invalid key or value 'conditions:condition1=a in conf",
         nullptr},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.lines.back() + " -> " + row.text);
        // A fresh core for each row, fed one unit with the configuration and no data.
        TVX_TSplit_Core core("tsplit", "tolvex_d");
        auto unit = tsp_run(core, nullptr, row.lines);
        // Loading succeeds exactly when the row expects no text.
        EXPECT_EQ(core.configured(), row.text.empty());
        if (row.text.empty()) {
            EXPECT_TRUE(unit->messages().empty());
            EXPECT_FALSE(unit->error());
            if (row.check)
                row.check(core);
            continue;
        }
        ASSERT_EQ(tsp_texts(*unit), Lines{row.text});
        // A failed load gives one error message, attributed to load_conf().
        EXPECT_EQ(unit->messages()[0].first, LM_ERROR);
        EXPECT_EQ(unit->messages()[0].second.first, "tsplit; tolvex_d; TVX_TSplit_Core::load_conf()");
        EXPECT_TRUE(unit->error());
        // Every later unit with data is answered so.
        auto next = tsp_run(core, tsp_block(), {});
        EXPECT_EQ(tsp_texts(*next), Lines{"Conf not loaded"});
        EXPECT_EQ(next->messages()[0].first, LM_ERROR);
        EXPECT_EQ(next->messages()[0].second.first, "tsplit; tolvex_d; TVX_TSplit_Core::process_tvu()");
        EXPECT_TRUE(next->error());
    }
}

TEST(TsplitCore, BadReloadUnconfiguresAndFlushLoadsNothing)
{
    TVX_TSplit_Core core("tsplit", "tolvex_d");
    // A unit without data but with a good file: configured, silent.
    auto first = tsp_run(core, nullptr, tsp_trigger_mode);
    EXPECT_TRUE(core.configured());
    EXPECT_TRUE(first->messages().empty());

    // A flush message carrying a bad file: nothing loaded, nothing said.
    auto flush = tsp_run(core, new TVX_MSG_Flush_After_Replay, {"[global]", "min_idle_time__s=0"});
    EXPECT_TRUE(flush->messages().empty());
    EXPECT_FALSE(flush->error());
    EXPECT_TRUE(core.configured());
    // The idle time from the first, good file is kept.
    EXPECT_FLOAT_EQ(core.idle_time(), 1.0f);

    // A second, bad configuration leaves the core unconfigured.
    auto bad = tsp_run(core, tsp_block(), {"[global]", "min_idle_time__s=1", "[trigger_below__V]", "ch1=x"});
    EXPECT_EQ(tsp_texts(*bad), (Lines{"Invalid key or value 'trigger_below__V:ch1=x in conf", "Conf not loaded"}));
    EXPECT_FALSE(core.configured());

    // Several files in one unit: the last decides.
    std::vector<TVX_Object*> confs = {conf_object("a/tsplit.conf", tsp_trigger_mode),
                                      conf_object("b/tsplit.conf", {"[global]"})};
    auto unit = event_synth::make_unit(nullptr, confs);
    // The good file is read first, then the bad one leaves the core unconfigured.
    core.process_tvu(unit.get());
    EXPECT_FALSE(core.configured());
    std::vector<TVX_Object*> again = {conf_object("b/tsplit.conf", {"[global]"}),
                                      conf_object("a/tsplit.conf", tsp_trigger_mode)};
    auto unit2 = event_synth::make_unit(nullptr, again);
    // In reversed order the good file comes last, so the core ends configured.
    core.process_tvu(unit2.get());
    EXPECT_TRUE(core.configured());
}

TEST(TsplitCore, InstanceReadsItsOwnFileOnly)
{
    // For instance "tsplit:2" the file set is just "tsplit.conf". A file named tsplit2.conf is
    // therefore ignored, and conf/tsplit.conf configures the core.
    EXPECT_EQ(TVX_TSplit_Core::conf_files("tsplit:2"), (std::set<std::string>{"tsplit.conf"}));
    EXPECT_EQ(TVX_TSplit_Core::type_name, "tsplit");
    TVX_TSplit_Core core("tsplit:2", "tolvex_d");
    auto other = tsp_run(core, nullptr, tsp_trigger_mode, "conf/tsplit2.conf");
    EXPECT_FALSE(core.configured());
    // An object of another class under the right name is no configuration.
    auto unit = event_synth::make_unit(nullptr, {new core_test::Claimed("txt", "tsplit.conf")});
    core.process_tvu(unit.get());
    EXPECT_FALSE(core.configured());
    auto own = tsp_run(core, nullptr, tsp_trigger_mode, "conf/tsplit.conf");
    EXPECT_TRUE(core.configured());
}

TEST(TsplitCore, ReloadKeepsFieldsOfModesNotSelected)
{
    TVX_TSplit_Core core("tsplit", "tolvex_d");
    EXPECT_FLOAT_EQ(core.idle_time(), 0.0f);  // defined before any trigger-mode load
    tsp_run(core, nullptr, {"[global]", "block_mode=true", "[block]", "block_length__s=8", "prepend__s=2"});
    // A trigger-mode load that carries a [chop] section; the block values from the first load
    // survive it.
    tsp_run(core, nullptr, {"[global]", "min_idle_time__s=2.5", "[chop]", "block_length__s=9"});
    EXPECT_EQ(core.block_seconds(), 8u);
    EXPECT_EQ(core.prepend_seconds(), 2u);
    EXPECT_FLOAT_EQ(core.chop_seconds(), 0.0f);  // chop's section is not read without chop mode
    tsp_run(core, nullptr, {"[global]", "chop_mode=true", "[chop]", "block_length__s=3"});
    // The chop-mode load keeps the idle time from the trigger-mode load, while the branches follow
    // the mode now selected.
    EXPECT_FLOAT_EQ(core.idle_time(), 2.5f);
    EXPECT_EQ(core.block_seconds(), 8u);
    EXPECT_EQ(core.branch_for("acqdata"), Branch::trigger);
    EXPECT_EQ(core.branch_for("event"), Branch::chop);
}

TEST(TsplitCore, DispatchByClass)
{
    const Tsp_Loopback_Listener loopback;
    struct Row {
        Lines lines;
        Branch acqdata;
        Branch event;
    };
    const std::vector<Row> rows = {
        {tsp_trigger_mode, Branch::trigger, Branch::resplit},
        {{"[global]", "psdp_mode=true", "[psdp]", "block_length__s=1"}, Branch::psdp, Branch::resplit},
        {{"[global]", "block_mode=true", "[block]", "block_length__s=2", "unconditional=true"}, Branch::block,
         Branch::resplit},
        {{"[global]", "manual_mode=true"}, Branch::manual, Branch::resplit},
        {{"[global]", "chop_mode=true", "[chop]", "block_length__s=1"}, Branch::trigger, Branch::chop},
    };
    for (const Row& row : rows) {
        // Element 1 is the line that names the mode, or the idle time for trigger mode.
        SCOPED_TRACE(row.lines.at(1));
        TVX_TSplit_Core core("tsplit", "tolvex_d");
        tsp_run(core, nullptr, row.lines);
        ASSERT_TRUE(core.configured());
        EXPECT_EQ(core.branch_for("acqdata"), row.acqdata);
        EXPECT_EQ(core.branch_for("event"), row.event);
        EXPECT_EQ(core.branch_for("vehicle"), Branch::none);
        // A unit of another class passes untouched.
        auto unit = tsp_run(core, new core_test::Claimed("vehicle"), {});
        EXPECT_TRUE(unit->messages().empty());
        EXPECT_EQ((*unit)["data"].size(), 1u);
    }
}

TEST(TsplitCore, SaveTxtWritesOffsetCorrectedSamples)
{
    // By bk_block's argument order: rate 2, two analogue channels, 3 samples, block number 7.
    TVX_ACQ_Data data(2, 2, 1, 3, 7);
    data.analogue_channel(0).v({1.5f, 2.0f, 1.0f});
    data.analogue_channel(0).set_offset(0, 1.0f);
    data.analogue_channel(0).set_offset(2, 5.0f);  // only the offset at sample 0 counts
    data.analogue_channel(1).v({0.25f, -0.5f, 3.0f});
    const TVX_Event event(data);

    TVX_TSplit_Core core("tsplit", "tolvex_d");
    // The test expects save_txt to add its objects to this unit, the one the core last processed,
    // named after the unit's data object with the txt extension.
    auto unit = tsp_run(core, new core_test::Claimed("event", "2026-01-02-03-04-05-006.event"), {});
    core.save_txt(event);
    core.save_txt(event);
    const TVU_Vector& saved = (*unit)["save"];
    // Two calls give two objects; saved[1] comes from the second call.
    ASSERT_EQ(saved.size(), 2u);
    const auto* txt = dynamic_cast<const TVX_TXT*>(saved[1]);
    ASSERT_NE(txt, nullptr);
    EXPECT_EQ(txt->class_name(), "txt");
    EXPECT_EQ(txt->file_name(), "2026-01-02-03-04-05-006.txt");
    // Each line holds the time (sample index over rate 2), then each channel less its offset at
    // sample 0. Channel 0 gives 1.5-1=0.5, 2-1=1 and 1-1=0. Channel 1 has no offset and prints as
    // stored.
    EXPECT_EQ(txt->object_lines(), (Lines{"0\t0.5\t0.25", "0.5\t1\t-0.5", "1\t0\t3"}));
}

TEST(TsplitCore, JoinSetAndShifted)
{
    // join_set adds the offset to each element and joins them in ascending order. {0, 2} with
    // offset 1 gives "1, 3", {9, 4} gives "4-9", and an empty set gives "".
    EXPECT_EQ(TVX_TSplit_Core::join_set({0u, 2u}, ", ", 1), "1, 3");
    EXPECT_EQ(TVX_TSplit_Core::join_set({}, ", ", 1), "");
    EXPECT_EQ(TVX_TSplit_Core::join_set({9u, 4u}, "-", 0), "4-9");
    Intervals<float> set;
    set.insert(Intrvl<float>(1.0f, 2.0f));
    set.insert(Intrvl<float>(4.0f, 6.0f));
    // shifted subtracts 1.5 from both ends of every interval, into a new set: [1, 2] becomes
    // [-0.5, 0.5] and [4, 6] becomes [2.5, 4.5].
    const Intervals<float> moved = TVX_TSplit_Core::shifted(set, 1.5f);
    ASSERT_EQ(moved.size(), 2u);
    EXPECT_FLOAT_EQ(moved[0].l(), -0.5f);
    EXPECT_FLOAT_EQ(moved[0].r(), 0.5f);
    EXPECT_FLOAT_EQ(moved[1].l(), 2.5f);
    EXPECT_FLOAT_EQ(moved[1].r(), 4.5f);
    EXPECT_FLOAT_EQ(set[0].l(), 1.0f);  // the source is left alone
}

}  // namespace tvx_tsplit_core_test

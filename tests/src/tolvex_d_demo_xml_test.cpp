// The demo site opened with its XML data, driven through the real window: a
// vehicle without an event, as the day files write it, is one everywhere
// (the plain note, nothing logged, no beep, no line in an event list), and
// the exports write every vehicle's event as the day files do.
#include "tests/src/demo_session.h"

#include "frames/tolvex_d_vehicle_list.h"
#include "frames/tolvex_f_framexygraph.h"
#include "src/tolvex_d_options.h"
#include "support/ui/ui_harness.h"
#include "tvx/events/tvx_event.h"
#include "tvx/events/tvx_ntvd.h"
#include "tvx/store/tvx_fs.h"
#include "utils/parseline.h"
#include "utils/timestamp_transform.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace tolvex_d_demo_xml_test {

namespace {

using tolvex_d_test::DemoSuite;
using tolvex_d_test::key_of;
using tolvex_d_test::ProgramTree;

// What the measuring system's day files hold as the event time of a vehicle
// without an event: the time 0 deciphers to, whose microseconds exceed a
// second.
const std::string kNoEventText = "2030-05-14-10-43-09-646213";

// A vehicle line's key in a file: its time text and lane text.
using LineKey = std::pair<std::string, std::string>;

std::vector<std::string> file_lines(const std::string& path) {
    std::vector<std::string> lines;
    std::istringstream in(ProgramTree::read(path));
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// The text of the first element `tag` of an XML vehicle line.
std::string element(const std::string& line, const std::string& tag) {
    const std::string open = "<" + tag + ">", close = "</" + tag + ">";
    const std::size_t at = line.find(open);
    if (at == std::string::npos) return "";
    const std::size_t from = at + open.size();
    return line.substr(from, line.find(close, from) - from);
}

// Every vehicle's "ets" text of the XML files given, by its key.
std::map<LineKey, std::string> xml_event_texts(const std::vector<std::string>& paths) {
    std::map<LineKey, std::string> out;
    for (const std::string& path : paths)
        for (const std::string& line : file_lines(path))
            if (line.find("<vehicle>") != std::string::npos)
                out[{element(line, "ts"), element(line, "lane")}] = element(line, "ets");
    return out;
}

// Every vehicle's event offset field of the NTVD files given, by its key.
std::map<LineKey, std::string> ntvd_offsets(const std::vector<std::string>& paths) {
    std::map<LineKey, std::string> out;
    for (const std::string& path : paths)
        for (const std::string& line : file_lines(path)) {
            const ParseLine f(line, "\t", 0u, false, false, false);
            if (f.size() > 5) out[{f[0u], f[5u]}] = f[1u];
        }
    return out;
}

LineKey line_key(const TVX_Vehicle& v) { return {v.ts.to_string("-", true), std::to_string(v.lane + 1)}; }

class DemoXml : public DemoSuite {
protected:
    void SetUp() override {
        DemoSuite::SetUp();
        if (HasFatalFailure()) return;
        tolvex_d_test::StageChoice choice;
        choice.xml = true;
        choice.readInput = true;
        session_->open(choice);
        ASSERT_NE(list().vehicleCount(), 0u);
        dayEts = xml_event_texts(dayFiles("xml"));
        ASSERT_EQ(dayEts.size(), list().vehicleCount());
    }

    std::vector<std::string> dayFiles(const std::string& extension) const {
        std::vector<std::string> out;
        for (const auto& entry : std::filesystem::directory_iterator(session_->site("live/cf")))
            if (entry.path().extension() == "." + extension) out.push_back(entry.path().string());
        std::sort(out.begin(), out.end());
        return out;
    }
    // Which listed vehicles the day files write without an event.
    bool writtenWithoutEvent(const TVX_Vehicle& v) const { return dayEts.at(line_key(v)) == kNoEventText; }
    int logMark() const { return form().TabImageIndex(form().PageControl1->indexOf(form().tsLog)); }
    // A Save item answered with `name`; the file it wrote, or none.
    std::vector<std::string> saved(ui::TMenuItem* item, const std::string& name, const std::string& relative) {
        session_->recording->inputs = {name};
        item->Click();
        const std::string path = session_->site(relative);
        EXPECT_TRUE(std::filesystem::exists(path)) << path;
        return std::filesystem::exists(path) ? file_lines(path) : std::vector<std::string>{};
    }
    ui::TMenuItem* tagged(int tag) const {
        for (auto* action : form().findChildren<QAction*>())
            if (auto* item = dynamic_cast<ui::TMenuItem*>(action); item && item->Tag == tag) return item;
        return nullptr;
    }
    TfrmMain& form() const { return *session_->form; }

    std::map<LineKey, std::string> dayEts;
};

// The first morning vehicles have no event: each shows the plain note, with
// nothing logged, no Log tab mark and no beep even with warning beeps on; a
// vehicle with an event still shows its own.
TEST_F(DemoXml, VehiclesWithoutAnEventShowThePlainNoteAndOnesWithAnEventTheirOwn) {
    std::vector<const TVX_Vehicle*> without;
    const TVX_Vehicle* with = nullptr;
    for (const TVX_Vehicle* v : list().shown) {
        if (writtenWithoutEvent(*v)) {
            if (without.size() < 6) without.push_back(v);
        } else if (!with) {
            with = v;
        }
    }
    ASSERT_EQ(without.size(), 6u);
    ASSERT_NE(with, nullptr);
    form().frmOptions->chkWarningBeeps->SetChecked(true);
    form().PageControl1->SetActivePageIndex(form().PageControl1->indexOf(form().tsMain));
    const int mark = logMark();
    const int beeps = session_->recording->beeps;
    const std::size_t records = form().logView->records.size();

    for (const TVX_Vehicle* v : without) {
        EXPECT_FALSE(has_event_time(v->event_timestamp()));
        clickRow(key_of(*v));
        EXPECT_EQ(view().lblVeh->Caption(), "No event for this vehicle") << line_key(*v).first;
    }
    EXPECT_EQ(form().logView->records.size(), records);
    EXPECT_TRUE(session_->errors_logged().empty());
    EXPECT_EQ(session_->recording->beeps, beeps);
    EXPECT_EQ(logMark(), mark);
    EXPECT_NE(mark, 0);

    clickRow(key_of(*with));
    ASSERT_NE(view().current_event(), nullptr);
    EXPECT_EQ(view().current_event()->timestamp().msec_key(),
              vehicle_text_time(dayEts.at(line_key(*with))).msec_key());
    EXPECT_TRUE(session_->errors_logged().empty());
}

// Save|List names only events the stage holds, one line for each event the
// day files name; Save|NTVD writes every vehicle's event offset as the NTVD
// day files do, so that those without an event read back without one; and
// Save|XML writes every "ets" as the XML day files do.
TEST_F(DemoXml, ListsAndExportsWriteEveryVehiclesEventAsTheDayFilesDo) {
    std::set<std::string> events;
    for (const auto& [key, ets] : dayEts)
        if (ets != kNoEventText) events.insert("/live/cf/" + ets + ".event");
    ASSERT_FALSE(events.empty());
    ASSERT_LT(events.size(), dayEts.size());

    const std::vector<std::string> listed =
        saved(form().MenuItem("mnuSaveListofAllEvents"), "xml_all", "usr/lists/rp01/xml_all.list");
    EXPECT_EQ(listed, std::vector<std::string>(events.begin(), events.end()));
    const TVX_FS store(false);
    for (const std::string& line : listed) EXPECT_TRUE(store.packed_object_exists(line)) << line;

    ASSERT_NE(tagged(201), nullptr);
    const std::vector<std::string> ntvd = saved(tagged(201), "xml_as_ntvd", "rp01/cf/xml_as_ntvd.ntvd");
    const std::map<LineKey, std::string> dayOffsets = ntvd_offsets(dayFiles("ntvd"));
    ASSERT_EQ(dayOffsets.size(), dayEts.size());
    ASSERT_EQ(ntvd.size(), dayEts.size());
    std::vector<TVX_Vehicle> readBack;
    TVX_NTVD::parse_lines(ntvd, readBack);
    ASSERT_EQ(readBack.size(), ntvd.size());
    std::size_t none = 0;
    for (std::size_t i = 0; i < ntvd.size(); ++i) {
        const ParseLine f(ntvd[i], "\t", 0u, false, false, false);
        const LineKey key{f[0u], f[5u]};
        EXPECT_EQ(f[1u], dayOffsets.at(key)) << key.first;
        const bool without = dayEts.at(key) == kNoEventText;
        EXPECT_EQ(has_event_time(readBack[i].event_timestamp()), !without) << key.first;
        none += without;
    }
    EXPECT_GT(none, 0u);

    ASSERT_NE(tagged(101), nullptr);
    std::size_t vehicles = 0;
    for (const std::string& line : saved(tagged(101), "xml_copy", "rp01/cf/xml_copy.xml")) {
        if (line.find("<vehicle>") == std::string::npos) continue;
        ++vehicles;
        const LineKey key{element(line, "ts"), element(line, "lane")};
        EXPECT_EQ(element(line, "ets"), dayEts.at(key)) << key.first;
    }
    EXPECT_EQ(vehicles, dayEts.size());
    EXPECT_TRUE(session_->recording->messages.empty());
}

}  // namespace

}  // namespace tolvex_d_demo_xml_test

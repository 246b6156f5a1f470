#pragma once
// The demo generator's site, written once per fixture, and the main window
// on it as the program makes it, with the dialogues Site|Open shows; what
// the UI tests on it read and do as the engineer would.

#include "src/tolvex_d_main.h"
#include "src/tolvex_d_loader.h"
#include "src/tolvex_d_options.h"
#include "src/tolvex_d_select_ntvd.h"
#include "src/tolvex_d_stage.h"

#include "frames/tolvex_d_vehicle_list.h"
#include "frames/tolvex_f_framexygraph.h"
#include "frames/tolvex_f_log_view.h"
#include "support/ui/ui_harness.h"
#include "tests/src/modal_answers.h"
#include "tests/src/program_tree.h"
#include "tests/src/site_dialogues.h"
#include "tests/src/stage_choice.h"
#include "tvx/store/tvx_conf_store.h"
#include "tvx/events/tvx_event.h"
#include "tvx/store/tvx_fs.h"
#include "tvx/events/tvx_ntvd.h"
#include "tvx/objects/tvx_packed_object.h"
#include "utils/convert.h"
#include "utils/timestamp_transform.h"

#include <gtest/gtest.h>

#include <QHeaderView>
#include <QTest>
#include <QTimer>

#include <array>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace tolvex_d_test {

// A vehicle as the list and the files know it, by its key.
struct VehicleKey : TVX_Vehicle_Key {
    bool is(const TVX_Vehicle& v) const { return v.key() == *this; }
};

inline VehicleKey key_of(const TVX_Vehicle& v) { return {v.key()}; }

// How often the vehicle stands among `vehicles` (a list's or a file's), and
// the first of them.
inline std::size_t count_of(const std::vector<TVX_Vehicle>& vehicles, const VehicleKey& key) {
    std::size_t n = 0;
    for (const TVX_Vehicle& v : vehicles) n += key.is(v);
    return n;
}

inline const TVX_Vehicle* find_in(const std::vector<TVX_Vehicle>& vehicles, const VehicleKey& key) {
    for (const TVX_Vehicle& v : vehicles)
        if (key.is(v)) return &v;
    return nullptr;
}

// Copies of a list's vehicles, in key order.
inline std::vector<TVX_Vehicle> listed_copies(const TTVXD_VehicleList& list) {
    std::vector<TVX_Vehicle> copies;
    for (const TVX_Vehicle* v : list.allVehicles()) copies.push_back(*v);
    return copies;
}

// The demo site, and the main window on it as the program makes it, with the
// dialogues Site|Open shows.
struct DemoSession {
    // `eventUsec`: how far into its millisecond each event's first sample lies.
    explicit DemoSession(unsigned eventUsec = 0) {
        const std::string offset = eventUsec == 0 ? "" : " " + std::to_string(eventUsec);
        const std::string command = std::string(TVX_DEMO_SITE_TOOL) + " '" + tree.sites() + "' '" + tree.root +
                                    "/img' 3 0.05" + offset + " >/dev/null 2>&1";
        written = std::system(command.c_str()) == 0;
    }
    ~DemoSession() {
        close();
        set_loader_tasks(0);
        conf_store::clear();
        TVX_FS::set_site("");
    }
    DemoSession(const DemoSession&) = delete;
    DemoSession& operator=(const DemoSession&) = delete;

    // A new window, as after a restart, with Site|Open, live -> rp01, NTVD
    // unless `choice` says otherwise.
    TfrmMain& open(const StageChoice& choice = {}) {
        close();
        form = std::make_unique<TfrmMain>(nullptr, std::vector<std::string>{tree.sites()});
        tolvex_d_test::make_site_dialogues(*form, stage, select);
        answers = std::make_unique<ModalAnswers>(std::vector<ui::TForm*>{stage.get(), select.get()});
        answers->then(stage.get(), [this, choice] { tolvex_d_test::answer_stage(*stage, choice); });
        form->resize(1400, 900);
        form->show();
        form->SubMenu("mnuSiteOpen")->actions().front()->trigger();
        return *form;
    }
    void close() {
        answers.reset();
        frmStage = nullptr;
        frmSelectData = nullptr;
        select.reset();
        stage.reset();
        form.reset();
    }

    std::string site(const std::string& relative) const { return tree.sites() + "/Demo_Bridge/" + relative; }
    // The store lays events out in date directories below the open site.
    static bool has_live_event(const TVX_Vehicle& v) {
        return TVX_FS(false).packed_object_exists("/live/cf/" + TfrmMain::event_file_name(v));
    }

    // Of `vehicles` (in list order), the two whose events follow each other
    // most closely, less than a minute apart; nulls when no two do.
    static std::array<const TVX_Vehicle*, 2> closest_events(const std::vector<const TVX_Vehicle*>& vehicles) {
        std::array<const TVX_Vehicle*, 2> pair{nullptr, nullptr};
        double closest = 60;
        for (std::size_t i = 1; i < vehicles.size(); ++i) {
            const double gap =
                (decrypt_timestamp(vehicles[i]->event_ts) - decrypt_timestamp(vehicles[i - 1]->event_ts)).to_double();
            if (gap > 0 && gap < closest) closest = gap, pair = {vehicles[i - 1], vehicles[i]};
        }
        return pair;
    }

    TTVXD_VehicleList& list() const { return *form->vehicleList; }
    // Rows showing the vehicle; the user sees each vehicle once.
    std::vector<int> rows_of(const VehicleKey& key) const {
        std::vector<int> rows;
        for (std::size_t i = 0; i < list().shown.size(); ++i)
            if (key.is(*list().shown[i])) rows.push_back(static_cast<int>(i));
        return rows;
    }
    std::size_t listed(const VehicleKey& key) const {
        std::size_t n = 0;
        for (const TVX_Vehicle* v : list().allVehicles()) n += key.is(*v);
        return n;
    }
    const TVX_Vehicle* listed_vehicle(const VehicleKey& key) const { return list().listedVehicle(key); }
    // A click on the vehicle's row, as the user makes it.
    void click(const VehicleKey& key) {
        const std::vector<int> rows = rows_of(key);
        ASSERT_FALSE(rows.empty());
        list().ListView1->ClearSelection();
        list().ListView1->SetSelected(rows.front(), true);
    }
    bool selected_and_in_view(const VehicleKey& key) const {
        const auto selected = list().selectedVehicles();
        if (selected.size() != 1 || !key.is(*selected.front())) return false;
        const int row = list().ListView1->Selected(), top = list().ListView1->TopIndex();
        return row >= top && row < top + list().ListView1->VisibleRowCount();
    }
    TVX_Vehicle* in_view(const VehicleKey& key) const {
        for (TVX_Vehicle& v : form->signalView->workingEvent->weighed_vehicles)
            if (key.is(v)) return &v;
        return nullptr;
    }
    // The vehicle's axle moved by `metres` in the signal view, then Ctrl+R
    // when asked.
    void move_axle(const VehicleKey& key, std::size_t axle, double metres, bool reweigh = true) {
        TframeXYGraph& view = *form->signalView;
        view.setAxleMode(true);
        TVX_Vehicle* v = in_view(key);
        ASSERT_NE(v, nullptr);
        ASSERT_LT(axle, v->axles.size());
        const double perMetre = view.workingEvent->acq_data.sampling_rate() / std::fabs(v->v);
        view.XYCoordsChange(view.XY, v->axles[axle].time + metres * perMetre, 0.5);
        view.selectedVehicle = v;
        view.selectedAxle = &v->axles[axle];
        view.adjAction("actAdjAxle")->Execute();
        if (reweigh) view.adjAction("actAdjReweigh")->Execute();
    }
    // An axle added `metres` behind the vehicle's last one, as `s` does.
    void add_axle_behind(const VehicleKey& key, double metres) {
        TframeXYGraph& view = *form->signalView;
        view.setAxleMode(true);
        TVX_Vehicle* v = in_view(key);
        ASSERT_NE(v, nullptr);
        const double perMetre = view.workingEvent->acq_data.sampling_rate() / std::fabs(v->v);
        view.XYCoordsChange(view.XY, v->axles.back().time + metres * perMetre, 0.5);
        view.selectedVehicle = v;
        view.selectedAxle = &v->axles.back();
        view.adjAction("actAdjIns")->Execute();
    }
    // The first listed vehicle of at least `axles` axles whose event the
    // live stage holds.
    const TVX_Vehicle* first_with_event(std::size_t axles) const {
        for (const TVX_Vehicle* v : list().shown)
            if (v->axles.size() >= axles && has_live_event(*v)) return v;
        return nullptr;
    }
    std::vector<std::string> errors_logged() const {
        std::vector<std::string> out;
        for (const auto& [host, record] : form->logView->records)
            if (record.record().type() == LM_ERROR) out.push_back(record.record().msg_data());
        return out;
    }
    // The vehicles of the one change file Save|Changes wrote.
    std::vector<TVX_Vehicle> saved() const {
        std::vector<TVX_Vehicle> out;
        TVX_NTVD::parse_lines(TVX_FS(true).read_lines(site("rp01/cf/9000-00-01.ntvd")), out);
        return out;
    }

    ProgramTree tree;
    bool written = false;
    ui_test::ScopedRecording recording;
    std::unique_ptr<TfrmMain> form;
    std::unique_ptr<TfrmStage> stage;
    std::unique_ptr<TfrmSelectData> select;
    std::unique_ptr<ModalAnswers> answers;
};

// One demo site for a whole test suite; every test starts with nothing
// recorded.  What the tests do as the engineer would: click a vehicle's row
// or a column heading.
class DemoSuite : public ::testing::Test {
protected:
    static void SetUpTestSuite() { session_ = new DemoSession; }
    static void TearDownTestSuite() {
        delete session_;
        session_ = nullptr;
    }
    void SetUp() override {
        ASSERT_TRUE(session_->written);
        session_->recording->messages.clear();
    }

    DemoSession& session() { return *session_; }
    TfrmMain& form() { return *session_->form; }
    TTVXD_VehicleList& list() { return session_->list(); }
    TframeXYGraph& view() { return *session_->form->signalView; }

    // A mouse click on the vehicle's row, scrolled into view first; with
    // Ctrl it is added to the selection.
    void clickRow(const VehicleKey& key, Qt::KeyboardModifiers modifiers = {}) {
        const std::vector<int> rows = session_->rows_of(key);
        ASSERT_FALSE(rows.empty());
        list().ListView1->EnsureVisible(rows.front());
        ui_test::ProcessEvents();
        QWidget* port = list().ListView1->viewport();
        const ui::TRect r = list().ListView1->SubItemRect(rows.front(), 3);
        QTest::mouseClick(port, Qt::LeftButton, modifiers, port->mapFrom(list().ListView1, QPoint(r.Left + 3, r.Top + 3)));
        ui_test::ProcessEvents();
    }
    // The pointer moved onto the plot, `metres` from the vehicle's axle
    // (negative: before it), as the user moves the mouse there.
    void pointAt(const VehicleKey& key, std::size_t axle, double metres) {
        const TVX_Vehicle* v = session().in_view(key);
        ASSERT_NE(v, nullptr);
        ASSERT_LT(axle, v->axles.size());
        TframeXYGraph& graph = view();
        const double x = v->axles[axle].reference_position() +
                         metres * graph.shownData->sampling_rate() / std::fabs(v->velocity());
        TXYMultiGraph& plot = *graph.XY;
        const QPoint at(plot.XToPixel(x), plot.height() / 2);
        ASSERT_GE(at.x(), 0);
        ASSERT_LT(at.x(), plot.width());
        if (!plot.CoordsValid()) {
            QEnterEvent enter{QPointF(at), QPointF(at), QPointF(plot.mapToGlobal(at))};
            QCoreApplication::sendEvent(&plot, &enter);
        }
        QTest::mouseMove(&plot, at + QPoint(1, 0));
        QTest::mouseMove(&plot, at);
        ui_test::ProcessEvents();
        ASSERT_TRUE(graph.lblX->isVisible());
    }
    // A click on a column heading: the left button sets the primary key,
    // the right one the secondary.
    void clickHeading(int column, Qt::MouseButton button = Qt::LeftButton) {
        QHeaderView* header = list().ListView1->Header();
        QTest::mouseClick(header->viewport(), button, {},
                          QPoint(header->sectionViewportPosition(column) + 4, header->height() / 2));
        ui_test::ProcessEvents();
    }
    // Runs Tools|Options; `act` does what the user does in the dialogue and
    // must end the showing.
    void options(const std::function<void(TfrmOptions&)>& act) {
        bool shown = false;
        QTimer::singleShot(0, form().frmOptions, [&] {
            shown = true;
            act(*form().frmOptions);
        });
        form().MenuItem("mnuOptions")->Click();
        EXPECT_TRUE(shown);
    }
    // The signal view's first view matching `pattern`, as the user picks it:
    // the keys move through the view list, which has the focus.
    void pickView(const std::string& pattern) {
        ui::TComboBox& box = *view().cboxView;
        box.setFocus();
        QTest::keyClick(&box, Qt::Key_Home);
        while (!Convert::match(box.Text(), pattern) && box.ItemIndex() + 1 < box.ItemCount())
            QTest::keyClick(&box, Qt::Key_Down);
        ui_test::ProcessEvents();
        ASSERT_TRUE(Convert::match(box.Text(), pattern)) << box.Text();
    }
    // The vehicles shown that have an event in the input stage.
    static std::vector<const TVX_Vehicle*> withEvents() {
        std::vector<const TVX_Vehicle*> out;
        for (const TVX_Vehicle* v : session_->list().shown)
            if (DemoSession::has_live_event(*v)) out.push_back(v);
        return out;
    }

    inline static DemoSession* session_ = nullptr;
};

// A suite whose every test opens a new window on the site.
class DemoWindowSuite : public DemoSuite {
protected:
    void SetUp() override {
        DemoSuite::SetUp();
        if (HasFatalFailure()) return;
        session_->open();
        ASSERT_NE(list().vehicleCount(), 0u);
    }
};

}  // namespace tolvex_d_test

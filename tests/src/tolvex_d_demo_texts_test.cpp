// What a new user reads on the demo site, driven through the real window:
// Tools|Options will not take a number field that does not read, a bad day
// file is summed up once, no text is cut (Log rows, "Select data", list
// columns), and the traffic graph over temperature says that its dots are
// not pointed at.  With TVX_UI_SCREENSHOTS set, every grab is kept as a PNG.
#include "tests/src/demo_session.h"

#include "components/tolvex_d_traffic_graph.h"
#include "frames/tolvex_d_vehicle_list.h"
#include "frames/tolvex_f_log_view.h"
#include "platform/ui/ui_help.h"
#include "src/tolvex_d_options.h"
#include "support/ui/ui_harness.h"
#include "tvx/store/tvx_fs.h"
#include "utils/convert.h"

#include <gtest/gtest.h>

#include <QFontMetrics>
#include <QScrollBar>
#include <QStyle>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace tolvex_d_demo_texts_test {

namespace {

using tolvex_d_test::DemoSession;
using tolvex_d_test::DemoSuite;
using tolvex_d_test::ProgramTree;
using tolvex_d_test::StageChoice;

std::size_t occurrences(const std::string& text, const std::string& part) {
    std::size_t n = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++n;
    return n;
}

// The cell as the list paints it: cut with "…" when it does not fit.
bool cut(const ui::TListView& list, int row, int column) {
    const QString text = QString::fromStdString(list.CellText(row, column));
    const int inner = list.ColumnWidth(column) - 2 * 3;  // the cell's margins
    return list.fontMetrics().elidedText(text, Qt::ElideRight, inner) != text;
}

class DemoTexts : public DemoSuite {
protected:
    // Site|Open reading the input stage with only the named files picked in
    // "Select data".
    void openPicked(const std::vector<std::string>& names, bool xml) {
        DemoSession& s = session();
        s.close();
        s.form = std::make_unique<TfrmMain>(nullptr, std::vector<std::string>{s.tree.sites()});
        tolvex_d_test::make_site_dialogues(*s.form, s.stage, s.select);
        s.answers = std::make_unique<tolvex_d_test::ModalAnswers>(std::vector<ui::TForm*>{s.stage.get(), s.select.get()});
        StageChoice choice;
        choice.xml = xml;
        choice.readInput = true;
        choice.selected = true;
        s.answers->then(s.stage.get(), [&s, choice] { tolvex_d_test::answer_stage(*s.stage, choice); });
        s.answers->then(s.select.get(), [&s, names] {
            ui::TListBox& list = *s.select->listData;
            for (int i = 0; i < list.ItemCount(); ++i)
                list.SetSelected(i, std::find(names.begin(), names.end(), list.Item(i)) != names.end());
            s.select->tbOK->click();
        });
        s.form->resize(1400, 900);
        s.form->show();
        s.form->SubMenu("mnuSiteOpen")->actions().front()->trigger();
        EXPECT_TRUE(s.answers->all_answered());
    }
    // The first day file of the input stage with the extension.
    std::string firstDay(const std::string& ext) {
        std::vector<std::string> days;
        for (const auto& entry : std::filesystem::directory_iterator(session().site("live/cf")))
            if (entry.path().extension() == ext) days.push_back(entry.path().string());
        std::sort(days.begin(), days.end());
        return days.empty() ? std::string() : days.front();
    }
    void showTrafficTab() {
        form().PageControl1->SetActivePageIndex(form().PageControl1->indexOf(form().tsTrafficGraph));
        ui_test::ProcessEvents();
    }
    // Rows of the traffic graph's picture mostly in the gridline colour:
    // where fixed lines (and guide lines) run.
    std::vector<int> gridRows() {
        const QImage picture = form().trafficGraph->picture().Image();
        const QRgb grid = ui::ToQRgb(form().frmOptions->color(6));
        std::vector<int> rows;
        for (int y = 0; y < picture.height(); ++y) {
            int n = 0;
            for (int x = 0; x < picture.width(); ++x) n += (picture.pixel(x, y) & 0xFFFFFF) == (grid & 0xFFFFFF);
            if (n > picture.width() / 2) rows.push_back(y);
        }
        return rows;
    }
    bool fixedLineDrawn(float tonnes) {
        const auto rows = gridRows();
        const int y = form().trafficGraph->py(Convert::convert_units(tonnes, "t", "kN"));
        return std::find(rows.begin(), rows.end(), y) != rows.end();
    }

};

// Item: OK with a field that does not read names it and keeps the dialogue
// open; the graph, the settings file and the next showing agree.
TEST_F(DemoTexts, OptionsOkWithAFieldThatDoesNotReadNamesItAndKeepsTheDialogueOpen) {
    session().open();
    showTrafficTab();
    // Good lines first, confirmed with OK; between the 10 t guide lines.
    EXPECT_FALSE(fixedLineDrawn(12.5f));
    options([](TfrmOptions& o) {
        o.chkDrawFixedLines->SetChecked(true);
        o.edtFixedLines->SetText("12.5, 27.5");
        o.tbOK->Click();
    });
    ASSERT_NE(session().tree.settings_text().find("fixed_lines=12.5, 27.5\n"), std::string::npos);
    EXPECT_EQ(form().frmOptions->fixed_lines(), (std::vector<float>{12.5f, 27.5f}));
    EXPECT_TRUE(fixedLineDrawn(12.5f)) << "drawn as soon as OK closed the dialogue";
    EXPECT_TRUE(fixedLineDrawn(27.5f));
    EXPECT_FALSE(fixedLineDrawn(17.5f));

    const std::string fix = "Type the weights in t, separated by commas or blanks.";
    struct Case {
        const char* typed;
        bool draw;
        bool byEnter;
        std::string said;  // empty: taken
    };
    const std::vector<Case> cases = {
        {"abc", true, false, "\"Fixed lines [t]\" does not read: \"abc\" is not a number.\n" + fix},
        {"7.5, 15, x", true, true, "\"Fixed lines [t]\" does not read: \"x\" is not a number.\n" + fix},
        {"12.5; 25", false, false, "\"Fixed lines [t]\" does not read: \"12.5;\" is not a number.\n" + fix},
        {"", true, false,
         "\"Fixed lines [t]\" is empty, while the settings keep \"12.5, 27.5\".\n"
         "Type the weights in t, or clear \"Draw fixed lines\" to draw none."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed);
        session().recording->messages.clear();
        bool openAfterOk = false;
        std::string fieldAfterOk;
        options([&](TfrmOptions& o) {
            o.chkDrawFixedLines->SetChecked(c.draw);
            o.edtFixedLines->setFocus();
            o.edtFixedLines->selectAll();
            QTest::keyClick(o.edtFixedLines, Qt::Key_Backspace);
            QTest::keyClicks(o.edtFixedLines, c.typed);
            if (c.byEnter)
                QTest::keyClick(o.edtFixedLines, Qt::Key_Return);
            else
                o.tbOK->Click();
            openAfterOk = o.isVisible();
            fieldAfterOk = o.edtFixedLines->Text();
            if (openAfterOk) {
                ui_test::ProcessEvents();
                ui_test::Grab(o);
                o.tbCancel->Click();
            }
        });
        EXPECT_TRUE(openAfterOk) << "the dialogue stays open on the field";
        EXPECT_EQ(fieldAfterOk, c.typed) << "nothing typed is thrown away";
        ASSERT_EQ(session().recording->messages.size(), 1u);
        EXPECT_EQ(session().recording->messages[0].text, c.said);
        EXPECT_EQ(session().recording->messages[0].type, ui::mtWarning);
        // Cancelled: the stored lines are what the graph draws and what the
        // dialogue shows again.
        EXPECT_NE(session().tree.settings_text().find("fixed_lines=12.5, 27.5\n"), std::string::npos);
        EXPECT_EQ(form().frmOptions->edtFixedLines->Text(), "12.5, 27.5");
        EXPECT_EQ(form().frmOptions->fixed_lines(), (std::vector<float>{12.5f, 27.5f}));
        form().mnuRecreateTrafficGraphClick(form().MenuItem("mnuRecreateTrafficGraph"));
        EXPECT_TRUE(fixedLineDrawn(27.5f));
    }

    // Lines that read are taken, stored and drawn at once.
    session().recording->messages.clear();
    options([](TfrmOptions& o) {
        o.edtFixedLines->SetText("17.5 32.5");
        QTest::keyClick(o.edtFixedLines, Qt::Key_Return);
    });
    EXPECT_TRUE(session().recording->messages.empty());
    EXPECT_NE(session().tree.settings_text().find("fixed_lines=17.5 32.5\n"), std::string::npos);
    EXPECT_TRUE(fixedLineDrawn(17.5f));
    EXPECT_FALSE(fixedLineDrawn(27.5f));
    // An empty field without "Draw fixed lines" draws none, as asked.
    options([](TfrmOptions& o) {
        o.chkDrawFixedLines->SetChecked(false);
        o.edtFixedLines->SetText("");
        o.tbOK->Click();
    });
    EXPECT_TRUE(session().recording->messages.empty());
    EXPECT_FALSE(fixedLineDrawn(17.5f));
    EXPECT_NE(session().tree.settings_text().find("draw_fixed_lines=false\n"), std::string::npos);
    // The other number field takes its arrows only: it cannot hold a text.
    options([](TfrmOptions& o) {
        o.edtMaxShownAxles->setFocus();
        QTest::keyClicks(o.edtMaxShownAxles, "x");
        EXPECT_EQ(o.edtMaxShownAxles->Value(), 8);
        EXPECT_TRUE(o.unreadable_field().empty());
        o.tbCancel->Click();
    });
}

// Item: a file that does not read is one line of the warning, with the
// first reason, how much did not read, that the file was not loaded, and
// its path once.
TEST_F(DemoTexts, ABadDayFileIsSummedUpOnceWithItsFirstReasonAndThatItWasNotLoaded) {
    const std::string dir = session().site("live/cf");
    // Two good lines of a real day between two cut ones.
    std::vector<std::string> good;
    {
        const std::string day = firstDay(".ntvd");
        ASSERT_FALSE(day.empty());
        for (const std::string& line : TVX_FS(true).read_lines(day)) {
            if (!line.empty()) good.push_back(line);
            if (good.size() == 2) break;
        }
        ASSERT_EQ(good.size(), 2u);
    }
    const std::string cut12 = "2026-06-05-07-00-00-000\t0.0\tDemo_Bridge\t0\t0\t1\t20.0\t3\t5\t12\t300.0\t100.0";
    const std::string cut7 = "2026-06-05-07-00-01-000\t0.0\tDemo_Bridge\t0\t0\t1\t20.0";

    // A real XML day with two vehicles whose lane is no number.
    std::string xmlDay = ProgramTree::read(firstDay(".xml"));
    std::size_t xmlVehicles = TVX_FS(true).read_xml_vehicles(firstDay(".xml"), true).size();
    ASSERT_GT(xmlVehicles, 3u);
    for (std::size_t at = 0, spoiled = 0; spoiled < 2; ++spoiled) {
        at = xmlDay.find("<lane>", at + 1);
        ASSERT_NE(at, std::string::npos);
        xmlDay.replace(at + 6, 1, "x");
    }

    struct Case {
        const char* name;
        std::string body;
        std::string head;  // what the line starts with after "'path': ("
        std::string tail;  // and ends with
    };
    const std::vector<Case> cases = {
        {"2000-01-01.ntvd", good[0] + "\n" + cut12 + "\n" + good[1] + "\n" + cut7 + "\n",
         "line 2: field 13 missing, the line ends after field 12 - 2 of 4 lines did not read - the file was not "
         "loaded)",
         ""},
        {"2000-01-02.ntvd", cut7 + "\n", "line 1: field 8 missing, the line ends after field 7 - 1 of 1 lines did "
                                         "not read - the file was not loaded)", ""},
        {"2000-01-03.xml", "<?xml version=\"1.0\"?>\n<tvd version=\"1\">\n  <site>\n",
         "Cannot read: malformed XML (", " at line 3) - the file was not loaded)"},
        {"2000-01-04.xml", xmlDay, "not a valid Tolvex XML file: the vehicle at line ",
         " - 2 of " + std::to_string(xmlVehicles) + " vehicles did not read - the file was not loaded)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir + "/" + c.name;
        ProgramTree::write(path, c.body);
        session().recording->messages.clear();
        openPicked({c.name}, std::string(c.name).ends_with(".xml"));
        std::filesystem::remove(path);

        // The warning, then the message the load gives when nothing was read.
        const std::vector<std::string> shown = ui_test::texts(*session().recording);
        ASSERT_EQ(shown.size(), 2u);
        EXPECT_EQ(session().recording->messages[0].type, ui::mtWarning);
        const std::string head = "Error in file(s):\n'" + path + "': (";
        EXPECT_TRUE(shown[0].starts_with(head + c.head)) << shown[0];
        EXPECT_TRUE(shown[0].ends_with(c.tail)) << shown[0];
        EXPECT_EQ(occurrences(shown[0], c.name), 1u) << shown[0];
        EXPECT_EQ(occurrences(shown[0], "\n"), 1u) << "one line for the file";
        EXPECT_EQ(shown[1], std::string("No ") + (std::string(c.name).ends_with(".xml") ? "XML" : "NTVD") +
                                " data found");
        EXPECT_EQ(session().list().vehicleCount(), 0u);
        // The Log keeps the warning, its row one line that shows it whole.
        TTVX_LogView& log = *form().logView;
        int row = -1;
        for (std::size_t r = 0; r < log.shownRecords.size(); ++r)
            if (std::string(log.records[log.shownRecords[r]].second.record().msg_data()).find(shown[0]) !=
                std::string::npos)
                row = static_cast<int>(r);
        ASSERT_GE(row, 0);
        // (The field keeps the blank after its ";".)
        EXPECT_EQ(log.ListView1->CellText(row, 2), " Error in file(s): | " + shown[0].substr(shown[0].find('\n') + 1));
        EXPECT_FALSE(cut(*log.ListView1, row, 2));
        form().PageControl1->SetActivePageIndex(form().PageControl1->indexOf(form().tsLog));
        ui_test::ProcessEvents();
        ui_test::Grab(log);
    }
}

// Item: texts are whole: a Log row of a message of two lines, the "Select
// data" caption, the list's cells of short values at their first widths.
TEST_F(DemoTexts, NoTextIsCutInTheLogTheDataSelectionOrTheListColumns) {
    StageChoice xml;
    xml.xml = true;
    TfrmMain& f = session().open(xml);
    ASSERT_NE(session().list().vehicleCount(), 0u);

    // A Log row of two lines: one line high, every part of it in view.
    f.log(LM_WARNING, "TfrmMain::test()", "first line of two\nsecond line");
    f.PageControl1->SetActivePageIndex(f.PageControl1->indexOf(f.tsLog));
    ui_test::ProcessEvents();
    TTVX_LogView& log = *f.logView;
    ui::TListView& rows = *log.ListView1;
    const int last = rows.ItemCount() - 1;
    ASSERT_GE(last, 0);
    const std::string message = rows.CellText(last, 2);
    EXPECT_EQ(message, " first line of two | second line");
    EXPECT_GE(rows.RowHeight(), rows.fontMetrics().height());
    EXPECT_FALSE(cut(rows, last, 2)) << message;
    ui_test::Grab(log);

    // "Select data": its caption whole in a title bar beside the window
    // manager's icon and three buttons, each as wide as the bar is high; its
    // file names whole.
    TfrmSelectData& select = *session().select;
    select.listData->ClearItems();
    for (const char* name : {"2026-06-05.ntvd", "9000-00-01.ntvd"}) select.listData->AddItem(name);
    select.show();
    ui_test::ProcessEvents();
    QFont bold = select.font();
    bold.setBold(true);
    const QFontMetrics title(bold);
    const int bar = std::max(select.style()->pixelMetric(QStyle::PM_TitleBarHeight, nullptr, &select),
                             title.height() * 3 / 2);
    EXPECT_GE(select.width() - 4 * bar, title.horizontalAdvance("Select data")) << select.width();
    EXPECT_GE(select.minimumWidth(), 125);
    EXPECT_LE(select.listData->sizeHintForColumn(0), select.listData->viewport()->width());
    ui_test::Grab(select);
    select.hide();

    // The list at its first widths: no cell of the rows in view is cut,
    // with strip values, factors and a temperature of the usual lengths.
    TTVXD_VehicleList& list = session().list();
    for (std::size_t i = 0; i < 3 && i < list.shown.size(); ++i) {
        list.shown[i]->strips = TVX_Strips(2, -0.1234f);
        list.shown[i]->acf = 1.234f;
        list.shown[i]->daf = 1.05f;
        list.shown[i]->T = -12.5f;
    }
    list.ListView1->Invalidate();
    f.PageControl1->SetActivePageIndex(0);
    ui_test::ProcessEvents();
    const int n = list.maxShownAxles;
    EXPECT_EQ(list.ListView1->CellText(0, 20 + 2 * n), "-0.1234");
    EXPECT_EQ(list.ListView1->CellText(0, 22 + 2 * n), "tvx_demo_site");
    const int top = list.ListView1->TopIndex();
    const int bottom = std::min(list.ListView1->ItemCount(), top + list.ListView1->VisibleRowCount());
    for (int row = top; row < bottom; ++row)
        for (int column = 0; column < list.ListView1->ColumnCount(); ++column)
            EXPECT_FALSE(cut(*list.ListView1, row, column))
                << "row " << row << " " << list.ListView1->Column(column).Caption << ": "
                << list.ListView1->CellText(row, column);
    ui_test::Grab(list);
    // And their right end, where SS1, App and the factors are.
    list.ListView1->horizontalScrollBar()->setValue(list.ListView1->horizontalScrollBar()->maximum());
    ui_test::ProcessEvents();
    ui_test::Grab(list);
}

// Item: over temperature the graph draws dots it does not pick; the counter
// counts them and says so, and Help says the same.
TEST_F(DemoTexts, OverTemperatureTheCounterCountsTheDotsAndSaysTheyAreNotPointedAt) {
    TfrmMain& f = session().open();
    showTrafficTab();
    TTVXD_TrafficGraph& graph = *f.trafficGraph;
    // Gross weight, all lanes, cars hidden as the window starts.
    std::size_t values = 0, overTime = 0, overTemperature = 0;
    for (const TVX_Vehicle* v : f.vehicleList->allVehicles()) {
        if (v->axles.empty()) continue;
        ++values;
        const bool drawn = v->subclass >= 40;
        overTime += drawn;
        overTemperature += drawn && v->T != -273;
    }
    ASSERT_GT(overTemperature, 0u);
    EXPECT_EQ(f.lblDrawn->text().toStdString(), std::to_string(overTime) + " of " + std::to_string(values));

    QTest::mouseClick(f.radioIndepTemp->Button(1), Qt::LeftButton);
    ASSERT_TRUE(graph.temperatureAxis());
    EXPECT_EQ(f.lblDrawn->text().toStdString(),
              std::to_string(overTemperature) + " of " + std::to_string(values) + "\nno pointing");
    EXPECT_GE(f.lblDrawn->width(), f.lblDrawn->sizeHint().width()) << "the counter whole";
    EXPECT_GE(f.lblDrawn->height(), f.lblDrawn->sizeHint().height()) << "both its lines";
    // Pointing at a drawn dot shows nothing, as the counter says.
    const QImage picture = graph.picture().Image();
    QPoint dot(-1, -1);
    const QRgb lane1 = ui::ToQRgb(f.frmOptions->color(0)) & 0xFFFFFF;
    for (int y = picture.height() / 4; y < picture.height() && dot.x() < 0; ++y)
        for (int x = 0; x < picture.width(); ++x)
            if ((picture.pixel(x, y) & 0xFFFFFF) == lane1) {
                dot = QPoint(x, y);
                break;
            }
    ASSERT_GE(dot.x(), 0);
    QTest::mouseMove(&graph, dot + QPoint(1, 1));
    QTest::mouseMove(&graph, dot);
    EXPECT_FALSE(f.lblInfo->isVisible());
    ui_test::Grab(*f.tsTrafficGraph);

    // Back over time the counter has no note, and a dot shows its vehicle.
    QTest::mouseClick(f.radioIndepTemp->Button(0), Qt::LeftButton);
    EXPECT_EQ(f.lblDrawn->text().toStdString(), std::to_string(overTime) + " of " + std::to_string(values));
    ASSERT_FALSE(graph.pickList().empty());
    const auto& [xy, vehicle] = graph.pickList()[graph.pickList().size() / 2];
    const QPoint at(graph.px(xy.first), graph.py(xy.second));
    QTest::mouseMove(&graph, at + QPoint(1, 1));
    QTest::mouseMove(&graph, at);
    EXPECT_TRUE(f.lblInfo->isVisible());

    // Help, as the program opens it, tells the same.
    session().recording->opened.clear();
    ui::SetHelpFile(std::filesystem::path(TVX_PROGRAM_FILE).parent_path().string() + "/../help/tolvex_d.chm");
    f.MenuItem("TolvexDHelp1")->Click();
    ASSERT_EQ(session().recording->opened.size(), 1u);
    const std::string help = ProgramTree::read(session().recording->opened[0]);
    EXPECT_NE(help.find("no pointing"), std::string::npos);
    EXPECT_NE(help.find("Over temperature (X-axis <b>T</b>) the dots cannot\nbe pointed at"), std::string::npos);
}

}  // namespace

}  // namespace tolvex_d_demo_texts_test

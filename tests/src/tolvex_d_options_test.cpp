/*
 * Exercises the options dialogue TfrmOptions: the controls and design values it is built with, how
 * settings pass in through from_conf and back out through to_conf, how it parses colours, custom
 * colours and the fixed-lines text, how it maps list indexes and clamps the axle count, which
 * change flags an edit sets, and how it is confirmed, cancelled and placed when shown modally.
 * Each test builds its own form and, where settings matter, fills it with from_conf before reading
 * anything. conf_of and entries turn settings to and from "section:key=value" lines, so a round
 * trip can be compared as two string lists. The tests on dialogues script their answers through
 * the recording helpers rather than opening real dialogs.
 */
#include "src/tolvex_d_options.h"

#include "support/ui/ui_harness.h"
#include "tests/support/ui/dialog_recording.h"

#include <gtest/gtest.h>

#include <QClipboard>
#include <QGuiApplication>
#include <QKeySequence>
#include <QLineEdit>
#include <QScreen>
#include <QTest>
#include <QTimer>

#include <cstdlib>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace tolvex_d_options_test {

namespace {

using ui::TColorBox;

// Builds settings from the same "section:key=value" form that entries() produces, so a stored set
// and a written-back set are compared like with like.
TVX_Conf conf_of(const std::vector<std::string>& lines) {
    TVX_Conf conf;
    conf.contents(lines, true);
    return conf;
}

// Every entry as "section:key=value", sorted.
std::vector<std::string> entries(const TVX_Conf& conf) {
    // The order is whatever sections() and keys() give; both sides of any comparison come through
    // this same walk, so they line up.
    std::vector<std::string> out;
    for (const auto& section : conf.sections())
        for (const auto& key : conf.keys(section))
            out.push_back(section + ":" + key + "=" + conf.getString(section, key));
    return out;
}

// Looks a widget up by object name and type; it returns nullptr when none matches, which the tests
// assert before use so a missing control fails the test cleanly.
template <class W>
W* child(QWidget& form, const char* name) {
    return form.findChild<W*>(name);
}

// Searches the colour boxes under parent by object name; the first match wins, and nullptr means
// no box of that name exists there.
TColorBox* color_box(const QWidget& parent, const std::string& name) {
    for (auto* box : ui::ColorBoxesOf(&parent))
        if (box->objectName().toStdString() == name) return box;
    return nullptr;
}

TEST(Options, FormHoldsEveryControlWithItsCaptionTagAndDesignValue) {
    TfrmOptions form;
    EXPECT_EQ(form.objectName(), "frmOptions");
    EXPECT_EQ(form.windowTitle(), "Options");
    EXPECT_TRUE(form.KeyPreview);

    const std::map<std::string, std::string> checkBoxes = {
        {"chkXMLDefault", "Use XML by default"}, {"chkAutoSave", "Auto save"},
        {"chkSaveOnlyChanged", "Save only changed vehicles"}, {"chkWarningDialogs", "Warning dialogs"},
        {"chkWarningBeeps", "Warning beeps"}, {"chkAutoClearGraph", "Auto clear vehicle graph"},
        {"chkAutoAxleMode", "Auto axle mode"}, {"chkFindOverloaded", "Find overloaded"},
        {"chkAutoSort", "Auto sort"}, {"chkKeepSelected", "Keep selected"}, {"chkSwap", "Info on top"},
        {"chkTrackPhoto", "Track photo"}, {"chkTrackInfo", "Track info"}, {"chkAutoScale", "Auto Scale"},
        {"chkAutoRecalculate", "Auto Recalculate"}, {"chkNeverWeigh", "Never Weigh"},
        {"chkDrawFixedLines", "Draw fixed lines"}, {"chkTightXLim", "Tight x-axis limits"}};
    // Each check box is asserted to exist before its caption is read, so a missing name stops the
    // test instead of dereferencing null.
    for (const auto& [name, caption] : checkBoxes) {
        auto* box = child<ui::TCheckBox>(form, name.c_str());
        ASSERT_NE(box, nullptr) << name;
        EXPECT_EQ(box->text().toStdString(), caption);
    }
    const std::map<std::string, std::string> groups = {
        {"groupboxSaving", "Data"}, {"groupboxWarnings", "Warnings"},
        {"groupboxVehicleList", "Vehicle List and Graph"}, {"groupboxPhotoAndInfo", "Vehicle Photo and Info"},
        {"groupboxSitesDir", "Sites Directory"}, {"groupboxGraph", "Traffic Graph"},
        {"groupboxColors", "Traffic Graph Colors"}, {"groupboxAxleColors", "Axle Colors"},
        {"radioUpdateChannel", "Update Channel"}};
    for (const auto& [name, caption] : groups) {
        // The update channel radio group is looked up as a QGroupBox, so its caption is checked
        // the same way as the other group titles.
        auto* box = child<QGroupBox>(form, name.c_str());
        ASSERT_NE(box, nullptr) << name;
        EXPECT_EQ(box->title().toStdString(), caption);
    }

    ASSERT_NE(child<QToolBar>(form, "ToolBar1"), nullptr);
    EXPECT_EQ(form.tbOK->text(), "&OK");
    EXPECT_EQ(form.tbCancel->text(), "&Cancel");
    EXPECT_EQ(form.tbHelp->text(), "Help");
    EXPECT_FALSE(form.tbHelp->isEnabled());
    EXPECT_EQ(form.lblSitesDir->Caption(), "NONE");
    EXPECT_EQ(form.btnSelectSiteDir->text(), "Select");
    ASSERT_EQ(form.radioUpdateChannel->ItemCount(), 2);
    EXPECT_EQ(form.radioUpdateChannel->Button(0)->text(), "Stable");
    EXPECT_EQ(form.radioUpdateChannel->Button(1)->text(), "Testing");
    ASSERT_EQ(form.cboxSubdivisions->ItemCount(), 5);
    const char* subdivisions[] = {"None", "5.0 t", "2.5 t", "2.0 t", "1.0 t"};
    for (int i = 0; i < 5; ++i) EXPECT_EQ(form.cboxSubdivisions->Item(i), subdivisions[i]);
    EXPECT_EQ(form.edtFixedLines->Text(), "7.5,15,30");

    // The spin edit: 2 to 24, 8, arrows only.
    EXPECT_EQ(form.edtMaxShownAxles->MinValue(), 2);
    EXPECT_EQ(form.edtMaxShownAxles->MaxValue(), 24);
    EXPECT_EQ(form.edtMaxShownAxles->Value(), 8);
    form.edtMaxShownAxles->setFocus();
    // With focus on the spin edit, a typed "1" is refused: the value stays 8 rather than becoming
    // 1 or 18.
    QTest::keyClicks(form.edtMaxShownAxles, "1");
    EXPECT_EQ(form.edtMaxShownAxles->Value(), 8);

    struct Design {
        const char* parent;
        const char* name;
        int tag;
        ui::TColor color;
    };
    // Graph colours carry tags 0 to 9, which color() takes as an index. Axle colours carry ten
    // times their group plus 0 for normal or 1 for overloaded; for example, colorOverloaded3 has
    // tag 21, which is group 2, column 1.
    const Design colors[] = {
        {"groupboxColors", "colorLane1", 0, 0x808080},       {"groupboxColors", "colorLane2", 1, 0x808080},
        {"groupboxColors", "colorLane3", 2, 0x808080},       {"groupboxColors", "colorLane4", 3, 0x808080},
        {"groupboxColors", "colorCars", 4, 0xFF0000},        {"groupboxColors", "colorBackground", 5, 0xFFFFFF},
        {"groupboxColors", "colorGridlines", 6, 0x00FF00},   {"groupboxColors", "colorAboveExtents", 7, 0x0000FF},
        {"groupboxColors", "colorTemperature", 8, 0xFF00FF}, {"groupboxColors", "colorText", 9, 0x000000},
        {"groupboxAxleColors", "colorNormal1", 0, 0x0000FF}, {"groupboxAxleColors", "colorOverloaded1", 1, 0x0000FF},
        {"groupboxAxleColors", "colorNormal2", 10, 0x00FFFF}, {"groupboxAxleColors", "colorOverloaded2", 11, 0x00FFFF},
        {"groupboxAxleColors", "colorNormal3", 20, 0x00FF00}, {"groupboxAxleColors", "colorOverloaded3", 21, 0x00FF00},
        {"groupboxAxleColors", "colorNormal4", 30, 0xFFFF00}, {"groupboxAxleColors", "colorOverloaded4", 31, 0xFFFF00}};
    for (const auto& d : colors) {
        auto* parent = child<QGroupBox>(form, d.parent);
        auto* box = color_box(*parent, d.name);
        ASSERT_NE(box, nullptr) << d.name;
        EXPECT_EQ(box->Tag, d.tag) << d.name;
        EXPECT_EQ(box->Color(), d.color) << d.name;
    }
    // axle_colors() gives one row per axle group, each row holding its normal colour and then its
    // overloaded colour, in group order.
    const std::vector<std::vector<ui::TColor>> axle = {
        {0x0000FF, 0x0000FF}, {0x00FFFF, 0x00FFFF}, {0x00FF00, 0x00FF00}, {0xFFFF00, 0xFFFF00}};
    EXPECT_EQ(form.axle_colors(), axle);
    // Index 5 is colorBackground; index 10 matches no graph colour box and gives 0, as -1 does
    // below.
    EXPECT_EQ(form.color(5), 0xFFFFFF);
    EXPECT_EQ(form.color(10), 0);

    // What the user sees: each colour control filled with its colour.
    form.show();
    // The form is shown before the grab so the colour boxes are painted; the centre pixel of each
    // box must equal the colour it reports.
    const QImage shot = ui_test::Grab(form);
    for (const char* name : {"colorCars", "colorGridlines", "colorNormal2", "colorOverloaded4"}) {
        const auto* box = color_box(form, name);
        // The grab covers the whole form, so each box's centre is mapped from the box's own
        // coordinates into the form's.
        const QPoint centre = box->mapTo(&form, box->rect().center());
        EXPECT_EQ(ui_test::PixelAt(shot, centre.x(), centre.y()), box->Color()) << name;
    }
    EXPECT_EQ(form.color(-1), 0);
}

// Because every key differs from its default, a key the dialogue drops or rewrites shows up as a
// difference between the two entry lists.
TEST(Options, SettingsRoundTripThroughTheDialogue) {
    // Every key the dialogue both reads and writes, none at its default.
    const std::vector<std::string> lines = {
        "global:sites_dir=/data/sites",
        "vehicle_graph:auto_clear=true", "vehicle_graph:auto_axle_mode=false",
        "vehicle_list:max_shown_axles=12", "vehicle_list:auto_sort=true",
        "vehicle_list:keep_selected=true", "vehicle_list:find_overloaded=false",
        "options:xml_default=true", "options:auto_save=true", "options:save_only_changed=true",
        "options:warning_dialogs=false", "options:warning_beeps=false",
        "options:update_channel_testing=true",
        "graph:subdivisions=3", "graph:draw_fixed_lines=true", "graph:fixed_lines=10 20.5",
        "graph:tight_x_lim=true",
        "color:colorLane1=00112233", "color:colorLane2=00223344", "color:colorLane3=00334455",
        "color:colorLane4=00445566", "color:colorCars=00556677", "color:colorBackground=00000000",
        "color:colorGridlines=00778899", "color:colorAboveExtents=0088AA99",
        "color:colorTemperature=00ABCDEF", "color:colorText=00FFFFFF",
        "color:colorNormal1=1", "color:colorOverloaded1=20", "color:colorNormal2=300",
        "color:colorOverloaded2=4000", "color:colorNormal3=50000", "color:colorOverloaded3=600000",
        "color:colorNormal4=ABCDEF", "color:colorOverloaded4=FEDCBA",
        "color:CustomColors=ColorA;FFFFFF,ColorB;12AB00",
        "photo_and_info:swap=true", "photo_and_info:track_photo=true",
        "photo_and_info:track_info=true", "photo_and_info:auto_scale=true",
        "photo_and_info:auto_recalculate=true", "photo_and_info:never_weigh=true"};
    const TVX_Conf stored = conf_of(lines);
    TfrmOptions form;
    form.from_conf(stored);
    // to_conf must write back exactly the stored keys and values: nothing is lost, added or
    // reformatted.
    EXPECT_EQ(entries(*form.to_conf()), entries(stored));

    // The stored list holds "Name;hex" items separated by commas; the colour dialog holds each
    // item as "Name=hex".
    EXPECT_EQ(form.ColorDialog1.CustomColors, (std::vector<std::string>{"ColorA=FFFFFF", "ColorB=12AB00"}));
    // The stored 3 is a list index, and index 3 stands for 5 subdivisions (see
    // SubdivisionsByListIndex).
    EXPECT_EQ(form.subdivisions(), 5u);
    EXPECT_TRUE(form.tight_x_limits());
    // A space works as a separator as well as a comma, and "20.5" keeps its fraction.
    EXPECT_EQ(form.fixed_lines(), (std::vector<float>{10.0f, 20.5f}));
    // Index 8 is colorTemperature, stored as "00ABCDEF" and read as 0xABCDEF.
    EXPECT_EQ(form.color(8), 0xABCDEF);
    // Row 3 comes from colorNormal4 and colorOverloaded4, which are stored with six hex digits.
    EXPECT_EQ(form.axle_colors()[3], (std::vector<ui::TColor>{0xABCDEF, 0xFEDCBA}));
}

TEST(Options, EmptySettingsGiveTheDefaultsAndEveryDesignColour) {
    TfrmOptions form;
    form.from_conf(TVX_Conf());
    const auto conf = form.to_conf();
    // These three keys are not written back when the empty settings gave them no value.
    EXPECT_FALSE(conf->has("global", "sites_dir"));
    EXPECT_FALSE(conf->has("graph", "fixed_lines"));
    EXPECT_FALSE(conf->has("color", "CustomColors"));
    // The spin edit's design value of 8 is what gets written.
    EXPECT_EQ(conf->getString("vehicle_list", "max_shown_axles"), "8");
    for (const auto& [section, key] : std::vector<std::pair<std::string, std::string>>{
             {"vehicle_list", "find_overloaded"}, {"options", "warning_dialogs"},
             {"options", "warning_beeps"}, {"vehicle_graph", "auto_axle_mode"}})
        EXPECT_EQ(conf->getString(section, key), "true") << key;
    EXPECT_EQ(conf->getString("options", "update_channel_testing"), "false");
    // "0" is the index of "None", the list's design selection.
    EXPECT_EQ(conf->getString("graph", "subdivisions"), "0");

    // Graph colours are written with eight hex digits. Axle colours are written without leading
    // zeros: 0x0000FF becomes "FF", and 0x00FF00 becomes "FF00".
    const std::map<std::string, std::string> colors = {
        {"colorLane1", "00808080"}, {"colorLane2", "00808080"}, {"colorLane3", "00808080"},
        {"colorLane4", "00808080"}, {"colorCars", "00FF0000"}, {"colorBackground", "00FFFFFF"},
        {"colorGridlines", "0000FF00"}, {"colorAboveExtents", "000000FF"},
        {"colorTemperature", "00FF00FF"}, {"colorText", "00000000"},
        {"colorNormal1", "FF"}, {"colorOverloaded1", "FF"}, {"colorNormal2", "FFFF"},
        {"colorOverloaded2", "FFFF"}, {"colorNormal3", "FF00"}, {"colorOverloaded3", "FF00"},
        {"colorNormal4", "FFFF00"}, {"colorOverloaded4", "FFFF00"}};
    // The [color] section holds just these eighteen keys; with no custom colours, CustomColors is
    // absent.
    EXPECT_EQ(conf->keys("color").size(), colors.size());
    for (const auto& [key, value] : colors) EXPECT_EQ(conf->getString("color", key), value) << key;
}

TEST(Options, ColourValuesThatDoNotParseLeaveTheirControlAndTheFillGoesOn) {
    struct Case {
        const char* value;
        ui::TColor expected;
    };
    // An "x" or "X" prefix is accepted, so "x00FF00" gives 0x00FF00 and "X1234" gives 0x1234.
    // "1FFFFFFFF" has nine hex digits and, like "green" and "zz", leaves the box at its design
    // colour.
    const std::map<std::string, Case> cases = {
        {"colorLane1", {"00123456", 0x123456}},   // good
        {"colorLane2", {"x00FF00", 0x00FF00}},    // with the "x" part
        {"colorLane3", {"green", 0x808080}},      // unparsable: design colour
        {"colorLane4", {"1FFFFFFFF", 0x808080}},  // beyond 32 bits: design colour
        {"colorNormal1", {"zz", 0x0000FF}},
        {"colorNormal2", {"X1234", 0x1234}}};
    // A setting placed before the colour lines and another placed after them show that the keys on
    // both sides of the bad colours are still applied.
    std::vector<std::string> lines = {"options:warning_beeps=false"};
    for (const auto& [key, c] : cases) lines.push_back(std::string("color:") + key + "=" + c.value);
    lines.push_back("photo_and_info:never_weigh=true");  // read after the colours
    TfrmOptions form;
    form.from_conf(conf_of(lines));
    for (const auto& [key, c] : cases)
        EXPECT_EQ(color_box(form, key)->Color(), c.expected) << key;
    EXPECT_TRUE(form.chkNeverWeigh->Checked());
    EXPECT_FALSE(form.chkWarningBeeps->Checked());
}

TEST(Options, CustomColourItemsWithoutASemicolonAreSkipped) {
    TfrmOptions form;
    // A custom colour set before the fill is replaced rather than merged, so "ColorZ" is gone
    // afterwards.
    form.ColorDialog1.CustomColors = {"ColorZ=000000"};
    form.from_conf(conf_of({"color:CustomColors=ColorA;FFFFFF,broken,ColorC;00FF00"}));
    EXPECT_EQ(form.ColorDialog1.CustomColors, (std::vector<std::string>{"ColorA=FFFFFF", "ColorC=00FF00"}));
    // Written back, the kept items are joined again as "Name;hex" with commas, and the skipped
    // item does not reappear.
    EXPECT_EQ(form.to_conf()->getString("color", "CustomColors"), "ColorA;FFFFFF,ColorC;00FF00");
}

TEST(Options, FixedLinesAreValidatedAsTyped) {
    struct Case {
        const char* text;
        int tag;
        bool flag;
        ui::TColor background;
        std::vector<float> lines;
        const char* stored;  // nullptr: no key
    };
    // "x" is not a number: the field is marked invalid (Tag 1, red background, white text),
    // fixed_lines() is empty and no key is written. A tab and a space both separate numbers: the
    // field stays valid and its text is stored exactly as typed. In both cases the edit sets
    // traffic_graph_changed.
    const Case cases[] = {
        {"7.5, 15, x", 1, true, ui::clRed, {}, nullptr},
        {"7.5\t15 30", 0, true, ui::ColorToRGB(ui::clWindow), {7.5f, 15.0f, 30.0f}, "7.5\t15 30"},
    };
    for (const auto& c : cases) {
        TfrmOptions form;
        // Drawing fixed lines is switched on so that fixed_lines() returns the parsed values; with
        // it off, the result is empty, as the end of this test shows.
        form.from_conf(conf_of({"graph:draw_fixed_lines=true"}));
        form.edtFixedLines->setFocus();
        // A tab cannot be typed into the field, only pasted.
        form.edtFixedLines->clear();
        form.edtFixedLines->insert(c.text);
        EXPECT_EQ(form.edtFixedLines->Text(), c.text);
        EXPECT_EQ(form.edtFixedLines->Tag, c.tag) << c.text;
        EXPECT_EQ(form.traffic_graph_changed, c.flag) << c.text;
        EXPECT_EQ(ui::FromQColor(form.edtFixedLines->palette().color(QPalette::Base)), c.background) << c.text;
        EXPECT_EQ(form.fixed_lines(), c.lines) << c.text;
        const auto conf = form.to_conf();
        // Invalid text writes no fixed_lines key at all, rather than writing the bad text.
        EXPECT_EQ(conf->has("graph", "fixed_lines"), c.stored != nullptr) << c.text;
        if (c.stored) {
            EXPECT_EQ(conf->getString("graph", "fixed_lines"), c.stored);
        }
        if (c.tag == 1) {
            EXPECT_EQ(ui::FromQColor(form.edtFixedLines->palette().color(QPalette::Text)), ui::clWhite);
        }
    }

    // Clearing the field marks it valid, as an empty field is, and sets no flag.
    TfrmOptions form;
    // The fill itself marks the stored "1,x" as invalid, before any edit is made.
    form.from_conf(conf_of({"graph:fixed_lines=1,x", "graph:draw_fixed_lines=true"}));
    ASSERT_EQ(form.edtFixedLines->Tag, 1);
    form.edtFixedLines->setFocus();
    form.edtFixedLines->selectAll();
    QTest::keyClick(form.edtFixedLines, Qt::Key_Backspace);
    EXPECT_EQ(form.edtFixedLines->Text(), "");
    EXPECT_EQ(form.edtFixedLines->Tag, 0);
    EXPECT_FALSE(form.traffic_graph_changed);
    EXPECT_EQ(ui::FromQColor(form.edtFixedLines->palette().color(QPalette::Base)), ui::ColorToRGB(ui::clWindow));
    // Nothing drawn either way when "Draw fixed lines" is off.
    form.edtFixedLines->SetText("5");
    form.chkDrawFixedLines->SetChecked(false);
    EXPECT_TRUE(form.fixed_lines().empty());
}

// The mark says whether the text shown reads, whatever changed it: typed,
// undone, redone, pasted, or set by the program.  An empty field reads.
TEST(Options, FixedLinesMarkFollowsTheTextWhateverChangedIt) {
    // The helpers below change the field three ways: typed key by key, through the platform's
    // standard undo and redo keys, and pasted through the clipboard.
    const auto type = [](QLineEdit& field, const char* text) { QTest::keyClicks(&field, text); };
    const auto keys = [](QLineEdit& field, QKeySequence::StandardKey key) {
        const QKeySequence sequence(key);
        // A standard key can have no binding on some platforms; this assert stops the case rather
        // than sending nothing.
        ASSERT_FALSE(sequence.isEmpty());
        QTest::keySequence(&field, sequence);
    };
    const auto paste = [](QLineEdit& field, const char* text) {
        QGuiApplication::clipboard()->setText(text);
        QTest::keySequence(&field, QKeySequence(QKeySequence::Paste));
    };
    // stored is the fixed_lines setting before the change, text is the field's text expected after
    // it, and reads says whether that text parses.
    const struct {
        const char* what;
        const char* stored;
        std::function<void(QLineEdit&)> change;
        std::string text;
        bool reads;
    } cases[] = {
        {"typed", "", [&](QLineEdit& f) { type(f, "x"); }, "x", false},
        {"typed, then undone with Ctrl+Z", "",
         [&](QLineEdit& f) {
             type(f, "x");
             keys(f, QKeySequence::Undo);
         },
         "", true},
        {"typed over the stored text, then undone", "10",
         [&](QLineEdit& f) {
             f.selectAll();
             type(f, "y");
             keys(f, QKeySequence::Undo);
         },
         "10", true},
        {"undone, then redone", "",
         [&](QLineEdit& f) {
             type(f, "x");
             keys(f, QKeySequence::Undo);
             keys(f, QKeySequence::Redo);
         },
         "x", false},
        {"pasted", "", [&](QLineEdit& f) { paste(f, "5, z"); }, "5, z", false},
        {"a bad text pasted over", "1,x",
         [&](QLineEdit& f) {
             f.selectAll();
             paste(f, "5 10");
         },
         "5 10", true},
        {"emptied by the program", "1,x", [](QLineEdit& f) { f.setText(""); }, "", true},
        {"set by the program", "", [](QLineEdit& f) { f.setText("w"); }, "w", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TfrmOptions form;
        std::vector<std::string> settings{"graph:draw_fixed_lines=true"};
        // An empty stored text adds no fixed_lines key, so the field starts from its own default.
        if (*c.stored) settings.push_back(std::string("graph:fixed_lines=") + c.stored);
        form.from_conf(conf_of(settings));
        // The form is shown and its events processed so the field can take focus and be painted
        // for the grab.
        form.show();
        ui_test::ProcessEvents();
        form.edtFixedLines->setFocus();
        // Moves the cursor after the stored text without selecting it, so typed text is appended.
        form.edtFixedLines->end(false);
        c.change(*form.edtFixedLines);
        ui_test::ProcessEvents();
        ASSERT_EQ(form.edtFixedLines->Text(), c.text);
        EXPECT_EQ(form.edtFixedLines->Tag, c.reads ? 0 : 1);
        const QImage shown = ui_test::Grab(*form.edtFixedLines);
        // Samples near the right edge, 6 pixels in at mid-height, where the short texts here leave
        // only background.
        EXPECT_EQ(ui_test::PixelAt(shown, shown.width() - 6, shown.height() / 2),
                  c.reads ? ui::ColorToRGB(ui::clWindow) : ui::clRed);
        EXPECT_EQ(ui::FromQColor(form.edtFixedLines->palette().color(QPalette::Text)),
                  c.reads ? ui::ColorToRGB(ui::clWindowText) : ui::clWhite);
    }
}

TEST(Options, SubdivisionsByListIndex) {
    TfrmOptions form;
    // List index 0 to 4 gives 0, 2, 4, 5 and 10 subdivisions; index -1, meaning no selection,
    // gives 0.
    const unsigned expected[] = {0, 2, 4, 5, 10};
    for (int index = 0; index < 5; ++index) {
        form.cboxSubdivisions->SetItemIndex(index);
        EXPECT_EQ(form.subdivisions(), expected[index]) << index;
    }
    form.cboxSubdivisions->SetItemIndex(-1);
    EXPECT_EQ(form.subdivisions(), 0u);
}

TEST(Options, MaxShownAxlesOutsideItsRangeShowsTheNearestBound) {
    // Out-of-range values are clamped to the range 2 to 24: 1 gives 2, while 25 and 100000 give
    // 24. "many" does not parse and leaves the design value 8. to_conf then writes the value
    // shown.
    for (const auto& [stored, shown] : std::vector<std::pair<std::string, int>>{
             {"1", 2}, {"25", 24}, {"100000", 24}, {"13", 13}, {"many", 8}}) {
        TfrmOptions form;
        form.from_conf(conf_of({"vehicle_list:max_shown_axles=" + stored}));
        EXPECT_EQ(form.edtMaxShownAxles->Value(), shown) << stored;
        EXPECT_EQ(form.to_conf()->getUnsigned("vehicle_list", "max_shown_axles"), static_cast<unsigned>(shown));
    }
}

TEST(Options, ChangeFlagsFollowTheUsersEditsOnly) {
    // The scripted answers in dialogs->directories and dialogs->colors are used in order, one per
    // dialog opened; std::nullopt answers as a cancel.
    ui_test::ScopedRecording recording;
    tolvex_d_test::ScopedDialogs dialogs;
    TfrmOptions form;
    form.show();
    // A fill that changes every control still ends with clear flags.
    form.from_conf(conf_of({"photo_and_info:swap=true", "photo_and_info:auto_scale=true",
                            "vehicle_list:max_shown_axles=3", "vehicle_list:find_overloaded=false",
                            "graph:tight_x_lim=true", "global:sites_dir=/srv/sites"}));
    // Flag order: traffic graph, axle columns, axle colours, swap, find overloaded, auto scale,
    // sites dir.
    auto flags = [&] {
        return std::vector<bool>{form.traffic_graph_changed, form.axle_columns_changed,
                                 form.axle_colors_changed,   form.swap_changed,
                                 form.find_overloaded_changed, form.auto_scale_changed,
                                 form.sites_dir_changed};
    };
    EXPECT_EQ(flags(), std::vector<bool>(7, false));

    // On its box: the check box may be wider than its text.
    QTest::mouseClick(form.chkAutoRecalculate, Qt::LeftButton, {}, QPoint(6, form.chkAutoRecalculate->height() / 2));
    EXPECT_TRUE(form.chkAutoRecalculate->Checked());
    // Ticking "Auto Recalculate" sets the sixth flag, auto_scale_changed, and no other.
    EXPECT_EQ(flags(), (std::vector<bool>{false, false, false, false, false, true, false}));

    // The same directory again: no flag; the label keeps "/" separators.
    dialogs->directories = {std::string("\\srv\\sites"), std::string("C:\\other\\sites"), std::nullopt};
    form.btnSelectSiteDir->Click();
    EXPECT_FALSE(form.sites_dir_changed);
    EXPECT_EQ(dialogs->directoryCaptions.at(0), "Select directory for sites");
    // The dialog opens at the stored directory, given with backslashes.
    EXPECT_EQ(dialogs->startDirectories.at(0), "\\srv\\sites");
    // Focus returns to the axle spin edit afterwards, which can only be checked while the form is
    // the active window.
    EXPECT_TRUE(form.edtMaxShownAxles->hasFocus() || !form.isActiveWindow());
    form.btnSelectSiteDir->Click();
    EXPECT_TRUE(form.sites_dir_changed);
    EXPECT_EQ(form.lblSitesDir->Caption(), "C:/other/sites");
    form.btnSelectSiteDir->Click();  // cancelled
    EXPECT_EQ(form.lblSitesDir->Caption(), "C:/other/sites");

    // Colours: a confirmed choice sets the colour and its own flag.
    dialogs->colors = {std::nullopt, ui::TColor(0x123456), ui::TColor(0x654321)};
    form.ColorDialog1.CustomColors = {"ColorA=ABCDEF"};
    auto* background = color_box(form, "colorBackground");
    QTest::mouseClick(background, Qt::LeftButton);
    EXPECT_FALSE(form.traffic_graph_changed);
    EXPECT_EQ(background->Color(), 0xFFFFFF);
    QTest::mouseClick(background, Qt::LeftButton);
    EXPECT_TRUE(form.traffic_graph_changed);
    EXPECT_EQ(form.color(5), 0x123456);
    // The colour dialog is opened with the custom colours the form held at that moment.
    EXPECT_EQ(dialogs->customColorsShown.back(), std::vector<std::string>{"ColorA=ABCDEF"});
    EXPECT_FALSE(form.axle_colors_changed);
    QTest::mouseClick(color_box(form, "colorOverloaded3"), Qt::LeftButton);
    EXPECT_TRUE(form.axle_colors_changed);
    EXPECT_EQ(form.axle_colors()[2][1], 0x654321);
    EXPECT_EQ(form.to_conf()->getString("color", "colorOverloaded3"), "654321");

    // A refill clears them again.
    form.from_conf(TVX_Conf());
    EXPECT_EQ(flags(), std::vector<bool>(7, false));
    EXPECT_EQ(form.color(5), 0x123456);  // no [color]: the controls keep what they show
    // These four changes are made outside from_conf, and each sets one flag, whereas the fill just
    // before set none; the axle colour, auto scale and sites dir flags stay clear.
    form.edtMaxShownAxles->stepUp();
    form.chkSwap->SetChecked(true);
    form.chkFindOverloaded->SetChecked(false);
    form.cboxSubdivisions->OnChange(form.cboxSubdivisions);
    EXPECT_EQ(flags(), (std::vector<bool>{true, true, false, true, true, false, false}));
}

TEST(Options, EnterConfirmsAndEscapeCancelsTheModalShowing) {
    TfrmOptions form;
    for (const auto& [key, result] : std::vector<std::pair<Qt::Key, ui::TModalResult>>{
             {Qt::Key_Return, ui::mrOk}, {Qt::Key_Escape, ui::mrCancel}}) {
        // A zero-delay timer fires once ShowModal's event loop is running; the key goes to the
        // focused widget, or to the form when nothing has focus.
        QTimer::singleShot(0, &form, [&form, key = key] {
            QTest::keyClick(form.focusWidget() ? form.focusWidget() : &form, key);
        });
        EXPECT_EQ(form.ShowModal(), result);
        // The form is hidden after each result, so the next ShowModal starts from a closed
        // dialogue.
        EXPECT_FALSE(form.isVisible());
    }
    QTimer::singleShot(0, &form, [&form] { form.tbOK->Click(); });
    EXPECT_EQ(form.ShowModal(), ui::mrOk);
    QTimer::singleShot(0, &form, [&form] { form.tbCancel->Click(); });
    EXPECT_EQ(form.ShowModal(), ui::mrCancel);
}

// Tools|Options shows the one dialogue again and again, refilled each time:
// it opens at the desktop's centre at every showing, whether the one before
// ended with OK or Cancel, though the note of the sites folder this run
// works on (two wrapped lines) came after the dialogue was built.
TEST(Options, OpensAtTheDesktopCentreAtEveryShowing) {
    // The owner is smaller than the screen and placed off centre, so centring on the owner would
    // not pass the checks below.
    QWidget owner;
    owner.setGeometry(60, 50, 700, 740);
    owner.show();
    TfrmOptions form(&owner);
    // As a window of its own the form is placed separately from its owner.
    form.setWindowFlag(Qt::Window);
    const TVX_Conf settings;
    form.from_conf(settings);
    form.setSitesDirInUse("/home/engineer/bridges/weigh-in-motion/sites");

    // The client area as "x,y wxh".
    std::vector<std::string> shown;
    QRect first;
    for (int showing = 0; showing < 4; ++showing) {
        form.from_conf(settings);
        // The geometry is read inside the modal loop, after pending events are processed; even
        // showings then end with Cancel and odd ones with OK.
        QTimer::singleShot(0, &form, [&form, &shown, &first, showing] {
            ui_test::ProcessEvents();
            const QRect at = form.geometry();
            if (shown.empty()) first = at;
            shown.push_back(std::to_string(at.x()) + "," + std::to_string(at.y()) + " " + std::to_string(at.width()) +
                            "x" + std::to_string(at.height()));
            (showing % 2 ? form.tbOK : form.tbCancel)->Click();
        });
        form.ShowModal();
    }
    ASSERT_EQ(shown.size(), 4u);
    // Every showing must land exactly where the first one did.
    for (const std::string& at : shown) EXPECT_EQ(at, shown.front());
    const QRect area = form.screen()->availableGeometry();
    // Centring can only be judged when the whole dialogue fits in the available area.
    ASSERT_TRUE(area.contains(first)) << "the test screen holds the dialogue whole";
    // Each axis may be off by one pixel, which allows for halving an odd difference in size.
    EXPECT_LE(std::abs(first.center().x() - area.center().x()), 1) << shown.front();
    EXPECT_LE(std::abs(first.center().y() - area.center().y()), 1) << shown.front();
}

}  // namespace

}  // namespace tolvex_d_options_test

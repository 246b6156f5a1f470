/*
 * Builds the Options dialogue, loads its controls from a TVX_Conf and writes them back into a
 * fresh one. build lays out a sites-folder row over three columns of group boxes, then indexes the
 * colour controls by tag: graph colours in colors_, axle colours in axleColors_ by lane (tag / 10)
 * and by normal or overloaded (tag % 10). from_conf, to_conf, color and axle_colors all work
 * through these two tables. Change handlers raise flags such as traffic_graph_changed, and
 * from_conf clears them after filling, so loaded values are the baseline. The fixed-lines field
 * carries a mark in its Tag (0 readable, 1 not), which is updated on every text change; to_conf
 * and fixed_lines skip marked text, and done keeps the dialogue open on OK while unreadable_field
 * returns a message.
 */
#include "src/tolvex_d_options.h"

#include "utils/convert.h"
#include "utils/parseline.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QVBoxLayout>

#include <algorithm>
#include <optional>
#include <stdexcept>

using ui::TColor;

namespace {

// Caption lblSitesDir shows when no sites folder is set; to_conf writes no sites_dir while it
// shows, and the folder dialogue then starts on an empty path.
constexpr const char* kNone = "NONE";

// Design values of one colour control: its tag, its object name (also its key in the [color]
// section, both read and written), a caption (empty for axle boxes, whose grid supplies lane and
// column captions) and its default colour.
struct ColorDesign {
    int tag;
    const char* name;
    const char* label;
    TColor color;
};

// Tags 0 to 9 are the keys of colors_ and the values color(tag) accepts; each entry gets its own
// row in the colour grid, in this order.
constexpr ColorDesign kGraphColors[] = {
    {0, "colorLane1", "Trucks lane 1:", ui::clGray},
    {1, "colorLane2", "Trucks lane 2:", ui::clGray},
    {2, "colorLane3", "Trucks lane 3:", ui::clGray},
    {3, "colorLane4", "Trucks lane 4:", ui::clGray},
    {4, "colorCars", "Cars:", ui::clBlue},
    {5, "colorBackground", "Background:", ui::clWhite},
    {6, "colorGridlines", "Gridlines:", ui::clLime},
    {7, "colorAboveExtents", "Above/below extents:", ui::clRed},
    {8, "colorTemperature", "Temperature:", ui::clFuchsia},
    {9, "colorText", "Text:", ui::clBlack},
};

// The tag places the box: the tens digit is the lane row, the units digit the column (0 normal, 1
// overloaded). Tag 21 goes to grid row 3, column 2 (lane 3, Overloaded) and to axleColors_[2][1].
constexpr ColorDesign kAxleColors[] = {
    {0, "colorNormal1", "", ui::clRed},     {1, "colorOverloaded1", "", ui::clRed},
    {10, "colorNormal2", "", ui::clYellow}, {11, "colorOverloaded2", "", ui::clYellow},
    {20, "colorNormal3", "", ui::clLime},   {21, "colorOverloaded3", "", ui::clLime},
    {30, "colorNormal4", "", ui::clAqua},   {31, "colorOverloaded4", "", ui::clAqua},
};

ui::TCheckBox* check_box(QWidget* parent, const char* name, const char* caption) {
    auto* box = ui::Named<ui::TCheckBox>(parent, name);
    box->SetCaption(caption);
    return box;
}

// The fixed-line weights as text fields: split at commas, tabs and blanks.
ParseLine fixed_line_fields(const std::string& text) {
    return ParseLine(text, ", \t", 0u, true, false, false);
}

// A settings value that does not convert keeps the default: the settings
// file is edited by hand, and one bad entry must not stop the fill.
template <class F, class T>
T value_or(F read, T def) {
    try {
        return read();
    } catch (const std::exception&) {
        return def;
    }
}

// The first field that is not a number; none when every field reads.
std::optional<std::string> non_number(const ParseLine& fields) {
    for (unsigned i = 0; i < fields.size(); ++i)
        if (!value_or([&] { return (Convert::str2float(fields[i]), true); }, false)) return fields[i];
    return std::nullopt;
}

bool read_bool(const TVX_Conf& conf, const std::string& section, const std::string& key, bool def) {
    // def goes both to getBool and to value_or, so the result is def whether the entry is missing
    // (as getBool handles it) or fails to convert.
    return value_or([&] { return conf.getBool(section, key, def); }, def);
}

int read_int(const TVX_Conf& conf, const std::string& section, const std::string& key, int def) {
    return value_or([&] { return conf.getInt(section, key, def); }, def);
}

// The colour control takes the [color] entry of its name when there is one
// that parses.
void read_color(const TVX_Conf& conf, ui::TColorBox* box) {
    const std::string key = box->objectName().toStdString();
    // Without an entry the box keeps the colour it already has: the design default, or the value
    // from an earlier fill.
    if (!conf.has("color", key)) return;
    try {
        // Read as hex: to_conf writes graph colours padded to 8 digits and axle colours unpadded,
        // and both forms pass through here.
        box->SetColor(static_cast<TColor>(Convert::hexstr2unsigned(conf.getString("color", key))));
    } catch (const std::exception&) {
        // Left at its colour.
    }
}

}  // namespace

TfrmOptions::TfrmOptions(QWidget* owner) : TDialogForm(owner) {
    build();
}

void TfrmOptions::build() {
    setObjectName("frmOptions");
    SetCaption("Options");
    setMinimumWidth(125);

    auto* outer = Body();

    // Row 0 holds the sites group across all three columns; row 1 holds the three column layouts.
    auto* body = new QGridLayout;
    // The columns stand off the bottom edge as far as off the sides.
    body->setContentsMargins(6, 0, 6, 6);
    outer->addLayout(body, 1);
    // The sites folder across the top, so that the note of the folder in use
    // keeps to a line or two; the groups below in three columns: in two the
    // dialogue would not fit a 720-pixel screen.
    const auto add_column = [body](int index) {
        auto* c = new QVBoxLayout;
        body->addLayout(c, 1, index);
        return c;
    };
    auto* left = add_column(0);
    auto* middle = add_column(1);
    auto* right = add_column(2);

    groupboxSitesDir = ui::Named<ui::TGroupBox>(this, "groupboxSitesDir");
    groupboxSitesDir->SetCaption("Sites Directory");
    {
        auto* rows = new QVBoxLayout(groupboxSitesDir);
        auto* l = new QHBoxLayout;
        rows->addLayout(l);
        lblSitesDir = ui::Named<ui::TLabel>(groupboxSitesDir, "lblSitesDir");
        lblSitesDir->SetCaption(kNone);
        // Plain text, so a folder name is shown exactly as it is, with no rich-text
        // interpretation.
        lblSitesDir->setTextFormat(Qt::PlainText);
        l->addWidget(lblSitesDir, 1);
        btnSelectSiteDir = ui::Named<ui::TButton>(groupboxSitesDir, "btnSelectSiteDir");
        btnSelectSiteDir->SetCaption("Select");
        l->addWidget(btnSelectSiteDir);
        lblSitesDirInUse = ui::Named<ui::TLabel>(groupboxSitesDir, "lblSitesDirInUse");
        lblSitesDirInUse->setTextFormat(Qt::PlainText);
        lblSitesDirInUse->setWordWrap(true);
        // Stays hidden until showSitesDirInUse finds that the folder in use differs from the
        // setting.
        lblSitesDirInUse->hide();
        rows->addWidget(lblSitesDirInUse);
    }
    body->addWidget(groupboxSitesDir, 0, 0, 1, 3);

    groupboxSaving = ui::Named<ui::TGroupBox>(this, "groupboxSaving");
    groupboxSaving->SetCaption("Data");
    {
        auto* l = new QVBoxLayout(groupboxSaving);
        l->addWidget(chkXMLDefault = check_box(groupboxSaving, "chkXMLDefault", "Use XML by default"));
        l->addWidget(chkAutoSave = check_box(groupboxSaving, "chkAutoSave", "Auto save"));
        l->addWidget(chkSaveOnlyChanged =
                         check_box(groupboxSaving, "chkSaveOnlyChanged", "Save only changed vehicles"));
    }
    left->addWidget(groupboxSaving);

    groupboxWarnings = ui::Named<ui::TGroupBox>(this, "groupboxWarnings");
    groupboxWarnings->SetCaption("Warnings");
    {
        auto* l = new QVBoxLayout(groupboxWarnings);
        l->addWidget(chkWarningDialogs = check_box(groupboxWarnings, "chkWarningDialogs", "Warning dialogs"));
        l->addWidget(chkWarningBeeps = check_box(groupboxWarnings, "chkWarningBeeps", "Warning beeps"));
    }
    left->addWidget(groupboxWarnings);

    groupboxVehicleList = ui::Named<ui::TGroupBox>(this, "groupboxVehicleList");
    groupboxVehicleList->SetCaption("Vehicle List and Graph");
    {
        auto* g = groupboxVehicleList;
        auto* l = new QVBoxLayout(g);
        l->addWidget(chkAutoClearGraph = check_box(g, "chkAutoClearGraph", "Auto clear vehicle graph"));
        l->addWidget(chkAutoAxleMode = check_box(g, "chkAutoAxleMode", "Auto axle mode"));
        l->addWidget(chkFindOverloaded = check_box(g, "chkFindOverloaded", "Find overloaded"));
        l->addWidget(chkAutoSort = check_box(g, "chkAutoSort", "Auto sort"));
        l->addWidget(chkKeepSelected = check_box(g, "chkKeepSelected", "Keep selected"));
        auto* row = new QHBoxLayout;
        auto* caption = new ui::TLabel(g);
        caption->SetCaption("Number of shown axles:");
        row->addWidget(caption);
        edtMaxShownAxles = ui::Named<ui::TSpinEdit>(g, "edtMaxShownAxles");
        // Not editable: only the arrows change the value, so no typed text can leave it
        // unreadable, and unreadable_field does not check it.
        edtMaxShownAxles->SetRange(2, 24);
        edtMaxShownAxles->SetValue(8);
        edtMaxShownAxles->SetEditable(false);
        caption->setBuddy(edtMaxShownAxles);
        row->addWidget(edtMaxShownAxles);
        l->addLayout(row);
    }
    left->addWidget(groupboxVehicleList);
    left->addStretch();

    groupboxPhotoAndInfo = ui::Named<ui::TGroupBox>(this, "groupboxPhotoAndInfo");
    groupboxPhotoAndInfo->SetCaption("Vehicle Photo and Info");
    {
        auto* g = groupboxPhotoAndInfo;
        auto* l = new QVBoxLayout(g);
        l->addWidget(chkSwap = check_box(g, "chkSwap", "Info on top"));
        l->addWidget(chkTrackPhoto = check_box(g, "chkTrackPhoto", "Track photo"));
        l->addWidget(chkTrackInfo = check_box(g, "chkTrackInfo", "Track info"));
        l->addWidget(chkAutoScale = check_box(g, "chkAutoScale", "Auto Scale"));
        l->addWidget(chkAutoRecalculate = check_box(g, "chkAutoRecalculate", "Auto Recalculate"));
        l->addWidget(chkNeverWeigh = check_box(g, "chkNeverWeigh", "Never Weigh"));
    }
    middle->addWidget(groupboxPhotoAndInfo);

    groupboxAxleColors = ui::Named<ui::TGroupBox>(this, "groupboxAxleColors");
    groupboxAxleColors->SetCaption("Axle Colors");
    {
        auto* l = new QGridLayout(groupboxAxleColors);
        // Column captions go in row 0 (columns 1 and 2), lane captions in column 0 (rows 1 to 4),
        // matching the tag placement below.
        const char* columns[] = {"Normal", "Overloaded"};
        for (int c = 0; c < 2; ++c) {
            auto* caption = new ui::TLabel(groupboxAxleColors);
            caption->SetCaption(columns[c]);
            l->addWidget(caption, 0, c + 1);
        }
        for (int r = 0; r < 4; ++r) {
            auto* caption = new ui::TLabel(groupboxAxleColors);
            caption->SetCaption("Lane " + std::to_string(r + 1) + ":");
            l->addWidget(caption, r + 1, 0);
        }
        for (const auto& d : kAxleColors) {
            auto* box = ui::Named<ui::TColorBox>(groupboxAxleColors, d.name);
            box->Tag = d.tag;
            box->SetColor(d.color);
            box->setMinimumSize(40, 16);
            // Every axle box shares one handler; choose_color finds the clicked box through the
            // sender.
            box->OnClick = [this](ui::TObject* s) { colorAxleClick(s); };
            // Tag 30 lands in row 4, column 1, under "Normal" beside "Lane 4:".
            l->addWidget(box, d.tag / 10 + 1, d.tag % 10 + 1);
        }
    }
    middle->addWidget(groupboxAxleColors);

    radioUpdateChannel = ui::Named<ui::TRadioGroup>(this, "radioUpdateChannel");
    radioUpdateChannel->SetCaption("Update Channel");
    radioUpdateChannel->AddItem("Stable");
    radioUpdateChannel->AddItem("Testing");
    // to_conf stores only whether index 1 ("Testing") is chosen, so any other index reads back as
    // Stable.
    radioUpdateChannel->SetItemIndex(0);
    radioUpdateChannel->SetColumns(2);
    middle->addWidget(radioUpdateChannel);
    middle->addStretch();

    groupboxGraph = ui::Named<ui::TGroupBox>(this, "groupboxGraph");
    groupboxGraph->SetCaption("Traffic Graph");
    {
        auto* g = groupboxGraph;
        auto* l = new QGridLayout(g);
        auto* caption = new ui::TLabel(g);
        caption->SetCaption("Subdivisions [t]");
        l->addWidget(caption, 0, 0);
        cboxSubdivisions = ui::Named<ui::TComboBox>(g, "cboxSubdivisions");
        // The item order must match the switch in subdivisions() and the clamp to 0..4 in
        // from_conf.
        for (const char* item : {"None", "5.0 t", "2.5 t", "2.0 t", "1.0 t"}) cboxSubdivisions->AddItem(item);
        cboxSubdivisions->SetItemIndex(0);
        l->addWidget(cboxSubdivisions, 0, 1);
        l->addWidget(chkDrawFixedLines = check_box(g, "chkDrawFixedLines", "Draw fixed lines"), 1, 0, 1, 2);
        l->addWidget(chkTightXLim = check_box(g, "chkTightXLim", "Tight x-axis limits"), 2, 0, 1, 2);
        auto* linesCaption = new ui::TLabel(g);
        linesCaption->SetCaption("Fixed lines  [t]");
        l->addWidget(linesCaption, 3, 0);
        edtFixedLines = ui::Named<ui::TEdit>(g, "edtFixedLines");
        // This is set before the textChanged connection below, so mark_fixed_lines does not run
        // for the design text.
        edtFixedLines->setText("7.5,15,30");
        l->addWidget(edtFixedLines, 3, 1);
    }
    right->addWidget(groupboxGraph);

    groupboxColors = ui::Named<ui::TGroupBox>(this, "groupboxColors");
    groupboxColors->SetCaption("Traffic Graph Colors");
    {
        auto* l = new QGridLayout(groupboxColors);
        int row = 0;
        for (const auto& d : kGraphColors) {
            auto* caption = new ui::TLabel(groupboxColors);
            caption->SetCaption(d.label);
            l->addWidget(caption, row, 0);
            auto* box = ui::Named<ui::TColorBox>(groupboxColors, d.name);
            box->Tag = d.tag;
            box->SetColor(d.color);
            box->setMinimumSize(40, 16);
            // All graph colour boxes share this handler, so a colour chosen in any of them sets
            // traffic_graph_changed.
            box->OnClick = [this](ui::TObject* s) { colorBackgroundClick(s); };
            // row advances once per entry, so each caption and box pair takes its own grid row in
            // table order.
            l->addWidget(box, row++, 1);
        }
    }
    right->addWidget(groupboxColors);
    right->addStretch();

    // The size the content needs; no caption is cut.
    resize(sizeHint());

    // The colour map and the axle table are found by parent and tag.
    for (auto* box : ui::ColorBoxesOf(groupboxColors)) colors_[box->Tag] = box;
    // Each box found goes into axleColors_ by its tag, in whatever order the boxes are returned.
    for (auto* box : ui::ColorBoxesOf(groupboxAxleColors)) {
        const auto row = static_cast<std::size_t>(box->Tag / 10);
        const auto column = static_cast<std::size_t>(box->Tag % 10);
        // Rows are added as they are needed, each with two null slots; any slot no box fills stays
        // null and is skipped by from_conf and to_conf, and reads as colour 0 in axle_colors.
        if (axleColors_.size() <= row) axleColors_.resize(row + 1, std::vector<ui::TColorBox*>(2));
        // Tag 11 (colorOverloaded2) fills axleColors_[1][1].
        axleColors_[row][column] = box;
    }

    // Handlers are assigned last, so that the design values set above raise
    // no flags.
    cboxSubdivisions->OnChange = [this](ui::TObject* s) { cboxSubdivisionsChange(s); };
    chkDrawFixedLines->OnClick = [this](ui::TObject* s) { chkDrawFixedLinesClick(s); };
    // Tight x-axis limits uses the same handler, so toggling it also flags the traffic graph as
    // changed.
    chkTightXLim->OnClick = [this](ui::TObject* s) { chkDrawFixedLinesClick(s); };
    // OnChange only raises the change flag; the readable mark is kept by the textChanged
    // connection below.
    edtFixedLines->OnChange = [this](ui::TObject* s) { edtFixedLinesChange(s); };
    // The mark follows the text whatever changes it: typing, undo, a paste
    // or the program; a mark left from another text would brand this one.
    connect(edtFixedLines, &QLineEdit::textChanged, this, [this] { ui::Guarded([this] { mark_fixed_lines(); }); });
    edtMaxShownAxles->OnChange = [this](ui::TObject* s) { edtMaxShownAxlesChange(s); };
    chkSwap->OnClick = [this](ui::TObject* s) { chkSwapClick(s); };
    // All three boxes set the same flag, auto_scale_changed.
    for (auto* box : {chkAutoScale, chkAutoRecalculate, chkNeverWeigh})
        box->OnClick = [this](ui::TObject* s) { chkAutoScaleClick(s); };
    chkFindOverloaded->OnClick = [this](ui::TObject* s) { chkFindOverloadedClick(s); };
    btnSelectSiteDir->OnClick = [this](ui::TObject* s) { btnSelectSiteDirClick(s); };
}

// Records the folder this run works on, which can differ from the stored setting, and updates the
// note under the setting.
void TfrmOptions::setSitesDirInUse(const std::string& directory) {
    sitesDirInUse_ = directory;
    showSitesDirInUse();
}

void TfrmOptions::showSitesDirInUse() {
    // The setting alone would read "NONE" (or another folder) while this run
    // works on the folder it was started with.
    const bool differs = !sitesDirInUse_.empty() && sitesDirInUse_ != lblSitesDir->Caption();
    // With the setting "NONE" and "D:/sites" in use, differs is true and the note shows. With
    // nothing in use, or once the setting matches the folder in use, the note is hidden.
    lblSitesDirInUse->SetCaption(differs ? "In use: " + sitesDirInUse_ + " (from the command line)" : "");
    lblSitesDirInUse->setVisible(differs);
}

void TfrmOptions::from_conf(const TVX_Conf& conf) {
    // A missing entry shows kNone, for which to_conf writes no sites_dir.
    lblSitesDir->SetCaption(conf.has("global", "sites_dir") ? conf.getString("global", "sites_dir") : kNone);
    // This runs after the caption is set, because the comparison reads that caption.
    showSitesDirInUse();

    chkAutoClearGraph->SetChecked(read_bool(conf, "vehicle_graph", "auto_clear", false));
    chkAutoAxleMode->SetChecked(read_bool(conf, "vehicle_graph", "auto_axle_mode", true));
    edtMaxShownAxles->SetValue(read_int(conf, "vehicle_list", "max_shown_axles", 8));
    chkAutoSort->SetChecked(read_bool(conf, "vehicle_list", "auto_sort", false));
    chkKeepSelected->SetChecked(read_bool(conf, "vehicle_list", "keep_selected", false));
    chkFindOverloaded->SetChecked(read_bool(conf, "vehicle_list", "find_overloaded", true));
    chkXMLDefault->SetChecked(read_bool(conf, "options", "xml_default", false));
    chkAutoSave->SetChecked(read_bool(conf, "options", "auto_save", false));
    chkSaveOnlyChanged->SetChecked(read_bool(conf, "options", "save_only_changed", false));
    chkWarningDialogs->SetChecked(read_bool(conf, "options", "warning_dialogs", true));
    chkWarningBeeps->SetChecked(read_bool(conf, "options", "warning_beeps", true));
    radioUpdateChannel->SetItemIndex(read_bool(conf, "options", "update_channel_testing", false) ? 1 : 0);
    // A stored index outside the combo's items is clamped: 7 selects 4 ("1.0 t"), and -3 selects 0
    // ("None").
    cboxSubdivisions->SetItemIndex(std::clamp(read_int(conf, "graph", "subdivisions", 0), 0, 4));
    chkDrawFixedLines->SetChecked(read_bool(conf, "graph", "draw_fixed_lines", false));
    // The stored text is kept for unreadable_field's message about an emptied field; it is empty
    // when the entry is missing.
    storedFixedLines_ = conf.has("graph", "fixed_lines") ? conf.getString("graph", "fixed_lines") : "";
    edtFixedLines->SetText(storedFixedLines_);
    chkTightXLim->SetChecked(read_bool(conf, "graph", "tight_x_lim", false));

    // The colour tables are filled in build, which the constructor runs before any fill.
    for (const auto& [tag, box] : colors_) read_color(conf, box);
    for (const auto& row : axleColors_)
        for (auto* box : row)
            if (box) read_color(conf, box);

    // The custom colour list is replaced only when the entry exists; otherwise the dialogue keeps
    // its current list.
    if (conf.has("color", "CustomColors")) {
        ColorDialog1.CustomColors.clear();
        // Items are split at commas, and each "name;value" becomes a "name=value" line, the
        // reverse of the joining in to_conf. For example, "ColorA;FFFFFF" becomes "ColorA=FFFFFF".
        const ParseLine items(conf.getString("color", "CustomColors"), ",", 0u, false, false, false);
        for (unsigned i = 0; i < items.size(); ++i) {
            const std::string& item = items[i];
            const auto semicolon = item.find(';');
            // An item that cannot be split is skipped, like a bad colour.
            if (semicolon == std::string::npos) continue;
            ColorDialog1.CustomColors.push_back(item.substr(0, semicolon) + "=" + item.substr(semicolon + 1));
        }
    }

    chkSwap->SetChecked(read_bool(conf, "photo_and_info", "swap", false));
    chkTrackPhoto->SetChecked(read_bool(conf, "photo_and_info", "track_photo", false));
    chkTrackInfo->SetChecked(read_bool(conf, "photo_and_info", "track_info", false));
    chkAutoScale->SetChecked(read_bool(conf, "photo_and_info", "auto_scale", false));
    chkAutoRecalculate->SetChecked(read_bool(conf, "photo_and_info", "auto_recalculate", false));
    chkNeverWeigh->SetChecked(read_bool(conf, "photo_and_info", "never_weigh", false));

    // Flags raised by handlers while the controls were set above are cleared, so only the user's
    // later changes count.
    clear_flags();
}

std::unique_ptr<TVX_Conf> TfrmOptions::to_conf() const {
    auto conf = std::make_unique<TVX_Conf>();
    if (lblSitesDir->Caption() != kNone) conf->set("global", "sites_dir", lblSitesDir->Caption());

    conf->setBool("vehicle_graph", "auto_clear", chkAutoClearGraph->Checked());
    conf->setBool("vehicle_graph", "auto_axle_mode", chkAutoAxleMode->Checked());
    // The spinner's range is 2 to 24, so the cast never sees a negative value.
    conf->setUnsigned("vehicle_list", "max_shown_axles", static_cast<unsigned>(edtMaxShownAxles->Value()));
    conf->setBool("vehicle_list", "auto_sort", chkAutoSort->Checked());
    conf->setBool("vehicle_list", "keep_selected", chkKeepSelected->Checked());
    conf->setBool("vehicle_list", "find_overloaded", chkFindOverloaded->Checked());
    conf->setBool("options", "xml_default", chkXMLDefault->Checked());
    conf->setBool("options", "auto_save", chkAutoSave->Checked());
    conf->setBool("options", "save_only_changed", chkSaveOnlyChanged->Checked());
    conf->setBool("options", "warning_dialogs", chkWarningDialogs->Checked());
    conf->setBool("options", "warning_beeps", chkWarningBeeps->Checked());
    conf->setBool("options", "update_channel_testing", radioUpdateChannel->ItemIndex() == 1);
    // max keeps "no selection" (-1) from becoming a huge unsigned value; it is stored as 0.
    conf->setUnsigned("graph", "subdivisions", static_cast<unsigned>(std::max(0, cboxSubdivisions->ItemIndex())));
    conf->setBool("graph", "draw_fixed_lines", chkDrawFixedLines->Checked());
    // The text is written only when it is marked readable and is not empty; otherwise this conf
    // has no fixed_lines entry.
    if (edtFixedLines->Tag == 0 && !edtFixedLines->Text().empty())
        conf->set("graph", "fixed_lines", edtFixedLines->Text());
    conf->setBool("graph", "tight_x_lim", chkTightXLim->Checked());

    for (const auto& [tag, box] : colors_)
        conf->set("color", box->objectName().toStdString(),
                  Convert::unsigned2HEX(static_cast<unsigned>(box->Color()), 8));
    for (const auto& row : axleColors_)
        for (auto* box : row)
            if (box)
                conf->set("color", box->objectName().toStdString(),
                          Convert::unsigned2HEX(static_cast<unsigned>(box->Color())));
    // Each "name=value" line is written as "name;value", and items are separated by commas, in the
    // form from_conf splits.
    if (!ColorDialog1.CustomColors.empty()) {
        std::string items;
        for (const auto& line : ColorDialog1.CustomColors) {
            const auto eq = line.find('=');
            if (!items.empty()) items += ",";
            items += eq == std::string::npos ? line : line.substr(0, eq) + ";" + line.substr(eq + 1);
        }
        conf->set("color", "CustomColors", items);
    }

    conf->setBool("photo_and_info", "swap", chkSwap->Checked());
    conf->setBool("photo_and_info", "track_photo", chkTrackPhoto->Checked());
    conf->setBool("photo_and_info", "track_info", chkTrackInfo->Checked());
    conf->setBool("photo_and_info", "auto_scale", chkAutoScale->Checked());
    conf->setBool("photo_and_info", "auto_recalculate", chkAutoRecalculate->Checked());
    conf->setBool("photo_and_info", "never_weigh", chkNeverWeigh->Checked());
    return conf;
}

// One row per lane and one column each for normal and overloaded; a null slot contributes colour
// 0.
std::vector<std::vector<TColor>> TfrmOptions::axle_colors() const {
    std::vector<std::vector<TColor>> table;
    for (const auto& row : axleColors_) {
        std::vector<TColor> colors;
        for (auto* box : row) colors.push_back(box ? box->Color() : 0);
        table.push_back(colors);
    }
    return table;
}

// An unknown tag gives colour 0; the known tags are those in kGraphColors.
TColor TfrmOptions::color(int tag) const {
    const auto it = colors_.find(tag);
    return it == colors_.end() ? 0 : it->second->Color();
}

bool TfrmOptions::tight_x_limits() const { return chkTightXLim->Checked(); }

// Maps the combo index to a count: index 2 ("2.5 t") gives 4, and no selection (-1) gives 0.
unsigned TfrmOptions::subdivisions() const {
    switch (cboxSubdivisions->ItemIndex()) {
    case 1: return 2;
    case 2: return 4;
    case 3: return 5;
    case 4: return 10;
    default: return 0;
    }
}

std::vector<float> TfrmOptions::fixed_lines() const {
    // No lines are returned when the text is marked unreadable or drawing is off; a conversion
    // that still throws also yields an empty vector.
    if (edtFixedLines->Tag != 0 || !chkDrawFixedLines->Checked()) return {};
    return value_or([&] { return fixed_line_fields(edtFixedLines->Text()).getFloatVector(); },
                    std::vector<float>{});
}

// Returns an empty string when the fields read, otherwise the message done shows the user.
std::string TfrmOptions::unreadable_field() const {
    // "Number of shown axles" takes its value from its arrows alone and
    // always reads; the fixed lines are typed.
    const std::string field = "Fixed lines [t]";
    const std::string text = edtFixedLines->Text();
    const ParseLine fields = fixed_line_fields(text);
    // No fields means the text is empty or holds only separators.
    if (fields.size() == 0) {
        // An empty text is not stored: with drawing asked, the graph would
        // draw none now and the stored lines again after a restart.
        if (!chkDrawFixedLines->Checked() || storedFixedLines_.empty()) return {};
        return "\"" + field + "\" is empty, while the settings keep \"" + storedFixedLines_ + "\".\n"
               "Type the weights in t, or clear \"Draw fixed lines\" to draw none.";
    }
    if (const auto bad = non_number(fields))
        return "\"" + field + "\" does not read: \"" + *bad + "\" is not a number.\n"
               "Type the weights in t, separated by commas or blanks.";
    return {};
}

void TfrmOptions::done(int result) {
    // Only OK is checked; Cancel and other results close without validation.
    if (result == ui::mrOk) {
        const std::string why = unreadable_field();
        if (!why.empty()) {
            ui::Services().MessageBox(why, "Options", ui::mtWarning, ui::mbOK);
            edtFixedLines->setFocus();
            edtFixedLines->selectAll();
            // The dialogue stays open, with the offending text selected for retyping.
            return;
        }
    }
    TDialogForm::done(result);
}

void TfrmOptions::clear_flags() {
    traffic_graph_changed = axle_columns_changed = axle_colors_changed = swap_changed = false;
    find_overloaded_changed = auto_scale_changed = sites_dir_changed = false;
}

// Returns false for a sender that is not a colour box or when the dialogue is cancelled; the box
// colour is then unchanged and the callers raise no flag.
bool TfrmOptions::choose_color(ui::TObject* Sender) {
    auto* box = dynamic_cast<ui::TColorBox*>(Sender);
    if (!box) return false;
    // The dialogue opens on the box's current colour.
    ColorDialog1.Color = box->Color();
    if (!ColorDialog1.Execute()) return false;
    box->SetColor(ColorDialog1.Color);
    return true;
}

void TfrmOptions::colorBackgroundClick(ui::TObject* Sender) {
    if (choose_color(Sender)) traffic_graph_changed = true;
}

void TfrmOptions::colorAxleClick(ui::TObject* Sender) {
    if (choose_color(Sender)) axle_colors_changed = true;
}

void TfrmOptions::cboxSubdivisionsChange(ui::TObject*) { traffic_graph_changed = true; }
void TfrmOptions::chkDrawFixedLinesClick(ui::TObject*) { traffic_graph_changed = true; }

void TfrmOptions::edtFixedLinesChange(ui::TObject*) {
    // The mark follows the text through textChanged, which also fires here.
    if (fixed_line_fields(edtFixedLines->Text()).size() > 0) traffic_graph_changed = true;
}

void TfrmOptions::mark_fixed_lines() {
    // Empty text has no fields, so non_number finds nothing and the field counts as readable (Tag
    // 0).
    const bool valid = !non_number(fixed_line_fields(edtFixedLines->Text()));
    edtFixedLines->SetColor(valid ? ui::clWindow : ui::clRed);
    edtFixedLines->SetFontColor(valid ? ui::clWindowText : ui::clWhite);
    // Tag 1 tells to_conf and fixed_lines to ignore the text; the red background shows the same
    // mark to the user.
    edtFixedLines->Tag = valid ? 0 : 1;
}

void TfrmOptions::edtMaxShownAxlesChange(ui::TObject*) { axle_columns_changed = true; }
void TfrmOptions::chkSwapClick(ui::TObject*) { swap_changed = true; }
void TfrmOptions::chkAutoScaleClick(ui::TObject*) { auto_scale_changed = true; }
void TfrmOptions::chkFindOverloadedClick(ui::TObject*) { find_overloaded_changed = true; }

void TfrmOptions::btnSelectSiteDirClick(ui::TObject*) {
    const std::string previous = lblSitesDir->Caption();
    // It opens on the folder chosen in this showing, else on the one the
    // program works on, which the setting may not name (a folder given on
    // the command line, or none set).
    const std::string start = sites_dir_changed || sitesDirInUse_.empty() ? previous : sitesDirInUse_;
    // kNone becomes an empty start path; separators become backslashes for the dialogue and
    // slashes again on return.
    std::string directory = start != kNone ? Convert::to_backslashes(start) : "";
    if (ui::DialogServices().SelectDirectory("Select directory for sites", directory)) {
        lblSitesDir->SetCaption(Convert::to_slashes(directory));
        // The flag is raised only when the chosen folder differs from the caption before the
        // click, so choosing the same folder again changes nothing.
        if (lblSitesDir->Caption() != previous) sites_dir_changed = true;
        showSitesDirInUse();
    }
    edtMaxShownAxles->setFocus();
}

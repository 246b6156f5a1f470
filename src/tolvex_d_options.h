#pragma once
// The program settings dialogue.  It lives for the whole run and is the
// settings store the main window, the vehicle list and the traffic graph
// read their options from.

#include "platform/ui/ui_dialogs.h"

#include "components/tolvex_d_traffic_graph.h"

#include "platform/ui/ui_forms.h"
#include "tvx/store/tvx_conf.h"

#include <map>
#include <memory>
#include <string>
#include <vector>

class TfrmOptions : public ui::TDialogForm, public TTrafficGraphOptions {
public:
    explicit TfrmOptions(QWidget* owner = nullptr);

    // Fills the controls from settings; the change flags are clear after.
    void from_conf(const TVX_Conf& conf);
    // The sites folder this run works on, when the command line named it.
    void setSitesDirInUse(const std::string& directory);
    // A new configuration object built from the controls.
    std::unique_ptr<TVX_Conf> to_conf() const;

    // 4 rows (lanes) of 2 colours (normal, overloaded).
    std::vector<std::vector<ui::TColor>> axle_colors() const;
    // The traffic-graph colour with that tag; 0 for an unknown tag.
    ui::TColor color(int tag) const override;
    bool tight_x_limits() const override;
    // Subdivisions per 10 t.
    unsigned subdivisions() const override;
    // Weights in t; empty unless the text is valid and the lines are drawn.
    std::vector<float> fixed_lines() const override;

    // Change flags of the last showing, in this order.
    bool traffic_graph_changed = false;
    bool axle_columns_changed = false;
    bool axle_colors_changed = false;
    bool swap_changed = false;
    bool find_overloaded_changed = false;
    bool auto_scale_changed = false;
    bool sites_dir_changed = false;

    ui::TGroupBox* groupboxSaving;
    ui::TCheckBox* chkXMLDefault;
    ui::TCheckBox* chkAutoSave;
    ui::TCheckBox* chkSaveOnlyChanged;

    ui::TGroupBox* groupboxWarnings;
    ui::TCheckBox* chkWarningDialogs;
    ui::TCheckBox* chkWarningBeeps;

    ui::TGroupBox* groupboxVehicleList;
    ui::TCheckBox* chkAutoClearGraph;
    ui::TCheckBox* chkAutoAxleMode;
    ui::TCheckBox* chkFindOverloaded;
    ui::TCheckBox* chkAutoSort;
    ui::TCheckBox* chkKeepSelected;
    ui::TSpinEdit* edtMaxShownAxles;

    ui::TGroupBox* groupboxPhotoAndInfo;
    ui::TCheckBox* chkSwap;
    ui::TCheckBox* chkTrackPhoto;
    ui::TCheckBox* chkTrackInfo;
    ui::TCheckBox* chkAutoScale;
    ui::TCheckBox* chkAutoRecalculate;
    ui::TCheckBox* chkNeverWeigh;

    ui::TRadioGroup* radioUpdateChannel;

    ui::TGroupBox* groupboxSitesDir;
    ui::TLabel* lblSitesDir;
    ui::TLabel* lblSitesDirInUse;
    ui::TButton* btnSelectSiteDir;

    ui::TGroupBox* groupboxGraph;
    ui::TComboBox* cboxSubdivisions;
    ui::TCheckBox* chkDrawFixedLines;
    ui::TCheckBox* chkTightXLim;
    ui::TEdit* edtFixedLines;

    ui::TGroupBox* groupboxColors;
    ui::TGroupBox* groupboxAxleColors;

    ui::TColorDialog ColorDialog1;

    // Why OK cannot take what a typed number field holds, naming the field;
    // empty when every field reads.
    std::string unreadable_field() const;
    // OK with a field that does not read says which and keeps the dialogue
    // open on it: what the graph draws and what the settings keep must not
    // part silently.
    void done(int result) override;

    // Handlers.
    void colorBackgroundClick(ui::TObject* Sender);
    void colorAxleClick(ui::TObject* Sender);
    void cboxSubdivisionsChange(ui::TObject* Sender);
    void chkDrawFixedLinesClick(ui::TObject* Sender);
    void edtFixedLinesChange(ui::TObject* Sender);
    void edtMaxShownAxlesChange(ui::TObject* Sender);
    void chkSwapClick(ui::TObject* Sender);
    void chkAutoScaleClick(ui::TObject* Sender);
    void chkFindOverloadedClick(ui::TObject* Sender);
    void btnSelectSiteDirClick(ui::TObject* Sender);

private:
    void build();
    // Runs the colour dialogue for a colour control; true when confirmed.
    bool choose_color(ui::TObject* Sender);
    void clear_flags();
    // The fixed-lines field valid (window colours, tag 0) or not (red, tag
    // 1) as its text reads; an empty field is valid.
    void mark_fixed_lines();
    void showSitesDirInUse();
    std::string sitesDirInUse_;
    // The fixed lines the settings held at the last fill.
    std::string storedFixedLines_;

    // Traffic-graph colour controls by tag.
    std::map<int, ui::TColorBox*> colors_;
    // Axle colour controls: row lane - 1, column 0 normal, 1 overloaded.
    std::vector<std::vector<ui::TColorBox*>> axleColors_;
};

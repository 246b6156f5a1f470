#ifndef TVX_FRAMES_TOLVEX_F_XYGRAPHCHANNELSELECTION_H
#define TVX_FRAMES_TOLVEX_F_XYGRAPHCHANNELSELECTION_H

// Ticks the signal view's channels by a regular expression on their names,
// with ready-made expressions for the usual channel families.

#include "platform/ui/ui_forms.h"
#include "platform/ui/ui_stdctrls.h"

#include <cstdint>
#include <string>
#include <vector>

class TfrmXYGraphChannelSelection : public ui::TForm
{
public:
    explicit TfrmXYGraphChannelSelection(QWidget* AOwner = nullptr);

    // A case-sensitive search for `filter` anywhere in the name; an
    // expression that does not compile matches nothing.
    bool matches(const std::string& Name) const;

    void FormShow(ui::TObject* Sender);
    void FormHide(ui::TObject* Sender);
    void radiogroupSelectClick(ui::TObject* Sender);
    void edtFilterChange(ui::TObject* Sender);
    void btnOkClick(ui::TObject* Sender);
    void btnCancelClick(ui::TObject* Sender);

    ui::TMemo* memoChannels;
    ui::TPanel* Panel1;
    ui::TRadioGroup* radiogroupSelect;
    ui::TLabeledEdit* edtFilter;
    ui::TButton* btnOk;
    ui::TButton* btnCancel;

    std::vector<std::string> channelNames;
    std::string filter;
    // The preset to select at the next showing; -1 for none.
    std::int32_t presetIndex = -1;

protected:
    void showEvent(QShowEvent* Event) override;
    void hideEvent(QHideEvent* Event) override;
};

#endif

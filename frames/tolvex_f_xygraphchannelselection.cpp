/*
 * Runs a dialog that lists the names in channelNames matching a regular expression. The expression
 * is picked from preset captions in a radio group, or typed in the edit when "Manual" is picked.
 * The caller fills channelNames, and may set presetIndex, before showing. On show, the preset is
 * applied and edtFilterChange refills the list. filter keeps the last expression applied, which
 * matches tests names against after the dialog closes with OK or Cancel as its modal result.
 */
#include "frames/tolvex_f_xygraphchannelselection.h"

#include "utils/convert.h"

#include <QBoxLayout>
#include <QGuiApplication>
#include <QScreen>

namespace {

struct Preset
{
    const char* caption;
    const char* filter;
};

// Index 1, "Manual", keeps whatever the edit holds.
constexpr int kManual = 1;
// Each preset's place in this array is its radio item index, so kManual must stay at "Manual"'s
// place. A "&&" in a caption shows a literal "&", while a single "&" marks the access key.
const Preset kPresets[] = {
    {"&No filter", ""},
    {"&Manual", ""},
    {"&SMP && ADMP", "(s|a)\\d"},
    {"Strip &1 && digital", "\\d.1|D"},
    {"Strip &2 && digital", "\\d.2|D"},
    {"Strip &3 && digital", "\\d.3|D"},
    {"Strip &4 && digital", "\\d.4|D"},
    {"Sig, Sum, &Diff && Digital", "sig|sum|diff|D"},
};

}  // namespace

TfrmXYGraphChannelSelection::TfrmXYGraphChannelSelection(QWidget* AOwner) : ui::TForm(AOwner)
{
    setObjectName("frmXYGraphChannelSelection");
    SetCaption("Channel Selection");
    resize(420, 420);

    memoChannels = new ui::TMemo(this);
    memoChannels->setObjectName("memoChannels");
    memoChannels->setReadOnly(true);
    memoChannels->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);

    // Placed by hand: the edit's label sits on its left, outside any layout.
    Panel1 = new ui::TPanel(this);
    Panel1->setObjectName("Panel1");
    Panel1->setFixedHeight(212);
    radiogroupSelect = new ui::TRadioGroup(Panel1);
    radiogroupSelect->setObjectName("radiogroupSelect");
    radiogroupSelect->SetCaption("Select channels");
    for (const Preset& p : kPresets)
        radiogroupSelect->AddItem(p.caption);
    radiogroupSelect->SetBounds(8, 6, 200, 200);
    edtFilter = new ui::TLabeledEdit(Panel1);
    edtFilter->setObjectName("edtFilter");
    edtFilter->EditLabel()->setText("Filter (PCRE)");
    edtFilter->SetLabelPosition(ui::lpLeft);
    edtFilter->SetBounds(296, 14, 116, 21);
    edtFilter->setEnabled(false);
    btnOk = new ui::TButton(Panel1);
    btnOk->setObjectName("btnOk");
    btnOk->SetCaption("OK");
    btnOk->SetBounds(252, 172, 75, 25);
    btnOk->setDefault(true);
    btnCancel = new ui::TButton(Panel1);
    btnCancel->setObjectName("btnCancel");
    btnCancel->SetCaption("Cancel");
    btnCancel->SetBounds(336, 172, 75, 25);

    auto* all = new QVBoxLayout(this);
    all->setContentsMargins(0, 0, 0, 0);
    all->setSpacing(0);
    all->addWidget(memoChannels, 1);
    all->addWidget(Panel1);

    radiogroupSelect->OnClick = [this](ui::TObject* s) { radiogroupSelectClick(s); };
    edtFilter->OnChange = [this](ui::TObject* s) { edtFilterChange(s); };
    btnOk->OnClick = [this](ui::TObject* s) { btnOkClick(s); };
    btnCancel->OnClick = [this](ui::TObject* s) { btnCancelClick(s); };
}

bool TfrmXYGraphChannelSelection::matches(const std::string& Name) const
{
    return Convert::match(Name, filter);
}

void TfrmXYGraphChannelSelection::showEvent(QShowEvent* Event)
{
    // Centres the dialog on the primary screen's available area before it appears.
    if (const QScreen* screen = QGuiApplication::primaryScreen())
        move(screen->availableGeometry().center() - rect().center());
    ui::TForm::showEvent(Event);
    ui::Guarded([this] { FormShow(this); });
}

void TfrmXYGraphChannelSelection::hideEvent(QHideEvent* Event)
{
    ui::TForm::hideEvent(Event);
    FormHide(this);
}

void TfrmXYGraphChannelSelection::FormShow(ui::TObject*)
{
    // The preset is one-shot: it is cleared before use here, and FormHide clears it too, so it
    // never carries over to a later showing.
    if (presetIndex != -1) {
        const int index = presetIndex;
        presetIndex = -1;
        if (radiogroupSelect->ItemIndex() == index)
            radiogroupSelectClick(radiogroupSelect);  // selecting it again must still apply it
        else
            radiogroupSelect->SetItemIndex(index);
    }
    radiogroupSelect->setFocus();
    // Refills the list each time the dialog is shown, so names changed since the last showing are
    // listed.
    edtFilterChange(edtFilter);
}

void TfrmXYGraphChannelSelection::FormHide(ui::TObject*)
{
    presetIndex = -1;
}

void TfrmXYGraphChannelSelection::radiogroupSelectClick(ui::TObject*)
{
    const int index = radiogroupSelect->ItemIndex();
    // Covers a group with nothing selected (-1).
    if (index < 0 || index >= static_cast<int>(std::size(kPresets)))
        return;
    // Choosing "Manual" keeps the previous preset's expression in the edit as a starting point.
    if (index != kManual)
        edtFilter->SetText(kPresets[index].filter);
    edtFilter->setEnabled(index == kManual);
    if (edtFilter->isEnabled())
        edtFilter->setFocus();
    else
        btnOk->setFocus();
}

void TfrmXYGraphChannelSelection::edtFilterChange(ui::TObject*)
{
    // An empty edit, as "No filter" leaves it, becomes ".*", which lists every name.
    filter = edtFilter->Text().empty() ? ".*" : edtFilter->Text();
    memoChannels->ClearLines();
    // Names are listed in channelNames' order.
    for (const std::string& name : channelNames)
        if (matches(name))
            memoChannels->AddLine(name);
}

void TfrmXYGraphChannelSelection::btnOkClick(ui::TObject*)
{
    SetModalResult(ui::mrOk);
}

void TfrmXYGraphChannelSelection::btnCancelClick(ui::TObject*)
{
    SetModalResult(ui::mrCancel);
}

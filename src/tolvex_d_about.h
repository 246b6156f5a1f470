#pragma once
// The about box: the program's picture, name and two credit lines.

#include "platform/ui/ui_forms.h"
#include "platform/ui/ui_stdctrls.h"

class QScrollArea;

class TfrmAbout : public ui::TForm {
public:
    explicit TfrmAbout(QWidget* owner = nullptr);

    // Centres the texts and the button across the client area.
    void FormShow(ui::TObject* Sender);

    ui::TImage* Image1;
    ui::TLabel* Label1;
    ui::TLabel* Label2;
    ui::TLabel* Label3;
    ui::TButton* Button1;

protected:
    void showEvent(QShowEvent* event) override;

private:
    QScrollArea* scroll_;
};

// The program's about box, made by the entry after the other forms.
extern TfrmAbout* frmAbout;

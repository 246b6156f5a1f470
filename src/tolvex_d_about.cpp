/*
 * Builds the about box as a fixed 550 by 567 body inside a scroll area, with a painted picture on
 * top and three labels and an OK button at fixed heights. Each show that the program makes, rather
 * than the window system, lets the platform place the window and refits the scroll area to the
 * form. FormShow then centres the labels and the button. OK ends the box with mrOk and Escape ends
 * it with mrCancel.
 */
#include "src/tolvex_d_about.h"

#include "platform/ui/ui_dialogs.h"

#include <QFont>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>

// Set by the program entry while the forms exist, and reset to null once the message loop has
// returned.
TfrmAbout* frmAbout = nullptr;

namespace {

constexpr int kClientWidth = 550;
constexpr int kClientHeight = 567;

// A truck on an instrumented bridge above the signal its axles leave.
void draw_picture(QImage& image) {
    const int w = image.width(), h = image.height();
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    QLinearGradient sky(0, 0, 0, h);
    sky.setColorAt(0, QColor(70, 120, 180));
    sky.setColorAt(1, QColor(200, 225, 245));
    p.fillRect(image.rect(), sky);

    // Water, piers and deck.
    p.fillRect(QRect(0, 220, w, h - 220), QColor(60, 95, 130));
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(120, 120, 125));
    // Each pier is 24 pixels wide around its x and runs from y 150 to 225, just into the water
    // that starts at 220.
    for (const int x : {90, 275, 460}) p.drawRect(x - 12, 150, 24, 75);
    p.setBrush(QColor(80, 80, 85));
    p.drawRect(0, 138, w, 14);
    // Strain sensors under the deck.
    p.setBrush(QColor(240, 180, 0));
    for (int x = 40; x < w; x += 60) p.drawRect(x, 152, 10, 5);

    // The truck: tractor and trailer on five axles.
    p.setBrush(QColor(200, 60, 40));
    p.drawRoundedRect(QRectF(190, 92, 36, 34), 4, 4);
    p.setBrush(QColor(235, 235, 235));
    p.drawRect(QRectF(230, 80, 130, 46));
    p.setBrush(QColor(170, 210, 240));
    p.drawRect(QRectF(195, 98, 14, 12));
    p.setBrush(QColor(30, 30, 30));
    for (const int x : {205, 240, 258, 330, 348}) p.drawEllipse(QPointF(x, 130), 8, 8);

    // The weight signal, one peak per axle.
    QPainterPath signal;
    const int base = 270;
    signal.moveTo(20, base);
    // Each axle adds a bump of half-width 22 pixels, 22 high for the axle before x 200 and 34 high
    // for the rest. At x = 150 the first axle gives 22 and the others almost nothing, so the line
    // is drawn at 270 - 22 = 248; a larger sum lies higher on the image.
    for (int x = 20; x < w - 20; ++x) {
        double y = 0;
        for (const double axle : {150.0, 215.0, 245.0, 365.0, 395.0}) {
            const double d = (x - axle) / 22.0;
            y += (axle < 200 ? 22 : 34) * std::exp(-d * d);
        }
        signal.lineTo(x, base - y);
    }
    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(QColor(255, 255, 255), 2));
    p.drawPath(signal);
}

}  // namespace

TfrmAbout::TfrmAbout(QWidget* owner) : TForm(owner) {
    setObjectName("frmAbout");
    SetCaption("About");
    setFixedSize(kClientWidth, kClientHeight);
    // The box's content scrolls where the desktop leaves less room than it
    // needs (a 600-pixel screen below a title bar), so OK stays in reach.
    scroll_ = new QScrollArea(this);
    scroll_->setObjectName("AboutScroll");
    scroll_->setFrameShape(QFrame::NoFrame);
    auto* body = new QWidget;
    body->setFixedSize(kClientWidth, kClientHeight);
    scroll_->setWidget(body);
    // The geometry is set again in showEvent once the window has been placed, because placing may
    // change the form's size.
    scroll_->setGeometry(rect());

    Image1 = new ui::TImage(body);
    Image1->setObjectName("Image1");
    Image1->Picture.SetSize(kClientWidth, 300);
    draw_picture(Image1->Picture.Image());
    // The image takes the picture's own size, 550 by 300, at the top of the body.
    Image1->SetBounds(0, 0, Image1->Picture.Width(), Image1->Picture.Height());

    auto label = [body](const char* name, const std::string& caption, int top) {
        auto* l = new ui::TLabel(body);
        l->setObjectName(name);
        l->SetCaption(caption);
        l->adjustSize();
        l->move(0, top);
        return l;
    };
    // The label is made empty and then sized again after the heavy font and the caption are set,
    // so that its width fits the large text.
    Label1 = label("Label1", "", 330);
    // The heaviest sans-serif face the system has.
    QFont heavy(QStringLiteral("sans-serif"));
    heavy.setStyleHint(QFont::SansSerif);
    heavy.setPixelSize(32);
    heavy.setWeight(QFont::Black);
    Label1->setFont(heavy);
    Label1->SetCaption("Tolvex Data Processing Rhune");
    Label1->adjustSize();
    Label2 = label("Label2", "Review, correction and re-processing of bridge weigh-in-motion data", 405);
    Label3 = label("Label3", "Made with free and open-source software", 430);

    Button1 = new ui::TButton(body);
    Button1->setObjectName("Button1");
    Button1->SetCaption("OK");
    Button1->ModalResult = ui::mrOk;
    Button1->setDefault(true);
    Button1->SetBounds(0, 500, 75, 25);

    // Escape closes it, as it closes the dialogues.
    KeyPreview = true;
    // The key is zeroed as handled before the form ends with mrCancel. Other keys pass through
    // untouched.
    OnKeyDown = [this](ui::TObject*, int& key, ui::TShiftState) {
        if (key != ui::VK_ESCAPE) return;
        key = 0;
        SetModalResult(ui::mrCancel);
    };
}

void TfrmAbout::FormShow(ui::TObject*) {
    // Only x changes: x = (550 - width) / 2, so the 75-pixel button goes to 237 and keeps its y of
    // 500.
    for (QWidget* control : std::initializer_list<QWidget*>{Label1, Label2, Label3, Button1})
        control->move((kClientWidth - control->width()) / 2, control->y());
}

void TfrmAbout::showEvent(QShowEvent* event) {
    // Shows that the window system reports as spontaneous, such as a restore, keep the current
    // placement.
    if (!event->spontaneous()) {
        ui::PlaceWindow(*this, QSize(kClientWidth, kClientHeight), scroll_, true);
        scroll_->setGeometry(rect());
    }
    TForm::showEvent(event);
    // This runs after the base show and after placing, so the centring uses the widths the
    // controls have at that point.
    ui::Guarded([this] { FormShow(this); });
}

/*
 * Adapts Qt widgets for the program's forms: a spin edit that reports changes through OnChange, a
 * framed colour swatch, and the colour and directory dialogues. DialogServices returns an
 * installed replacement if there is one, and otherwise a built-in QtDialogServices.
 * SetDialogServices swaps the replacement and returns the previous one, so a caller can restore
 * it. ChooseColor loads the sixteen custom colours from NAME=HEX lines before the dialogue opens,
 * and writes all sixteen back after a colour is chosen.
 */
#include "src/tolvex_d_controls.h"

#include "utils/convert.h"

#include <QColorDialog>
#include <QFileDialog>
#include <QLineEdit>

#include <stdexcept>

namespace tolvex_d {

TSpinEdit::TSpinEdit(QWidget* parent) : TWinControl(parent) {
    // Every value change, from the user or from code, fires OnChange with the spin edit as sender.
    connect(this, &QSpinBox::valueChanged, this, [this](int) { ui::Fire(OnChange, this); });
}

void TSpinEdit::SetEditable(bool editable) { lineEdit()->setReadOnly(!editable); }

TColorBox::TColorBox(QWidget* parent) : TStaticText(parent) {
    setFrameStyle(QFrame::Panel | QFrame::Sunken);
    // Shows whatever color_ starts with, so the swatch and the stored value agree from the start.
    SetColor(color_);
}

void TColorBox::SetColor(ui::TColor color) {
    color_ = color;
    TStaticText::SetColor(color);
    update();
}

std::vector<TColorBox*> ColorBoxesOf(const QWidget* parent) {
    std::vector<TColorBox*> boxes;
    // findChildren searches every level below parent, so boxes in nested containers are found too.
    for (auto* label : parent->findChildren<QLabel*>())
        if (auto* box = dynamic_cast<TColorBox*>(label)) boxes.push_back(box);
    return boxes;
}

namespace {

// Custom colours are named "ColorA" to "ColorP", one per place of the
// dialogue's 16.
constexpr int kCustomCount = 16;

int custom_index(const std::string& name) {
    if (name.size() != 6 || name.compare(0, 5, "Color") != 0) return -1;
    // "ColorC" gives 2, and "ColorP" gives 15. A lower-case "Colora" gives 32, which is out of
    // range and so returns -1.
    const int index = name[5] - 'A';
    return index >= 0 && index < kCustomCount ? index : -1;
}

}  // namespace

bool QtDialogServices::ChooseColor(ui::TColor& color, std::vector<std::string>& customColors) {
    for (const auto& line : customColors) {
        const auto eq = line.find('=');
        // Lines without '=' or with another name are skipped here, and are lost when the list is
        // rewritten after a choice.
        if (eq == std::string::npos) continue;
        const int index = custom_index(line.substr(0, eq));
        if (index < 0) continue;
        try {
            QColorDialog::setCustomColor(
                index, ui::ToQColor(static_cast<ui::TColor>(Convert::hexstr2unsigned(line.substr(eq + 1)))));
        } catch (const std::invalid_argument&) {
            // A hand-edited value that is no colour leaves that place as it was.
        }
    }
    const QColor chosen = QColorDialog::getColor(ui::ToQColor(color), QApplication::activeWindow());
    // A cancelled dialogue gives an invalid colour: both color and customColors are left as they
    // were.
    if (!chosen.isValid()) return false;
    color = ui::FromQColor(chosen);
    customColors.clear();
    for (int i = 0; i < kCustomCount; ++i)
        customColors.push_back(std::string("Color") + static_cast<char>('A' + i) + "=" +
                               Convert::unsigned2HEX(static_cast<unsigned>(
                                   ui::FromQColor(QColorDialog::customColor(i)))));
    return true;
}

bool QtDialogServices::SelectDirectory(const std::string& caption, std::string& directory) {
    const QString chosen = QFileDialog::getExistingDirectory(
        QApplication::activeWindow(), QString::fromStdString(caption),
        QString::fromStdString(Convert::to_slashes(directory)));
    if (chosen.isEmpty()) return false;
    directory = chosen.toStdString();
    return true;
}

namespace {
std::unique_ptr<TDialogServices>& installed() {
    static std::unique_ptr<TDialogServices> services;
    return services;
}
}  // namespace

TDialogServices& DialogServices() {
    static QtDialogServices qt;
    auto& services = installed();
    // With nothing installed, or after a null replacement is installed, the built-in Qt services
    // answer.
    return services ? *services : qt;
}

std::unique_ptr<TDialogServices> SetDialogServices(std::unique_ptr<TDialogServices> services) {
    // Moving out empties the slot before the new services go in, and the caller takes ownership of
    // the old ones.
    auto previous = std::move(installed());
    installed() = std::move(services);
    return previous;
}

}  // namespace tolvex_d

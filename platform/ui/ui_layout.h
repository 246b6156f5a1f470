#pragma once
// Layout helpers shared by the forms and views.

#include <QObject>
#include <QWidget>

#include <vector>

class QBoxLayout;
class QEvent;

namespace ui {

// Keeps a strip of controls in one row while they fit the panel's width and
// folds the second group into a row of its own otherwise, so that no control
// is squeezed out of its caption in a narrow window, nor by a longer caption.
// `anchored` controls end the last row at the right; they count with their
// minimum width whether shown or not, so that one coming and going never
// flips the rows. A row height of 0 leaves the panel's height to its layout.
// Packed rows keep their controls at the left; otherwise the first row's room
// left over goes to its controls, and a folded second row stays packed.
class TFoldingRows final : public QObject {
public:
    TFoldingRows(QWidget* panel, QBoxLayout* strip, std::vector<QWidget*> left, std::vector<QWidget*> right,
                 std::vector<QWidget*> anchored, int rowHeight, bool packed);

    bool folded() const { return folded_; }
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    int oneRowWidth() const;
    void arrange(bool fold);
    void refold();

    QWidget* panel_;
    // A panel being destroyed deletes its layout before its children, and
    // hiding them then must not measure the rows.
    QBoxLayout* strip_;
    QBoxLayout* first_;
    QBoxLayout* second_;
    std::vector<QWidget*> left_, right_, anchored_;
    int rowHeight_;
    bool packed_;
    bool folded_ = false;
};

}  // namespace ui

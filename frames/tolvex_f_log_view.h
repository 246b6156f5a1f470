#pragma once
// The "Log" tab: every record of the process-wide log, filtered by priority
// and by a search text, one row per record in an owner-data list view.
// Records are kept whole whatever the filter, so a changed filter shows the
// earlier ones again.

#include "platform/ui/ui_forms.h"
#include "platform/ui/ui_listview.h"
#include "tvx/transport/tvx_log_record.h"

#include <QPoint>

#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

using TLogRecordDblClickEvent =
    std::function<void(ui::TObject* Sender, const std::string& host, const TVX_ACE_Log_Record& record)>;

class TTVX_LogView : public ui::TFrame {
public:
    explicit TTVX_LogView(QWidget* Owner = nullptr);

    ui::TListView* ListView1;
    ui::TPopupMenu* PopupMenu1;
    ui::TMenuItem* miLogVerbosity;
    // "DEBUG" ... "EMERGENCY", tagged with their ACE priorities.
    std::vector<ui::TMenuItem*> verbosityItems;
    ui::TMenuItem* miSearch;
    ui::TMenuItem* miClear;
    ui::TMenuItem* miDisconnect;

    std::uint32_t verbosity = 0;
    std::string searchText;
    // A deque: an ACE record is copied whole (with its message buffer), so
    // records must never be moved about as a vector grows.
    std::deque<std::pair<std::string, TVX_ACE_Log_Record>> records;
    std::vector<unsigned> shownRecords;

    TLogRecordDblClickEvent OnRecordDblClick;
    ui::TNotifyEvent OnDisconnect;

    // False for a record whose text has not the seven fields of a row, and
    // for one the filter hides (that one is kept).
    bool addRecord(const std::string& host, const TVX_ACE_Log_Record& record, bool follow);
    void clear();
    void setVerbosity(std::uint32_t mask);
    void setSearchText(const std::string& text);

    void ListView1Data(ui::TObject* Sender, ui::TListItem* Item);
    void PopupMenu1Popup(ui::TObject* Sender);
    void miVerbosityClick(ui::TObject* Sender);
    void miSearchClick(ui::TObject* Sender);
    void miClearClick(ui::TObject* Sender);
    void miDisconnectClick(ui::TObject* Sender);
    void ListView1DblClick(ui::TObject* Sender);

    // The fields of a record's text form: the runs between ";" characters,
    // blanks kept.  False when there are fewer than seven; fields past the
    // seventh are dropped.
    static bool splitFields(const std::string& text, std::vector<std::string>& fields);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    bool passes(std::size_t index) const;
    std::string_view textOf(std::size_t index) const;
    void rebuild();
    void sizeColumns();
    void fitRowColumns(int row);
    void fitMessageColumn();

    // The text forms of all records end to end, made once, and each
    // record's priority: a search reads them in one sweep.
    std::string texts_;
    std::vector<std::size_t> textStarts_;
    std::vector<std::uint32_t> priorities_;
    // Where the mouse last went down on the list, in its coordinates.
    QPoint lastMouse_{-1, -1};
    int messageWidth_ = 0;  // the Message column's width by its texts
};

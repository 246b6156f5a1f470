/*
 * Keeps log records in memory and shows them in a virtual list view whose rows are filled on
 * demand, filtered by a priority mask and a search text. Each stored record's text is appended to
 * the one string texts_, with its start offset in textStarts_ and its type in priorities_; these
 * three stay in step with records by index. shownRecords holds the record indices that pass the
 * filter: rebuild recomputes it after setVerbosity or setSearchText, while addRecord only appends
 * the new record. Columns are sized on the first rows; after that only the number and priority
 * columns widen, and the message column takes whatever width is left.
 */
#include "frames/tolvex_f_log_view.h"

#include "utils/parseline.h"

#include <QMouseEvent>
#include <QVBoxLayout>

#include <algorithm>

namespace {

// As a sum of kLevels tags it ticks every level but DEBUG.
constexpr std::uint32_t kInitialVerbosity = 1976;  // INFO to EMERGENCY
constexpr int kColumnPad = 14;
// Below this many shown rows every column is sized from all rows.
constexpr std::size_t kSizedRows = 10;
constexpr std::size_t kFieldCount = 7;
// Column indices of the message and priority columns in the list view.
constexpr int kMessageColumn = 2;
constexpr int kPrioColumn = 6;

struct VerbosityLevel {
    const char* caption;
    int tag;
};
constexpr VerbosityLevel kLevels[] = {{"DEBUG", 4},   {"INFO", 8},       {"NOTICE", 16}, {"WARNING", 32},
                                      {"ERROR", 128}, {"CRITICAL", 256}, {"ALERT", 512}, {"EMERGENCY", 1024}};

// A row is one line high: a message of several lines is shown with its
// line breaks as " | ", whole rather than each line half cut.
std::string oneLine(const std::string& text) {
    if (text.find_first_of("\r\n") == std::string::npos) return text;
    std::string out;
    out.reserve(text.size() + 16);
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c != '\r' && c != '\n') {
            out += c;
            continue;
        }
        // A CR LF pair counts as one break.
        if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
        out += " | ";
    }
    return out;
}

}  // namespace

TTVX_LogView::TTVX_LogView(QWidget* Owner)
    : TFrame(Owner), ListView1(new ui::TListView(this, true)), PopupMenu1(new ui::TPopupMenu(this)) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(ListView1);

    // Nine columns: the first holds the record number and the other eight take the SubItems filled
    // in ListView1Data.
    for (const char* heading : {"#", "Module", "Message", "IP", "Date", "Time", "Prio", "Thread", "Function"})
        ListView1->AddColumn(heading, 50);
    ListView1->SetMultiSelect(false);
    // Columns are as wide as their texts, narrow ones ("#") too.
    ListView1->Header()->setMinimumSectionSize(1);
    ListView1->OnData = [this](ui::TObject* s, ui::TListItem* item) { ListView1Data(s, item); };
    ListView1->OnDblClick = [this](ui::TObject* s) { ListView1DblClick(s); };
    ListView1->viewport()->installEventFilter(this);
    ListView1->setContextMenuPolicy(Qt::CustomContextMenu);
    ui::Connect(ListView1, &QWidget::customContextMenuRequested, this,
                [this](const QPoint& at) { PopupMenu1->popup(ListView1->mapToGlobal(at)); });

    miLogVerbosity = PopupMenu1->AddItem("Verbosity+");
    auto* levels = new QMenu(PopupMenu1);
    miLogVerbosity->setMenu(levels);
    // Each level's item carries its bit as Tag and toggles itself on a click; the click then
    // rebuilds the mask from every item.
    for (const auto& level : kLevels) {
        auto* item = new ui::TMenuItem(level.caption, levels);
        item->Tag = level.tag;
        item->AutoCheck = true;
        item->OnClick = [this](ui::TObject* s) { miVerbosityClick(s); };
        levels->addAction(item);
        verbosityItems.push_back(item);
    }
    miSearch = PopupMenu1->AddItem("Search+");
    miSearch->OnClick = [this](ui::TObject* s) { miSearchClick(s); };
    miClear = PopupMenu1->AddItem("Clear+");
    miClear->OnClick = [this](ui::TObject* s) { miClearClick(s); };
    miDisconnect = PopupMenu1->AddItem("Disconnect+");
    miDisconnect->OnClick = [this](ui::TObject* s) { miDisconnectClick(s); };
    ui::Connect(PopupMenu1, &QMenu::aboutToShow, this, [this] { PopupMenu1Popup(PopupMenu1); });

    setVerbosity(kInitialVerbosity);
    sizeColumns();
    // The program's string table may replace the form's captions.
    if (!ui::LoadStr(356).empty()) {
        miClear->SetCaption(ui::LoadStr(89));
        miLogVerbosity->SetCaption(ui::LoadStr(154));
        miSearch->SetCaption(ui::LoadStr(356));
        miDisconnect->SetCaption(ui::LoadStr(148));
    }
}

// Parses the text on ';' and keeps only the first seven pieces, in the order date, time, priority,
// module, thread, function, message; fewer pieces give false.
bool TTVX_LogView::splitFields(const std::string& text, std::vector<std::string>& fields) {
    const ParseLine line(text, ";", 0, true, false, false);
    if (line.size() < kFieldCount) return false;
    fields.resize(kFieldCount);
    for (unsigned i = 0; i < kFieldCount; ++i) fields[i] = line[i];
    return true;
}

// Expects index < textStarts_.size(); a record's text runs from its start offset up to the next
// record's start, or to the end for the last record.
std::string_view TTVX_LogView::textOf(std::size_t index) const {
    const std::size_t end = index + 1 < textStarts_.size() ? textStarts_[index + 1] : texts_.size();
    return std::string_view(texts_).substr(textStarts_[index], end - textStarts_[index]);
}

// A record passes when its type shares a bit with the mask and, when a search is set, its whole
// stored text contains the search text, case sensitively.
bool TTVX_LogView::passes(std::size_t index) const {
    if ((priorities_[index] & verbosity) == 0) return false;
    return searchText.empty() || textOf(index).find(searchText) != std::string_view::npos;
}

// Returns false for text with too few fields, which is not stored, and also for a stored record
// that the filter hides; a later rebuild can show the hidden one.
bool TTVX_LogView::addRecord(const std::string& host, const TVX_ACE_Log_Record& record, bool follow) {
    std::string text = record.text();
    // Merged or leading ";" can leave too few fields even with six of them;
    // such a record could never be shown as a row.
    std::vector<std::string> fields;
    if (std::count(text.begin(), text.end(), ';') < 6 || !splitFields(text, fields)) return false;
    // Selection and row count are read before the new row exists, so following happens only when
    // the old last row was selected.
    const int selected = ListView1->Selected();
    const int count = ListView1->ItemCount();
    records.emplace_back(host, record);
    textStarts_.push_back(texts_.size());
    texts_ += text;
    priorities_.push_back(record.record().type());
    const std::size_t index = records.size() - 1;
    if (!passes(index)) return false;
    shownRecords.push_back(static_cast<unsigned>(index));
    const int last = static_cast<int>(shownRecords.size()) - 1;
    ListView1->SetItemCount(last + 1);
    // Sizing on all rows stops after the first rows, so adding a record later costs only one row's
    // fitting.
    if (shownRecords.size() < kSizedRows)
        sizeColumns();
    else
        fitRowColumns(last);
    if (follow && selected == count - 1) {
        ListView1->EnsureVisible(last);
        ListView1->SetSelected(last, true);
        ListView1->SetItemFocused(last);
    }
    return true;
}

void TTVX_LogView::clear() {
    records.clear();
    texts_.clear();
    textStarts_.clear();
    priorities_.clear();
    shownRecords.clear();
    ListView1->SetItemCount(0);
}

void TTVX_LogView::setVerbosity(std::uint32_t mask) {
    verbosity = mask;
    rebuild();
}

void TTVX_LogView::setSearchText(const std::string& text) {
    searchText = text;
    rebuild();
}

// Only the last row is fitted, so wider numbers or priorities in earlier rows do not widen their
// columns here.
void TTVX_LogView::rebuild() {
    shownRecords.clear();
    for (std::size_t i = 0; i < records.size(); ++i)
        if (passes(i)) shownRecords.push_back(static_cast<unsigned>(i));
    ListView1->SetItemCount(static_cast<int>(shownRecords.size()));
    if (!shownRecords.empty()) fitRowColumns(static_cast<int>(shownRecords.size()) - 1);
}

// Each column gets the widest of its caption and every cell, plus padding; the message width found
// here is the least fitMessageColumn will ever give.
void TTVX_LogView::sizeColumns() {
    for (int column = 0; column < ListView1->ColumnCount(); ++column) {
        int width = ListView1->StringWidth(ListView1->Column(column).Caption);
        for (int row = 0; row < ListView1->ItemCount(); ++row)
            width = std::max(width, ListView1->StringWidth(ListView1->CellText(row, column)));
        ListView1->SetColumnWidth(column, width + kColumnPad);
    }
    messageWidth_ = ListView1->ColumnWidth(kMessageColumn);
    fitMessageColumn();
}

void TTVX_LogView::fitRowColumns(int row) {
    // Numbers and priority names grow past the rows the columns were sized
    // on; a cut number would name another record, a cut priority hide it.
    bool widened = false;
    for (const int column : {0, kPrioColumn}) {
        const int width = ListView1->StringWidth(ListView1->CellText(row, column)) + kColumnPad;
        if (width > ListView1->ColumnWidth(column)) {
            ListView1->SetColumnWidth(column, width);
            widened = true;
        }
    }
    if (widened) fitMessageColumn();
}

void TTVX_LogView::fitMessageColumn() {
    // The message is what is read: it takes the room the other columns leave.
    int others = 0;
    for (int column = 0; column < ListView1->ColumnCount(); ++column)
        if (column != kMessageColumn) others += ListView1->ColumnWidth(column);
    // With a viewport 1000 wide, 600 taken by the other columns and a natural message width of
    // 300, the message column gets 400.
    ListView1->SetColumnWidth(kMessageColumn, std::max(messageWidth_, ListView1->viewport()->width() - others));
}

void TTVX_LogView::ListView1Data(ui::TObject*, ui::TListItem* Item) {
    if (Item->Index < 0 || static_cast<std::size_t>(Item->Index) >= shownRecords.size()) return;
    const unsigned i = shownRecords[Item->Index];
    // The caption is the index into records, not the row, so a record keeps its number under any
    // filter.
    Item->Caption = std::to_string(i);
    std::vector<std::string> f;
    // Every stored record was split once already; an empty row is all a
    // paint could show otherwise.
    if (!splitFields(std::string(textOf(i)), f)) f.assign(kFieldCount, std::string());
    // SubItems follow the headings: module, message, host, date, time, priority, thread, function.
    Item->SubItems = {f[3], oneLine(f[6]), records[i].first, f[0], f[1], f[2], f[4], f[5]};
}

void TTVX_LogView::PopupMenu1Popup(ui::TObject*) {
    for (auto* item : verbosityItems) item->SetChecked((static_cast<std::uint32_t>(item->Tag) & verbosity) != 0);
    // Disconnect is offered only when a handler is set.
    miDisconnect->setVisible(static_cast<bool>(OnDisconnect));
}

void TTVX_LogView::miVerbosityClick(ui::TObject*) {
    std::uint32_t mask = 0;
    // Tags are distinct single bits, so their sum equals their bitwise or.
    for (const auto* item : verbosityItems)
        if (item->Checked()) mask += static_cast<std::uint32_t>(item->Tag);
    setVerbosity(mask);
}

void TTVX_LogView::miSearchClick(ui::TObject*) {
    std::string text = searchText;
    // Cancelling keeps the old search; an empty text matches every record.
    if (ui::InputQuery("Filter", "Search", text)) setSearchText(text);
}

void TTVX_LogView::miClearClick(ui::TObject*) { clear(); }

void TTVX_LogView::miDisconnectClick(ui::TObject*) { ui::Fire(OnDisconnect, this); }

void TTVX_LogView::ListView1DblClick(ui::TObject*) {
    // Only a double click whose last press hit a row acts; lastMouse_ is set in eventFilter in
    // list view coordinates.
    if (ListView1->HitTest(lastMouse_.x(), lastMouse_.y()) < 0) return;
    const int row = ListView1->Selected();
    if (row < 0 || !OnRecordDblClick) return;
    const auto& [host, record] = records[shownRecords[row]];
    ui::Fire(OnRecordDblClick, this, host, record);
}

bool TTVX_LogView::eventFilter(QObject* watched, QEvent* event) {
    // Any resize of the viewport gives the message column the new spare width.
    if (watched == ListView1->viewport() && event->type() == QEvent::Resize) fitMessageColumn();
    if (watched == ListView1->viewport() &&
        (event->type() == QEvent::MouseButtonPress || event->type() == QEvent::MouseButtonDblClick)) {
        const QPoint at = static_cast<QMouseEvent*>(event)->position().toPoint();
        lastMouse_ = ListView1->viewport()->mapTo(ListView1, at);
    }
    return TFrame::eventFilter(watched, event);
}

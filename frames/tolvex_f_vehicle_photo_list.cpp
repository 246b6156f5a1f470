/*
 * Builds a photo panel: a horizontal splitter with the list panel on the left and, on the right, a
 * vertical splitter with a preview scroll box above a thumbnail strip. Each list item owns a heap
 * copy of a photo set in its Data, and ListView1Deletion frees it. Selecting an item, or calling
 * selectVehicle, passes that set to showPhotoSet. showPhotoSet rebuilds the strip's thumbnails and
 * labels and copies the set's current photo into the preview. Clicking a thumbnail moves both the
 * preview and the set's current index. The strip height asked for by setPhotoArea stays pending
 * until the splitter has a size; resize events caught in eventFilter then apply it.
 */
#include "frames/tolvex_f_vehicle_photo_list.h"

#include "os/os_temp_dir.h"
#include "utils/convert.h"

#include <QClipboard>
#include <QEvent>
#include <QGridLayout>
#include <QGuiApplication>
#include <QScrollBar>
#include <QStyle>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>

namespace {

// Smallest pane size for both splitters, and the least height the preview keeps in applyPhotoArea.
constexpr int kMinPane = 50;

// Gives the resource text for id, or the fallback when that text loads empty.
std::string stringOr(int id, const char* fallback) {
    const std::string text = ui::LoadStr(id);
    return text.empty() ? fallback : text;
}

// The height a scroll box's horizontal scroll bar takes from its viewport
// when the bar is shown, as the box lays the bar out.
int scrollBarHeight(const QAbstractScrollArea& box) {
    const QScrollBar* bar = box.horizontalScrollBar();
    const QStyle* style = bar->style();
    if (style->styleHint(QStyle::SH_ScrollBar_Transient, nullptr, bar)) return 0;  // drawn over the contents
    // The bar's hinted height less what the style lets it overlap the view, plus the spacing the
    // style puts between the bar and a framed view; clamped so a large overlap gives 0, not a
    // negative height.
    int height = bar->sizeHint().height() - style->pixelMetric(QStyle::PM_ScrollView_ScrollBarOverlap, nullptr, bar);
    if (box.frameStyle() != QFrame::NoFrame &&
        style->styleHint(QStyle::SH_ScrollView_FrameOnlyAroundContents, nullptr, &box))
        height += style->pixelMetric(QStyle::PM_ScrollView_ScrollBarSpacing, nullptr, &box);
    return std::max(height, 0);
}

// Any graphic is converted by assigning it to a JPEG image before writing, so the file is JPEG
// whatever the picture held.
void saveJpeg(const ui::TGraphic& picture, const std::string& path) {
    ui::TJPEGImage jpeg;
    jpeg.Assign(picture);
    jpeg.SaveToFile(path);
}

}  // namespace

TTVX_VehiclePhotoList::TTVX_VehiclePhotoList(QWidget* Owner)
    : TFrame(Owner),
      Splitter1(new ui::TSplitter(Qt::Horizontal, this)),
      Panel2(new ui::TPanel),
      ListView1(new ui::TListView(Panel2)),
      btnSaveJpg(new ui::TButton(Panel2)),
      Panel1(new ui::TPanel),
      Splitter2(new ui::TSplitter(Qt::Vertical, Panel1)),
      ScrollBox1(new ui::TScrollBox),
      Image1(new ui::TImage(ScrollBox1->Content())),
      Label1(new ui::TLabel(ScrollBox1->Content())),
      ScrollBox2(new ui::TScrollBox),
      Label2(new ui::TLabel(ScrollBox2->Content())) {
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(Splitter1);

    // The panels show no captions; their caption labels take no room.
    for (ui::TPanel* panel : {Panel2, Panel1}) {
        panel->SetCaption("");
        // The first item of a panel's layout is taken to be its caption widget.
        if (QLayoutItem* caption = panel->layout()->itemAt(0); caption && caption->widget()) caption->widget()->hide();
    }
    Panel2->layout()->addWidget(ListView1);
    Panel2->layout()->addWidget(btnSaveJpg);
    Panel1->layout()->addWidget(Splitter2);
    Splitter1->AddPane(Panel2);
    Splitter1->AddPane(Panel1);
    Splitter1->SetMinSize(kMinPane);
    // Only the photo panel takes extra width, so the list keeps its width when the frame grows.
    Splitter1->setStretchFactor(1, 1);

    Splitter2->AddPane(ScrollBox1);
    Splitter2->AddPane(ScrollBox2);
    Splitter2->SetMinSize(kMinPane);
    // The strip keeps its height when the panel is resized.
    Splitter2->setStretchFactor(0, 1);
    Splitter2->setStretchFactor(1, 0);
    // Resizes of this splitter let a pending strip height be applied once the splitter has a size.
    Splitter2->installEventFilter(this);

    // The content follows the viewport's size, so the stretched preview fits the box instead of
    // scrolling.
    ScrollBox1->setWidgetResizable(true);
    auto* preview = new QGridLayout(ScrollBox1->Content());
    preview->setContentsMargins(0, 0, 0, 0);
    preview->addWidget(Image1, 0, 0);
    Image1->Stretch = true;
    Image1->Proportional = true;
    Image1->OnDblClick = [this](ui::TObject* s) { Image1DblClick(s); };
    Label1->SetCaption("");
    Label1->move(0, 0);
    // Label1 sits at the top-left corner over the preview and is raised so the image does not
    // cover it.
    Label1->raise();

    ScrollBox2->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Resizes of the strip move the spacer label Label2 to the visible right edge.
    ScrollBox2->installEventFilter(this);
    Label2->SetCaption("");

    ListView1->AddColumn(stringOr(50, "Time"), 140);
    ListView1->AddColumn(stringOr(49, "Photos"), 60);
    ListView1->OnSelectItem = [this](ui::TObject* s, ui::TListItem* item, bool selected) {
        ListView1SelectItem(s, item, selected);
    };
    ListView1->OnDeletion = [this](ui::TObject* s, ui::TListItem* item) { ListView1Deletion(s, item); };
    btnSaveJpg->SetCaption(stringOr(279, "Save to jpg"));
    btnSaveJpg->OnClick = [this](ui::TObject* s) { btnSaveJpgClick(s); };

    SaveDialog1.DefaultExt = "jpg";
    SaveDialog1.Filter = "jpeg |*.jpg";
}

TTVX_VehiclePhotoList::~TTVX_VehiclePhotoList() {
    // The sets go with their items, before the list view outlives this frame.
    clear();
    // clear() has already freed every set through the handler; detaching it keeps a later deletion
    // by the list view from calling into a destroyed frame.
    ListView1->OnDeletion = nullptr;
}

// Every separator is "-", so the name can serve as a file name.
std::string TTVX_VehiclePhotoList::timeName(const Timestamp& time) { return time.to_string("-", "-", "-", true, "-"); }

std::string TTVX_VehiclePhotoList::photoLabel(const TVX_Vehicle_Photos& set, const TVX_Vehicle_Photo& photo) {
    const Timestamp p = photo.time(), s = set.time();
    // The photo's offset from the set in microseconds: a photo at 10 s 200000 us in a set at 11 s
    // 600000 us gives -1000000 - 400000 = -1400000.
    const std::int64_t us = (static_cast<std::int64_t>(p.sec()) - s.sec()) * 1000000 + (p.usec() - s.usec());
    if (set.speed() == 0.0f) {
        // The sign is written apart from the magnitude, so the tenths are truncated toward zero:
        // -1400000 gives "-1.4s" and -400000 gives "-0.4s".
        const std::int64_t magnitude = std::llabs(us);
        // Built by appending: GCC 12 warns falsely about operator+ on a
        // temporary string here.
        std::string label = us < 0 ? "-" : "";
        label += std::to_string(magnitude / 1000000);
        label += '.';
        label += std::to_string(magnitude % 1000000 / 100000);
        label += 's';
        return label;
    }
    // With a speed, the label is speed times the offset in seconds: speed 2.5 and -1400000 us give
    // -3.5, followed by "m".
    return Convert::float2str(static_cast<float>(set.speed() * (static_cast<double>(us) * 1e-6)), "m") + "m";
}

TVX_Vehicle_Photos* TTVX_VehiclePhotoList::setOf(int row) const {
    const ui::TListItem* item = ListView1->Item(row);
    // Null when the list gives no item for the row.
    return item ? static_cast<TVX_Vehicle_Photos*>(item->Data) : nullptr;
}

// A linear scan over all rows. Because the comparison is strict and starts at 1.0, only sets
// closer than 1 s count, and ties keep the earlier row. Sets at 10.0 and 10.8 with t = 10.5 give
// distances 0.5 and 0.3, so row 1 wins.
int TTVX_VehiclePhotoList::nearest(const Timestamp& t) const {
    int best = -1;
    double bestDistance = 1.0;
    for (int row = 0; row < ListView1->ItemCount(); ++row) {
        const TVX_Vehicle_Photos* set = setOf(row);
        if (!set) continue;
        const double distance = std::fabs(set->time().to_double() - t.to_double());
        if (distance < bestDistance) {
            best = row;
            bestDistance = distance;
        }
    }
    return best;
}

void TTVX_VehiclePhotoList::addPhotos(const TVX_Vehicle_Photos& photos) {
    const int row = nearest(photos.time());
    // An equal set that is already nearest in time is neither added again nor announced.
    if (row >= 0 && *setOf(row) == photos) return;
    ui::TListItem* item = ListView1->AddItem();
    // The copy belongs to the item until ListView1Deletion frees it.
    item->Data = new TVX_Vehicle_Photos(photos);
    item->Caption = timeName(photos.time());
    item->SubItems = {std::to_string(photos.count())};
    ListView1->DataChanged();
    // The event is given the caller's set, not the stored copy.
    ui::Fire(OnPhotosAdded, this, photos);
}

bool TTVX_VehiclePhotoList::selectVehicle(const Timestamp& time) {
    const int row = nearest(time);
    TVX_Vehicle_Photos* set = row >= 0 ? setOf(row) : nullptr;
    // A set that is already shown is not rebuilt, so its thumbnails and chosen photo stay as they
    // are; the list's selection is not changed here.
    if (set && set == currentSet) return true;
    // With no set within 1 s, this empties the preview and the strip and the result is false.
    showPhotoSet(set);
    return set != nullptr;
}

void TTVX_VehiclePhotoList::clear() {
    // The shown set is dropped first, so currentSet never points at a set that ClearItems frees.
    showPhotoSet(nullptr);
    ListView1->ClearItems();
}

void TTVX_VehiclePhotoList::showListPanel(bool visible) {
    // The splitter's bar goes with the pane it sizes.
    Panel2->setVisible(visible);
}

void TTVX_VehiclePhotoList::setPhotoArea(int height) {
    photoArea_ = height;
    // Applying may not be possible yet; the flag keeps the request for the splitter's next resize.
    areaPending_ = true;
    applyPhotoArea();
}

// While the request is pending, the strip's real height is not yet the requested one, so the
// request is reported.
int TTVX_VehiclePhotoList::photoArea() const { return areaPending_ ? photoArea_ : ScrollBox2->height(); }

void TTVX_VehiclePhotoList::applyPhotoArea() {
    int total = 0;
    for (int size : Splitter2->sizes()) total += size;
    if (total <= 0 || !Splitter2->isVisible()) return;
    // The preview gets the rest but at least kMinPane: a total of 400 with an area of 50 gives
    // {350, 50}.
    Splitter2->setSizes({std::max(kMinPane, total - photoArea_), photoArea_});
    // Cleared only after a successful apply; an early return above leaves the request for
    // eventFilter.
    areaPending_ = false;
}

void TTVX_VehiclePhotoList::showPhotoSet(TVX_Vehicle_Photos* photos) {
    // currentSet is set again only at the end, so a decoding error partway leaves no half-built
    // set marked as shown.
    currentSet = nullptr;
    Image1->Picture.Assign(QImage());
    Label1->SetCaption("");
    // The list holds each thumbnail image and each of their labels.
    for (QWidget* thumbnail : thumbnails_) delete thumbnail;
    thumbnails_.clear();
    if (!photos) return;

    QWidget* strip = ScrollBox2->Content();
    // The thumbnails show whole: when they are wider together than the
    // strip, its scroll bar comes up and they keep above it.  The strip's
    // present client height will not do, as the bar of the set shown before
    // may be up or not.
    const QSize area = ScrollBox2->maximumViewportSize();
    const int count = static_cast<int>(photos->count());
    int h = area.height();
    // For example, an area of 400 by 90 with 5 photos: each needs 90 * 4 / 3 + 1 = 121, and 5 *
    // 121 - 1 = 604 > 400. So h drops by the bar's height, to 74 with a 16-pixel bar.
    if (count * (h * 4 / 3 + 1) - 1 > area.width()) h = std::max(h - scrollBarHeight(*ScrollBox2), 1);
    // A 4:3 width with integer division: h 74 gives w 98.
    const int w = h * 4 / 3;
    for (ACE_CDR::ULong i = 0; i < photos->count(); ++i) {
        const TVX_Vehicle_Photo& photo = (*photos)[i];
        const QString name = QString("Image%1").arg(i);
        auto* image = new ui::TImage(strip);
        thumbnails_.push_back(image);
        image->setObjectName(name);
        // Thumbnails sit side by side with 1-pixel gaps: with w 98, image 2 starts at x 198.
        image->setGeometry((w + 1) * static_cast<int>(i), 0, w, h);
        image->Stretch = true;
        // The index lets ImgClick record the clicked photo as the set's current one.
        image->Tag = static_cast<int>(i);
        image->OnClick = [this](ui::TObject* s) { ImgClick(s); };
        const std::string bytes = photo.data();
        ui::TJPEGImage jpeg;
        jpeg.LoadFromBytes(bytes.data(), bytes.size());
        image->Picture.Assign(jpeg);
        image->show();

        auto* label = new ui::TLabel(strip);
        thumbnails_.push_back(label);
        // The "Label" suffix on the image's name is how ImgClick finds the label by findChild.
        label->setObjectName(name + "Label");
        // A filled background keeps the label readable over the picture it overlaps at the image's
        // top-left corner.
        label->setAutoFillBackground(true);
        label->SetCaption(photoLabel(*photos, photo));
        label->adjustSize();
        label->move(image->pos());
        label->show();
        // The preview shows the set's current photo; when current() names no index in the set, the
        // preview stays empty.
        if (i == photos->current()) {
            Image1->Picture.Assign(image->Picture);
            Label1->SetCaption(label->Caption());
            Label1->adjustSize();
        }
    }
    // The spacer label at the right client edge, where it stands once the
    // strip's position fits the new set; left where the last set had
    // scrolled it, it would widen the strip by itself.
    const int right = std::max(count * (w + 1) - 1, area.width());
    // The old scroll position is clamped to the new content's largest scroll value. With content
    // 494 wide, a viewport 400 wide and an old value of 300, the position is min(300, 94) = 94.
    const int position = std::min(ScrollBox2->horizontalScrollBar()->value(), right - area.width());
    Label2->move(position + area.width() - Label2->width(), 0);
    ScrollBox2->Realign();
    currentSet = photos;
}

// Deselection events are ignored; a selected set is rebuilt even if it is the one already shown.
void TTVX_VehiclePhotoList::ListView1SelectItem(ui::TObject*, ui::TListItem* Item, bool Selected) {
    if (!Selected || !Item) return;
    auto* set = static_cast<TVX_Vehicle_Photos*>(Item->Data);
    showPhotoSet(set);
    if (set) ui::Fire(OnPhotoSetSelect, this, *set);
}

void TTVX_VehiclePhotoList::ListView1Deletion(ui::TObject*, ui::TListItem* Item) {
    auto* set = static_cast<TVX_Vehicle_Photos*>(Item->Data);
    // The display is cleared first, so currentSet never outlives the set it points to.
    if (set == currentSet) showPhotoSet(nullptr);
    delete set;
    Item->Data = nullptr;
}

void TTVX_VehiclePhotoList::ImgClick(ui::TObject* Sender) {
    auto* image = dynamic_cast<ui::TImage*>(Sender);
    // Only thumbnail images are accepted as Sender.
    if (!image) return;
    Image1->Picture.Assign(image->Picture);
    if (auto* label = ScrollBox2->Content()->findChild<ui::TLabel*>(image->objectName() + "Label")) {
        Label1->SetCaption(label->Caption());
        Label1->adjustSize();
    }
    // Showing the set later starts from this photo.
    if (currentSet) currentSet->set_current(image->Tag);
}

void TTVX_VehiclePhotoList::Image1DblClick(ui::TObject*) {
    // The preview goes to the clipboard on every double click, even when opening is off.
    QGuiApplication::clipboard()->setImage(Image1->Picture.Image());
    if (!openOnDblClick || !currentSet) return;
    const std::string dir = os_temp_dir();
    if (dir.empty() || Image1->Picture.Empty()) {
        ui::Beep();
        return;
    }
    // The name comes from the set's file name, so opening the same set twice writes over the same
    // temporary file.
    const std::string path = dir + "/" + Convert::strip_extension(currentSet->file_name()) + ".jpg";
    saveJpeg(Image1->Picture, path);
    ui::Services().OpenWithViewer(path);
}

void TTVX_VehiclePhotoList::btnSaveJpgClick(ui::TObject*) {
    if (!currentSet || Image1->Picture.Empty()) {
        ui::Beep();
        return;
    }
    // A copy, so the proposed file name never changes SaveDialog1's defaults.
    ui::TSaveRequest request = SaveDialog1;
    request.FileName = timeName(currentSet->time());
    std::string fileName;
    if (ui::PromptForSave(request, fileName)) saveJpeg(Image1->Picture, fileName);
}

void TTVX_VehiclePhotoList::ScrollBox2Resize(ui::TObject*) {
    // Keeps Label2 at the visible right edge: the scroll value plus the viewport width, less the
    // label's own width.
    Label2->move(ScrollBox2->horizontalScrollBar()->value() + ScrollBox2->viewport()->width() - Label2->width(), 0);
}

bool TTVX_VehiclePhotoList::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::Resize) {
        if (watched == Splitter2 && areaPending_) applyPhotoArea();
        if (watched == ScrollBox2) ScrollBox2Resize(ScrollBox2);
    }
    // Events are passed on whether or not they were used here.
    return TFrame::eventFilter(watched, event);
}

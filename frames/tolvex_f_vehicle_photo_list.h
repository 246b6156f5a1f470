#pragma once
// The photo panel: a list of camera photo sets, a preview of one photo and
// a strip of thumbnails of the set shown, each labelled with its time (or,
// with the vehicle's speed, its distance) from the vehicle.

#include "platform/ui/ui_forms.h"
#include "platform/ui/ui_listview.h"
#include "tvx/vehicles/tvx_vehicle_photo.h"
#include "utils/timestamp.h"

#include <functional>
#include <string>
#include <vector>

using TPhotoSetEvent = std::function<void(ui::TObject* Sender, const TVX_Vehicle_Photos& photos)>;

class TTVX_VehiclePhotoList : public ui::TFrame {
public:
    explicit TTVX_VehiclePhotoList(QWidget* Owner = nullptr);
    ~TTVX_VehiclePhotoList() override;
    TTVX_VehiclePhotoList(const TTVX_VehiclePhotoList&) = delete;
    TTVX_VehiclePhotoList& operator=(const TTVX_VehiclePhotoList&) = delete;

    ui::TSplitter* Splitter1;  // list panel | photo panel
    ui::TPanel* Panel2;
    ui::TListView* ListView1;
    ui::TButton* btnSaveJpg;
    ui::TPanel* Panel1;
    ui::TSplitter* Splitter2;  // preview above the thumbnail strip
    ui::TScrollBox* ScrollBox1;
    ui::TImage* Image1;
    ui::TLabel* Label1;
    ui::TScrollBox* ScrollBox2;
    ui::TLabel* Label2;
    ui::TSaveRequest SaveDialog1;

    TPhotoSetEvent OnPhotosAdded;
    TPhotoSetEvent OnPhotoSetSelect;
    // The set whose thumbnails are shown; owned by its list item.
    TVX_Vehicle_Photos* currentSet = nullptr;
    bool openOnDblClick = false;

    void addPhotos(const TVX_Vehicle_Photos& photos);
    bool selectVehicle(const Timestamp& time);
    void clear();
    void showListPanel(bool visible);
    void setPhotoArea(int height);
    int photoArea() const;
    // A photo that is no JPEG raises the decoder's error.
    void showPhotoSet(TVX_Vehicle_Photos* photos);

    void ListView1SelectItem(ui::TObject* Sender, ui::TListItem* Item, bool Selected);
    void ListView1Deletion(ui::TObject* Sender, ui::TListItem* Item);
    void ImgClick(ui::TObject* Sender);
    void Image1DblClick(ui::TObject* Sender);
    void btnSaveJpgClick(ui::TObject* Sender);
    void ScrollBox2Resize(ui::TObject* Sender);

    // "2015-03-02-08-05-07-250"
    static std::string timeName(const Timestamp& time);
    // "1.2s", "-0.4s" without a speed; "-3.5m" with one.
    static std::string photoLabel(const TVX_Vehicle_Photos& set, const TVX_Vehicle_Photo& photo);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    TVX_Vehicle_Photos* setOf(int row) const;
    // The row of the listed set nearest to t within 1 s, -1 for none.
    int nearest(const Timestamp& t) const;
    void applyPhotoArea();

    std::vector<QWidget*> thumbnails_;
    int photoArea_ = 50;
    // Set until the strip's height could be applied to a laid-out splitter.
    bool areaPending_ = true;
};

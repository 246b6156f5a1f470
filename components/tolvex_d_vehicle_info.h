#pragma once
// The info panel of the main window: the selected vehicle's data, the
// picture of its class and an axle strip with loads above and spacings below
// the wheels.  Class pictures are PNG files named by class numbers; the
// lowest row of a picture's content marks its wheels.

#include "platform/ui/ui_controls.h"
#include "platform/ui/ui_graphics.h"
#include "tvx/vehicles/tvx_vehicle.h"
#include "tvx/vehicles/tvx_vehicle_classes.h"

#include <QFrame>
#include <QLabel>
#include <QRect>

#include <map>
#include <memory>
#include <string>
#include <vector>

// An image control: shows its picture at its top-left corner.
class TVehicleInfoImage : public QWidget {
public:
    explicit TVehicleInfoImage(QWidget* parent) : QWidget(parent) {}
    ui::TBitmap Picture;
    void Show(const ui::TBitmap& picture);

protected:
    void paintEvent(QPaintEvent* event) override;
};

class TTVXD_VehicleInfo : public QFrame {
public:
    explicit TTVXD_VehicleInfo(QWidget* owner = nullptr);
    ~TTVXD_VehicleInfo() override;
    TTVXD_VehicleInfo(const TTVXD_VehicleInfo&) = delete;
    TTVXD_VehicleInfo& operator=(const TTVXD_VehicleInfo&) = delete;

    QFrame* Panel1;
    QFrame* panelText;
    QLabel* lblLane;
    QLabel* lblGVW;
    QLabel* lblSpeed;
    QLabel* lblCls;
    QLabel* lblSumA;
    QLabel* lblGrp;
    QLabel* edtLane;
    QLabel* edtGVW;
    QLabel* edtSpeed;
    QLabel* edtCls;
    QLabel* edtSumA;
    QLabel* edtGrp;
    QFrame* panelInfo;
    TVehicleInfoImage* imgInfo;
    QFrame* panelVehicle;
    TVehicleInfoImage* imgVehicle;

    std::map<unsigned, std::unique_ptr<ui::TBitmap>> images;
    std::map<unsigned, std::vector<unsigned>> wheels;
    int maxWidth = 1;
    int maxHeight = 1;
    TVX_Vehicle vehicle;
    std::unique_ptr<TVX_Vehicle_Classes> classes;
    bool autoScale = false;
    // Where the axle strip's load and spacing labels were drawn, in its pixels.
    std::vector<QRect> labelBoxes;

    void setVehicleClasses(const TVX_Vehicle_Classes& vehicleClasses);
    void clearImages();
    // A file that cannot be read or is not named by class numbers is
    // skipped and reported once through the component logger.
    void loadImages(const std::string& dir);
    void setVehicle(const TVX_Vehicle& v);
    // Shows no vehicle: empty values and pictures.
    void clearVehicle();
    void setAutoScale(const bool& value);
    // While shown: the vehicle held, or the emptied panel, drawn again at
    // the frame's new size; nothing before a vehicle was ever shown.
    void FrameResize(ui::TObject* Sender);

    // Wheel x positions of a class picture: one per run of non-background
    // pixels in its bottom row, at the run's middle.
    static std::vector<unsigned> wheelPositions(const ui::TBitmap& bitmap, ui::TColor background);

protected:
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void alignControls();
    // Raises the frame's minimum width to what its captions and values need.
    void keepTextWhole();
    void storePicture(unsigned cls, const ui::TGraphic& picture);
};

#ifndef TVX_COMPONENTS_DISTRIBUTION_GRAPH_H
#define TVX_COMPONENTS_DISTRIBUTION_GRAPH_H

#include "components/GraphBase.h"

#include <map>
#include <string>
#include <utility>
#include <vector>

// A scatter of (x, y) points on a grid with numbered ticks, unit labels and
// the least-squares line with its equation.
class TDistributionGraph : public TGraphBase
{
public:
    explicit TDistributionGraph(QWidget* AOwner = nullptr);

    std::string XUnit;
    std::string YUnit;
    bool ShowXNums = true;
    bool ShowYNums = true;
    bool ShowXLabel = true;
    bool ShowYLabel = true;
    bool ShowGrid = true;
    bool ShowData = true;
    bool ShowDataLine = true;
    bool ShowDataLineEq = true;

    // Each redraws only when the value changes.
    void setXMin(float value);
    void setXMax(float value);
    void setYMin(float value);
    void setYMax(float value);
    void setXUnit(const std::string& value);
    void setYUnit(const std::string& value);
    void showXNums(bool value);
    void showYNums(bool value);
    void showXLabel(bool value);
    void showYLabel(bool value);
    void showGrid(bool value);
    void showData(bool value);
    void showDataLine(bool value);
    void showDataLineEq(bool value);

    // Tick division of a unit; 0 is ignored (20 stays).
    void setUnitDivision(const std::string& unit, unsigned division);
    void setData(const std::vector<std::pair<float, float>>& points, bool fitRange);
    // The range of the data; for none 2147483648 .. -2147483648.
    void calcMargins();
    const std::vector<std::pair<float, float>>& data() const { return points; }

    void refresh(bool Invalidate) override;

    // y = b x + a by least squares; false when the x values do not spread
    // (fewer than two points, or all at one x), when there is no line.
    static bool fitLine(const std::vector<std::pair<float, float>>& points, double& b, double& a);
    // "y = 2.000*x + 1.000"
    static std::string equation(double b, double a);

private:
    template <class T>
    void change(T& member, const T& value);
    unsigned divisionOf(const std::string& unit) const;
    int xPixel(double x) const;
    int yPixel(double y) const;

    std::map<std::string, unsigned> divisions;
    std::vector<std::pair<float, float>> points;
};

#endif

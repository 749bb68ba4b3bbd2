#pragma once

#include "sourcemodel.h"

namespace vellumfinish {

// A rectangle in PDF user space (points).
struct PointRect {
    double llx = 0;
    double lly = 0;
    double urx = 0;
    double ury = 0;
};

// Places DjVu page coordinates on a PDF page. The page image was rendered as displayed
// (rotation applied) and fills the PDF page's media box, so displayed pixels map linearly
// onto the box; hidden text is stored unrotated and is turned first.
class PageFrame final {
public:
    PageFrame(const PageFacts& facts, const PointRect& mediaBox);

    // Turns a box from the page's stored orientation into the displayed one, and back.
    PixelBox displayed(const PixelBox& stored) const;
    PixelBox stored(const PixelBox& displayed) const;
    // Maps a displayed box to points.
    PointRect toPoints(const PixelBox& displayed) const;

    // The matrix (a 0 0 d e f) that takes displayed pixels to points.
    double scaleX() const { return m_scaleX; }
    double scaleY() const { return m_scaleY; }
    double originX() const { return m_box.llx; }
    double originY() const { return m_box.lly; }

private:
    PageFacts m_facts;
    PointRect m_box;
    double m_scaleX;
    double m_scaleY;
};

// Orders a box's corners so that x0 <= x1 and y0 <= y1.
PixelBox normalized(PixelBox box);

}  // namespace vellumfinish

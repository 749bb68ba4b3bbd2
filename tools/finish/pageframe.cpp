/*
 * Maps boxes between a page's stored orientation and its displayed one, and displayed pixels onto
 * PDF points. The constructor derives one scale per axis from the media box size over the page's
 * pixel size. `displayed` and `stored` are inverse turns chosen by the low two bits of the
 * rotation, and each returns a normalized box.
 */
#include "pageframe.h"

#include <algorithm>
#include <utility>

namespace vellumfinish {

PixelBox normalized(PixelBox box) {
    if (box.x0 > box.x1) std::swap(box.x0, box.x1);
    if (box.y0 > box.y1) std::swap(box.y0, box.y1);
    return box;
}

PageFrame::PageFrame(const PageFacts& facts, const PointRect& mediaBox)
    : m_facts(facts),
      m_box(mediaBox),
      m_scaleX(facts.width > 0 ? (mediaBox.urx - mediaBox.llx) / facts.width : 72.0 / 300),
      m_scaleY(facts.height > 0 ? (mediaBox.ury - mediaBox.lly) / facts.height : 72.0 / 300) {}

PixelBox PageFrame::displayed(const PixelBox& stored) const {
    // The stored page is the displayed one turned back; its width is the displayed height
    // after a quarter turn.
    const bool quarter = (m_facts.rotation & 1) != 0;
    const int storedWidth = quarter ? m_facts.height : m_facts.width;
    const int storedHeight = quarter ? m_facts.width : m_facts.height;
    PixelBox out;
    switch (m_facts.rotation & 3) {
        case 1:  // a quarter turn counter-clockwise
            // With a displayed width of 100 and a height of 200, the stored height is 100, and
            // stored x 10..20, y 30..40 becomes x 60..70, y 10..20.
            out = {storedHeight - stored.y1, stored.x0, storedHeight - stored.y0, stored.x1};
            break;
        case 2:
            out = {storedWidth - stored.x1, storedHeight - stored.y1, storedWidth - stored.x0,
                   storedHeight - stored.y0};
            break;
        case 3:  // a quarter turn clockwise
            out = {stored.y0, storedWidth - stored.x1, stored.y1, storedWidth - stored.x0};
            break;
        default:
            out = stored;
    }
    return normalized(out);
}

PixelBox PageFrame::stored(const PixelBox& displayed) const {
    const bool quarter = (m_facts.rotation & 1) != 0;
    const int storedWidth = quarter ? m_facts.height : m_facts.width;
    const int storedHeight = quarter ? m_facts.width : m_facts.height;
    const PixelBox& d = displayed;
    PixelBox out;
    switch (m_facts.rotation & 3) {
        case 1:
            // Undoes the turn above: x 60..70, y 10..20 goes back to x 10..20, y 30..40.
            out = {d.y0, storedHeight - d.x1, d.y1, storedHeight - d.x0};
            break;
        case 2:
            out = {storedWidth - d.x1, storedHeight - d.y1, storedWidth - d.x0,
                   storedHeight - d.y0};
            break;
        case 3:
            out = {storedWidth - d.y1, d.x0, storedWidth - d.y0, d.x1};
            break;
        default:
            out = d;
    }
    return normalized(out);
}

PointRect PageFrame::toPoints(const PixelBox& displayed) const {
    // Applies offset and scale per axis without flipping y, so rows keep whatever direction the
    // caller's boxes use.
    return {m_box.llx + displayed.x0 * m_scaleX, m_box.lly + displayed.y0 * m_scaleY,
            m_box.llx + displayed.x1 * m_scaleX, m_box.lly + displayed.y1 * m_scaleY};
}

}  // namespace vellumfinish

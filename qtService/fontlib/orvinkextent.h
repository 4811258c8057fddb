#pragma once

#include <QRect>

#include <ft2build.h>
#include FT_IMAGE_H

// The extent of the gray spans FreeType's direct renderer hands over, in
// pixels with y growing downward.
struct OrvInkExtent
{
    bool any = false;
    int left = 0;
    int right = 0;
    int top = 0;
    int bottom = 0;

    // FreeType numbers scan lines upward.
    void addSpan(int scanLine, const FT_Span &span)
    {
        if (span.coverage == 0 || span.len == 0)
            return;
        const int row = -scanLine;
        const int first = span.x;
        const int last = span.x + span.len - 1;
        if (!any) {
            any = true;
            left = first;
            right = last;
            top = bottom = row;
            return;
        }
        left = qMin(left, first);
        right = qMax(right, last);
        top = qMin(top, row);
        bottom = qMax(bottom, row);
    }

    QRect rect() const { return any ? QRect(QPoint(left, top), QPoint(right, bottom)) : QRect(); }
};

#pragma once

#include "tvcore/media/media_types.h"
#include "tvcore/windows/matrix.h"

#include <cstdint>
#include <iosfwd>

namespace tervane {

/// In pixels. `right` and `bottom` are just outside. Prints as "(left, top, right, bottom)".
struct Rect {
    std::int32_t left = 0;
    std::int32_t top = 0;
    std::int32_t right = 0;
    std::int32_t bottom = 0;

    // The host chooses the edges, and their distance need not fit in 32 bits.
    std::int64_t width() const { return std::int64_t{right} - left; }
    std::int64_t height() const { return std::int64_t{bottom} - top; }
    bool isEmpty() const { return width() <= 0 || height() <= 0; }

    bool operator==(const Rect&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Rect& rect);

/// A zoom window, in fractions of the picture. The default is the whole picture.
struct SourceRegion {
    double left = 0;
    double top = 0;
    double right = 1;
    double bottom = 1;

    bool operator==(const SourceRegion&) const = default;
};

/// Which pixels of a picture are shown, and where. When there is nothing to show, both rectangles are all zero.
struct FrameLayout {
    Rect source;
    Rect output;
};

/// Keeps the picture's proportions. The region is taken from a canvas of the target's shape with the picture in its
/// middle, and is pulled onto the picture where it would show empty canvas on one side only.
FrameLayout fitSourceRegion(FrameSize frame, const Rect& target, const SourceRegion& region);

/// Stretches the region over the whole target.
FrameLayout stretchSourceRegion(FrameSize frame, const Rect& target, const SourceRegion& region);

/// The projection under which that part of a picture on the unit square fills the viewport.
Matrix sourceProjection(FrameSize frame, const Rect& source);

/// Where the whole picture goes in the rectangle: over all of it, or centred with its proportions kept.
Rect fitRect(const Rect& rect, FrameSize frame, bool stretch);

} // namespace tervane

/*
 * Works out which part of a picture is shown and where it lands in a target rectangle.
 * fitSourceRegion() keeps the aspect ratio by placing the picture in the middle of a canvas shaped
 * like the target, then solves each axis separately with fitAxis(). stretchSourceRegion() fills
 * the target whatever its shape, and fitRect() finds the bars for a whole picture. The arithmetic
 * is done in doubles and truncated to pixels at the end, and a layout with an empty side becomes a
 * default one.
 */
#include "tvcore/windows/frame_layout.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <ostream>

namespace tervane {

namespace {

/// Truncates. A plain cast is undefined for a value that does not fit.
std::int32_t toPixel(double value)
{
    using Limits = std::numeric_limits<std::int32_t>;
    // NaN is caught first because clamping would let it through. Both limits are exact as doubles,
    // so the clamped value fits the cast.
    return std::isnan(value) ? 0 : static_cast<std::int32_t>(std::clamp<double>(value, Limits::min(), Limits::max()));
}

bool isDegenerate(FrameSize frame, const Rect& target)
{
    // Callers divide by these lengths, so they test this before any arithmetic.
    return frame.width == 0 || frame.height == 0 || target.isEmpty();
}

FrameLayout unlessEmpty(const FrameLayout& layout)
{
    // A region thinner than a pixel can truncate to nothing: 10.2 to 10.9 becomes 10 to 10.
    return layout.source.isEmpty() || layout.output.isEmpty() ? FrameLayout() : layout;
}

/// A stretch along one axis.
struct Span {
    double begin;
    double end;
};

struct AxisFit {
    Span source;
    Span output;
};

/// Moves a window that overhangs the picture at one end, as far as it can go without overhanging the other.
Span pullOnto(Span window, Span picture)
{
    // Stays 0 when the window covers the picture or lies within it. A window 0 to 720 over a
    // picture 180 to 1260 moves by 180, so a zoomed view shows picture instead of a bar.
    double shift = 0;
    if (picture.begin > window.begin && picture.end > window.end)
        shift = std::min(picture.end - window.end, picture.begin - window.begin);
    else if (window.begin > picture.begin && window.end > picture.end)
        shift = -std::min(window.end - picture.end, window.begin - picture.begin);
    return {window.begin + shift, window.end + shift};
}

/// The lengths of the picture and of the canvas around it are in the picture's pixels.
AxisFit fitAxis(double pictureLength, double canvasLength, Span region, Span target)
{
    // Never negative beyond rounding, because the caller makes the canvas at least as long as the
    // picture on both axes.
    const double margin = (canvasLength - pictureLength) * 0.5;
    const Span picture{margin, canvasLength - margin};
    const Span window = pullOnto({region.begin * canvasLength, region.end * canvasLength}, picture);

    // Converts an overhang from canvas units to target pixels. Truncation keeps a bar from growing
    // beyond its exact share.
    const auto bar = [&](double overhang) {
        return overhang > 0 ? std::trunc(overhang * (target.end - target.begin) / canvasLength) : 0.0;
    };
    // The source counts from the picture's own edge, the output in the target's coordinates.
    return {
        .source = {std::max(window.begin - picture.begin, 0.0), std::min(window.end - picture.begin, pictureLength)},
        .output = {target.begin + bar(picture.begin - window.begin), target.end - bar(window.end - picture.end)}};
}

Span horizontal(const Rect& rect)
{
    return {static_cast<double>(rect.left), static_cast<double>(rect.right)};
}

Span vertical(const Rect& rect)
{
    return {static_cast<double>(rect.top), static_cast<double>(rect.bottom)};
}

Rect toRect(Span x, Span y)
{
    return {toPixel(x.begin), toPixel(y.begin), toPixel(x.end), toPixel(y.end)};
}

Span shrink(Span span, double length)
{
    const double margin = (span.end - span.begin - length) / 2;
    return {span.begin + margin, span.end - margin};
}

} // namespace

std::ostream& operator<<(std::ostream& out, const Rect& rect)
{
    return out << '(' << rect.left << ", " << rect.top << ", " << rect.right << ", " << rect.bottom << ')';
}

FrameLayout fitSourceRegion(FrameSize frame, const Rect& target, const SourceRegion& region)
{
    if (isDegenerate(frame, target))
        return {};

    const double width = frame.width;
    const double height = frame.height;
    const auto targetWidth = static_cast<double>(target.width());
    const auto targetHeight = static_cast<double>(target.height());
    // Compares the aspect ratios by cross-multiplication. A 1920 by 1080 frame in an 800 by 600
    // target is wider, so the canvas is 1920 by 1440. The full region then gets bars of 180 * 600
    // / 1440 = 75 pixels above and below.
    const bool isWider = width * targetHeight > height * targetWidth;
    const double canvasWidth = isWider ? width : height * targetWidth / targetHeight;
    const double canvasHeight = isWider ? width * targetHeight / targetWidth : height;

    const AxisFit x = fitAxis(width, canvasWidth, {region.left, region.right}, horizontal(target));
    const AxisFit y = fitAxis(height, canvasHeight, {region.top, region.bottom}, vertical(target));
    return unlessEmpty({toRect(x.source, y.source), toRect(x.output, y.output)});
}

FrameLayout stretchSourceRegion(FrameSize frame, const Rect& target, const SourceRegion& region)
{
    const auto pixels = [](double length, double begin, double end) {
        // The length is truncated apart from the start, so it does not depend on where the start
        // falls within a pixel. A length of 101 from 0.5 to 1 gives 50 to 100.
        const double first = std::trunc(length * begin);
        return Span{first, first + std::trunc((end - begin) * length)};
    };
    const Span x = pixels(frame.width, region.left, region.right);
    const Span y = pixels(frame.height, region.top, region.bottom);
    return unlessEmpty({toRect(x, y), target});
}

Matrix sourceProjection(FrameSize frame, const Rect& source)
{
    // Turns pixels into fractions of the frame: 480 of 1920 becomes 0.25. The frame must not be
    // zero in either dimension.
    const auto fraction = [](double pixel, double length) { return static_cast<float>(pixel / length); };
    return orthoOffCenterMatrix(fraction(source.left, frame.width), fraction(source.right, frame.width),
                                fraction(source.bottom, frame.height), fraction(source.top, frame.height), 0, 1);
}

Rect fitRect(const Rect& rect, FrameSize frame, bool stretch)
{
    // Comes before the check for empty sizes, so a stretched rectangle is returned even for a
    // frame without a size.
    if (stretch)
        return rect;
    if (isDegenerate(frame, rect))
        return {};

    const auto width = static_cast<double>(rect.width());
    const auto height = static_cast<double>(rect.height());
    // True when the rectangle is wider than the frame. For 640 by 480 in 1920 by 1080 the width
    // shrinks to 1440, which leaves 240 on either side.
    if (frame.height * width > height * frame.width)
        return toRect(shrink(horizontal(rect), height * frame.width / frame.height), vertical(rect));
    return toRect(horizontal(rect), shrink(vertical(rect), width * frame.height / frame.width));
}

} // namespace tervane

// SPDX-License-Identifier: MIT
#pragma once

#include <QLatin1String>
#include <QSize>

#include <optional>

// The fixed geometry of a frame set and its two sheets, and which files of a
// folder are its frames. A set is 11 rotation groups of 41 frames; the first 40
// of each group are drawn, the 41st never. The middle group fills the flat
// sheet; the other ten are stacked, four rows of cells each, on the tilt sheet.

inline constexpr int frameCount = 451;
inline constexpr int groupSize = 41;
inline constexpr int groupCount = frameCount / groupSize;           // 11
inline constexpr int drawnPerGroup = groupSize - 1;                 // 40
inline constexpr int drawnFrameCount = groupCount * drawnPerGroup;  // 440
inline constexpr int flatGroup = 5;
inline constexpr int cellSize = 36;
inline constexpr int sheetColumns = 10;
inline constexpr int rowsPerGroup = drawnPerGroup / sheetColumns;      // 4
inline constexpr int bandHeight = rowsPerGroup * cellSize;             // 144
inline constexpr int sheetWidth = sheetColumns * cellSize;             // 360
inline constexpr int flatSheetHeight = bandHeight;                     // 144
inline constexpr int tiltSheetHeight = (groupCount - 1) * bandHeight;  // 1440
inline constexpr QSize flatSheetSize{sheetWidth, flatSheetHeight};
inline constexpr QSize tiltSheetSize{sheetWidth, tiltSheetHeight};
// The work surface shows one frame, and one cell of it.
inline constexpr QSize workSurfaceSize{cellSize, cellSize};

// The pattern of a frame folder's file list: its frames are the files it matches.
inline constexpr QLatin1String framePattern("*.bmp");

enum class Sheet { Flat, Tilt };

struct Placement {
    Sheet sheet;
    int x;
    int y;
    friend bool operator==(const Placement&, const Placement&) = default;
};

// Where frame `frameIndex` is drawn, or nothing for a skipped frame and for any
// index outside the set.
constexpr std::optional<Placement> PlaceFrame(int frameIndex) {
    if (frameIndex < 0 || frameIndex >= frameCount) return std::nullopt;
    const int group = frameIndex / groupSize;
    const int position = frameIndex % groupSize;
    if (position == drawnPerGroup) return std::nullopt;
    const int x = (position % sheetColumns) * cellSize;
    const int rowY = (position / sheetColumns) * cellSize;
    if (group == flatGroup) return Placement{Sheet::Flat, x, rowY};
    const int band = group < flatGroup ? group : group - 1;
    return Placement{Sheet::Tilt, x, band * bandHeight + rowY};
}

constexpr bool isSkippedFrame(int frameIndex) {
    return frameIndex >= 0 && frameIndex < frameCount && frameIndex % groupSize == drawnPerGroup;
}

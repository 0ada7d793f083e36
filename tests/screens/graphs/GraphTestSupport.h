#pragma once
// Shared by the graph tests: the offscreen application, small data made by code, and the
// folder where rendered pictures are saved to be looked at (<build>/tests/pictures).

#include "session/AdxDataPoint.h"
#include "session/AdxHistoryObject.h"

#include <QColor>
#include <QImage>
#include <cstdint>
#include <string>

namespace graphtest {

void ensureApplication();

// Saves the picture as NAME.png in the pictures folder; returns the path.
std::string savePicture(const QImage& image, const std::string& name);

session::AdxDataPoint point(double plotValue, std::int64_t state = 2, double startTime = 0.0);
session::AdxHistoryObject entry(double maxDecibels, std::int64_t state = 2, double startTime = 0.0,
                                double interval = 2.0);

// The colour of the pixel at (x, y) in points (the image's device pixel ratio applied).
QColor at(const QImage& image, double x, double y);
// How far apart two colours are: the largest difference of red, green or blue (0..255).
int distance(const QColor& a, const QColor& b);
// True when the pixel is clearly not black.
bool lit(const QColor& c);
// The brightest pixel of column x (points) over the whole height.
QColor brightestInColumn(const QImage& image, double x);

// Runs the main queue while advancing the manual platform clock by `seconds`.
void advance(double seconds);

} // namespace graphtest

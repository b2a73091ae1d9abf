// Test helpers: a chart painted into an image, as it draws itself on a screen
// of the given density, and the ticks it draws on an axis.
#pragma once

#include "chart/TChart.h"

#include <QImage>
#include <QPainter>

#include <cmath>
#include <vector>

// The chart painted at its size × DevicePixelRatio.
inline QImage render(const TChart& Chart, double DevicePixelRatio = 1.0) {
  QImage image(static_cast<int>(std::lround(Chart.width() * DevicePixelRatio)),
               static_cast<int>(std::lround(Chart.height() * DevicePixelRatio)), QImage::Format_ARGB32_Premultiplied);
  image.setDevicePixelRatio(DevicePixelRatio);
  QPainter painter(&image);
  Chart.paintChart(painter, DevicePixelRatio);
  return image;
}

// The tick values the chart draws on one of its axes: those for the axis' length
// across the plotting area.
inline std::vector<double> tickValues(const TChart& Chart, const TChartAxis& Axis, double* Step = nullptr) {
  const TChartRect r = Chart.ChartRect();
  return Axis.TickValuesFor(Axis.Horizontal() ? r.Right - r.Left : r.Bottom - r.Top, Step);
}

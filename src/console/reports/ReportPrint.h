#pragma once
// Prints a whole report result: the title and parameters at the top of the first page, the column
// headings on every page, a group's heading again on a page that starts inside the group, and the
// report's title and "Page n of m" at the foot of each page. The lines are drawn one by one rather
// than laid out as one document, so a report of thousands of pages prints in steady time and
// memory, and on any thread (the viewer prints on a worker).
#include <functional>

#include "console/reports/Report.h"

class QPagedPaintDevice;

namespace reports {

class ReportPrint {
 public:
  ReportPrint(const Report& report, const Result& result) : report_(report), result_(result) {}

  // Draws every page on `device` (a QPrinter or a QPdfWriter). `progress` is told each page done
  // (pages so far, all pages) and stops the print by answering false. False when stopped or when
  // the device cannot be painted on.
  bool Print(QPagedPaintDevice& device, const std::function<bool(int, int)>& progress = {}) const;

 private:
  const Report& report_;
  const Result& result_;
};

}  // namespace reports

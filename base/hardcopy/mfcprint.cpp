// CMfcPrint: the print job, the page layout and the drawing of a list.
#include "hardcopy/hardcopy.h"

#include "hardcopy/printlayout.h"
#include "hardcopy/printstatus.h"
#include "osglue/debuglog.h"
#include "osglue/profile.h"

#include <QApplication>
#include <QFont>
#include <QFontInfo>
#include <QFontMetrics>
#include <QMessageBox>
#include <QPainter>
#include <QPrintDialog>
#include <QPrinter>
#include <QPrinterInfo>

#include <algorithm>
#include <cstdio>

namespace {

using namespace orvl::hardcopy;

// The module's debug log, opened on first use.
LogHandle print_log() {
    // A function-local static is initialised once, so later calls reuse the same handle.
    static const LogHandle log = LogOpen("hardcopy");
    return log;
}

// The length is passed along, so the conversion does not stop at a null byte inside the string.
QString qs(const std::string& s) {
    return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size()));
}

// The text of the line drawn with its top at pixel row y.
void draw_at(QPainter* dc, int x, int y, const QString& text) {
    // drawText takes the baseline, so the ascent of the painter's current font is added to turn a
    // top edge into one. The font must therefore be set on dc before this is called.
    dc->drawText(x, y + dc->fontMetrics().ascent(), text);
}

// "Printing could not start": shown without waiting for the user, so the
// program goes on.
void show_start_failure(const std::string& title) {
    auto* box = new QMessageBox(QMessageBox::Warning, QCoreApplication::applicationName(),
                                QStringLiteral("Failed to start print job."), QMessageBox::Ok,
                                QApplication::activeWindow());
    box->setObjectName("PrintFailedToStart");
    box->setInformativeText(qs(title));
    // open() returns at once and the box outlives this function, so closing it is what frees it.
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->open();
}

} // namespace

CPrintInfo::CPrintInfo() = default;
CPrintInfo::~CPrintInfo() = default;

CMfcPrint::CMfcPrint() = default;
CMfcPrint::~CMfcPrint() = default;

void CMfcPrint::SetTitle(const char* title) {
    // A null title counts as an empty one; the title line then holds blanks and the page number.
    m_title = title ? title : "";
}

void CMfcPrint::SetTotalLines(std::uint32_t lines) {
    m_totalLines = lines;
}

void CMfcPrint::SetOutputFile(const char* pdf_path) {
    // A path set here wins over the direct flag and the dialog in DoPreparePrinting; null or empty
    // goes back to those.
    output_file_ = pdf_path ? pdf_path : "";
}

void CMfcPrint::SetDirect(bool direct) {
    direct_ = direct;
}

void CMfcPrint::OnPrepareDC(QPainter*, CPrintInfo* info) {
    // Called before each page. While the maximum is still 0xFFFF only page 1 may print, which
    // stops a job whose page count was not set; OnBeginPrinting normally sets it.
    if (info)
        info->m_bContinuePrinting = info->GetMaxPage() != 0xFFFF || info->m_nCurPage == 1;
}

int CMfcPrint::OnPreparePrinting(CPrintInfo* info) {
    return DoPreparePrinting(info);
}

// Chooses the printer in a fixed order: output file, default printer for a direct job, then the
// dialog. A return of 1 means info owns a printer in m_printer; 0 means the job ends before
// anything is started.
int CMfcPrint::DoPreparePrinting(CPrintInfo* info) {
    if (!info)
        return 0;
    if (!info->m_strOutputFile.empty()) {
        auto printer = std::make_unique<QPrinter>(QPrinter::HighResolution);
        printer->setOutputFormat(QPrinter::PdfFormat);
        printer->setOutputFileName(qs(info->m_strOutputFile));
        info->m_printer = std::move(printer);
        return 1;
    }
    if (info->m_bDirect) {
        const QPrinterInfo def = QPrinterInfo::defaultPrinter();
        if (!def.isNull()) {
            info->m_printer = std::make_unique<QPrinter>(def, QPrinter::HighResolution);
            return 1;
        }
        // No default printer: ask after all.
    }
    // The dialog edits this printer in place, so the printer is declared first and outlives it. If
    // the user declines, both are destroyed and info stays as it was.
    auto printer = std::make_unique<QPrinter>(QPrinter::HighResolution);
    QPrintDialog dialog(printer.get(), QApplication::activeWindow());
    // These are the limits info holds before the layout is known. The real page count is computed
    // in OnBeginPrinting, and OnFilePrint clamps the chosen range to it.
    dialog.setMinMax(static_cast<int>(info->GetMinPage()), static_cast<int>(info->GetMaxPage()));
    dialog.setOption(QAbstractPrintDialog::PrintPageRange, true);
    if (dialog.exec() != QDialog::Accepted || !printer->isValid())
        return 0;
    // The range is copied only when the user picked one; otherwise info keeps its own first and
    // last page.
    if (printer->printRange() == QPrinter::PageRange) {
        info->SetFromPage(static_cast<std::uint32_t>(printer->fromPage()));
        info->SetToPage(static_cast<std::uint32_t>(printer->toPage()));
    }
    info->m_printer = std::move(printer);
    return 1;
}

// Builds the font and derives the whole page layout from the device the painter is drawing on. The
// painter must already be active, as an inactive one has no device. SetTotalLines must have been
// called before, because the page count is computed here.
void CMfcPrint::OnBeginPrinting(QPainter* dc, CPrintInfo* info) {
    if (!dc || !dc->device())
        return;
    QPaintDevice* dev = dc->device();
    char face[128];
    GetKelLocalString("Ovprint Font", face, "Courier New");
    const int points = GetKelLocalInt("Ovprint Height", 8);

    m_printFont = std::make_unique<QFont>(QString::fromUtf8(face));
    m_printFont->setStyleHint(QFont::TypeWriter, QFont::PreferQuality);
    m_printFont->setFixedPitch(true);
    // The size is set in device pixels, using the device's own resolution: 8 points at 1200 dpi
    // give 133. The lower bound of 1 is there because QFont does not accept a pixel size of zero
    // or less.
    m_printFont->setPixelSize(std::max(1, font_pixel_height(points, dev->logicalDpiY())));
    m_printFont->setWeight(QFont::Normal);
    m_printFont->setItalic(false);
    m_printFont->setUnderline(false);
    m_printFont->setStrikeOut(false);
    // QFontInfo describes the font that was really matched. The substitution is logged only when
    // the family name differs, ignoring case; an inexact match within the same family is not.
    const QFontInfo got(*m_printFont);
    if (!got.exactMatch() && got.family().compare(m_printFont->family(), Qt::CaseInsensitive))
        LogPrintf(print_log(), "print font \"%s\" not found, using \"%s\"", face,
                  got.family().toUtf8().constData());

    // The metrics are taken for the print device, since screen metrics would give rows and widths
    // in the wrong scale. A negative leading is ignored so that it cannot pull rows together.
    const QFontMetrics fm(*m_printFont, dev);
    m_lineHeight = fm.height() + std::max(0, fm.leading());
    m_textWidth = fm.horizontalAdvance(QString::fromLatin1(kRuler));
    // Needs the line height from above, and the page count in turn needs this value.
    m_linesPerPage = lines_per_page(dev->height(), m_lineHeight);
    if (info)
        info->SetMaxPage(page_count(m_totalLines, m_linesPerPage));
    // Centres the ruler's width on the page: a width of 9000 and a text width of 8000 leave a
    // margin of 500.
    m_leftMargin = (dev->width() - m_textWidth) / 2;
}

// The header is drawn even when the page has no rows, so an empty list still prints its title and
// headings.
void CMfcPrint::OnPrint(QPainter* dc, CPrintInfo* info) {
    if (!info)
        return;
    PrintPageHeader(dc, info->m_nCurPage);
    PrintPage(dc, info->m_nCurPage);
}

void CMfcPrint::OnEndPrinting(QPainter*, CPrintInfo*) {
    // Without the font PrintPageHeader and PrintPage return at once, so nothing is drawn until
    // OnBeginPrinting runs again.
    m_printFont.reset();
}

void CMfcPrint::FormatHeaderLine(char* out) {
    // The caller's buffer must hold HARDCOPY_LINE_SIZE bytes; longer text is cut and still
    // terminated.
    std::snprintf(out, HARDCOPY_LINE_SIZE, "%s",
                  "Column Heading 1\tColumn Heading 2\tColumn Heading 3");
}

void CMfcPrint::FormatLine(std::uint32_t line, char* out) {
    std::snprintf(out, HARDCOPY_LINE_SIZE, "Row %u\t\tRow %u\t\tRow %u", line, line, line);
}

void CMfcPrint::PrintPageHeader(QPainter* dc, std::uint32_t page) {
    if (!dc || !m_printFont)
        return;
    dc->save();
    dc->setFont(*m_printFont);
    dc->setPen(Qt::black);
    const int lh = m_lineHeight;
    draw_at(dc, m_leftMargin, 2 * lh, qs(title_line(m_title, page)));
    // Multiplying before halving keeps the half row: a line height of 13 gives 45, where 7 / 2 *
    // 13 would give 39.
    dc->drawLine(m_leftMargin, 7 * lh / 2, m_leftMargin + m_textWidth, 7 * lh / 2);
    char heading[HARDCOPY_LINE_SIZE] = {};
    FormatHeaderLine(heading);
    // Ends the text even if the formatter filled the buffer to its last byte.
    heading[HARDCOPY_LINE_SIZE - 1] = '\0';
    draw_at(dc, m_leftMargin, 4 * lh, QString::fromUtf8(heading));
    dc->drawLine(m_leftMargin, 11 * lh / 2, m_leftMargin + m_textWidth, 11 * lh / 2);
    dc->restore();
}

void CMfcPrint::PrintPage(QPainter* dc, std::uint32_t page) {
    std::uint32_t first = 0, last = 0;
    // lines_of_page fails for an empty list or a page past the end, and the page then keeps its
    // header alone.
    if (!dc || !m_printFont || !lines_of_page(m_totalLines, m_linesPerPage, page, &first, &last))
        return;
    dc->save();
    dc->setFont(*m_printFont);
    dc->setPen(Qt::black);
    char text[HARDCOPY_LINE_SIZE];
    for (std::uint32_t line = first; line <= last; ++line) {
        // Cleared for each line, so a formatter that writes nothing yields a blank row and not the
        // previous row's text.
        text[0] = '\0';
        FormatLine(line, text);
        text[HARDCOPY_LINE_SIZE - 1] = '\0';
        const int row = kFirstBodyRow + static_cast<int>(line - first);
        draw_at(dc, m_leftMargin, row * m_lineHeight, QString::fromUtf8(text));
    }
    dc->restore();
}

// Runs the whole job: choose the printer, start the document, compute the layout, print the range
// page by page, then end or abort. Once OnBeginPrinting has been called, each way out of the loop
// leads to OnEndPrinting.
void CMfcPrint::OnFilePrint() {
    CPrintInfo info;
    info.m_bDirect = direct_;
    info.m_strOutputFile = output_file_;
    if (!OnPreparePrinting(&info) || !info.m_printer)
        return;
    QPrinter& printer = *info.m_printer;
    // The name has to be set before the painter begins, because that is when the job is created.
    printer.setDocName(qs(document_name(m_title)));

    // Starting the painter starts the document.
    QPainter dc;
    if (!dc.begin(&printer)) {
        show_start_failure(m_title);
        return;
    }
    // Must come before the range is read below, since it sets the maximum page used for clamping.
    OnBeginPrinting(&dc, &info);

    QWidget* main = QApplication::activeWindow();
    const QString name =
        printer.outputFileName().isEmpty() ? printer.printerName() : QStringLiteral("PDF");
    const QString port =
        printer.outputFileName().isEmpty() ? printer.printerName() : printer.outputFileName();
    orvl::hardcopy::PrintStatusDialog status(qs(m_title), name, port, main);
    status.show();
    // Events are processed during the loop, so the window is disabled to keep input from reaching
    // it while the job runs. It is enabled again after the loop.
    if (main)
        main->setEnabled(false);

    std::uint32_t from = info.GetFromPage();
    std::uint32_t to = info.GetToPage();
    // The loop ends at an exact match with the last page, so both ends are brought into the
    // existing pages. With 3 pages, a request for 1 to 500 becomes 1 to 3.
    if (info.GetMaxPage() != 0xFFFF) {
        from = std::clamp(from, info.GetMinPage(), info.GetMaxPage());
        to = std::clamp(to, info.GetMinPage(), info.GetMaxPage());
    }
    // A range given backwards prints backwards: 3 to 1 steps by -1 and prints 3, 2, 1.
    const int step = from <= to ? 1 : -1;
    bool failed = false, cancelled = false, first_page = true;
    // The loop has no condition of its own. Testing for the last page after printing it includes
    // that page and stops a downward range before it could pass page 1.
    for (std::uint32_t page = from;; page += step) {
        info.m_nCurPage = page;
        OnPrepareDC(&dc, &info);
        if (!info.m_bContinuePrinting)
            break;
        status.set_page(page);
        // The abort procedure: keep the program's messages flowing.
        QCoreApplication::processEvents();
        if (status.cancelled()) {
            cancelled = true;
            break;
        }
        // Ending one page starts the next.
        if (!first_page && !printer.newPage()) {
            failed = true;
            break;
        }
        // Starting the painter already opened the first page, so newPage() is needed from the
        // second on; calling it earlier would put out a blank page.
        first_page = false;
        OnPrint(&dc, &info);
        if (page == to)
            break;
    }

    // The abort comes before the painter ends, because ending it completes the document.
    if (failed || cancelled)
        printer.abort();
    dc.end();
    if (main)
        main->setEnabled(true);
    // Also runs after an abort or a failed page, so the font is released either way. The painter
    // has ended by now, so an override has no page left to draw on.
    OnEndPrinting(&dc, &info);
    status.hide();
}

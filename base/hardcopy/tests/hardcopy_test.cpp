// List printing: pages, title line, rules and fonts, judged by pdfinfo and
// pdftotext on the PDF we print.
#include "hardcopy/hardcopy.h"

#include "guitest/guitest.h"
#include "hardcopy/printlayout.h"
#include "inifile/inifile.h"
#include "osglue/debuglog.h"
#include "osglue/profile.h"
#include "testsupport.h"

#include <QApplication>
#include <QFontInfo>
#include <QMessageBox>
#include <QPainter>
#include <QPrintDialog>
#include <QPushButton>
#include <QTimer>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace hc = orvl::hardcopy;

namespace {

// One instance for the program, with the debug logs switched on.
[[maybe_unused]] ::testing::Environment* const g_env = ::testing::AddGlobalTestEnvironment(
    orvl::guitest::instance_environment([] { WrtProfileInt("Debug Log", "Enable", 1); }));

// A list as the programs derive it, recording what the base class did.
class TestList : public CMfcPrint {
public:
    TestList(const std::string& title, std::uint32_t lines) {
        SetTitle(title.c_str());
        SetTotalLines(lines);
    }
    int begin_calls = 0;
    int end_calls = 0;
    // Zero keeps the measured value; any other value replaces it, so that page breaks do not
    // depend on the font installed.
    std::int32_t force_lines_per_page = 0;
    // Runs once a printer has been chosen and before the page range is read, so a test can change
    // the range.
    std::function<void(CPrintInfo*)> after_prepare;
    // Runs after a page has been drawn and before the loop moves to the next one.
    std::function<void(std::uint32_t)> after_page;

    // What OnBeginPrinting computed.
    std::int32_t lines_per_page = 0, line_height = 0, text_width = 0, left_margin = 0;
    int printable_height = 0, printable_width = 0, pixel_size = 0;
    bool fixed_pitch = false;
    bool font_gone_at_end = false;

    int OnPreparePrinting(CPrintInfo* info) override {
        const int r = CMfcPrint::OnPreparePrinting(info);
        // A declined dialog returns 0 and skips the hook.
        if (r && after_prepare)
            after_prepare(info);
        return r;
    }
    void OnBeginPrinting(QPainter* dc, CPrintInfo* info) override {
        ++begin_calls;
        CMfcPrint::OnBeginPrinting(dc, info);
        // Copied before any override below, so this keeps the measured number even when a test
        // forces another.
        lines_per_page = m_linesPerPage;
        line_height = m_lineHeight;
        text_width = m_textWidth;
        left_margin = m_leftMargin;
        printable_height = dc->device()->height();
        printable_width = dc->device()->width();
        pixel_size = m_printFont->pixelSize();
        // QFontInfo is asked because the font object itself only repeats what was requested.
        fixed_pitch = QFontInfo(*m_printFont).fixedPitch();
        // The base class has already set the maximum page from the measured layout, so it has to
        // be computed again for the forced one.
        if (force_lines_per_page) {
            m_linesPerPage = force_lines_per_page;
            info->SetMaxPage(hc::page_count(m_totalLines, m_linesPerPage));
        }
    }
    void OnPrint(QPainter* dc, CPrintInfo* info) override {
        CMfcPrint::OnPrint(dc, info);
        if (after_page)
            after_page(info->m_nCurPage);
    }
    void OnEndPrinting(QPainter* dc, CPrintInfo* info) override {
        ++end_calls;
        CMfcPrint::OnEndPrinting(dc, info);
        // Checked after the base call, which is what releases the font.
        font_gone_at_end = !m_printFont;
    }
};

// Returns -1 when pdfinfo fails or reports no page count, for example when the file does not
// exist.
int pdf_pages(const std::string& pdf) {
    auto r = orvltest::run({"pdfinfo", pdf});
    std::smatch m;
    if (r.exit_code == 0 && std::regex_search(r.out, m, std::regex("Pages:\\s+(\\d+)")))
        return std::stoi(m[1]);
    return -1;
}

// The title in the PDF is the document name given to the printer, not the title line drawn on the
// page.
std::string pdf_title(const std::string& pdf) {
    auto r = orvltest::run({"pdfinfo", pdf});
    std::smatch m;
    if (std::regex_search(r.out, m, std::regex("Title:\\s+([^\\n]*)")))
        return m[1];
    return {};
}

// The text of each page, as pdftotext lays it out.
std::vector<std::string> pdf_page_texts(const std::string& pdf) {
    auto r = orvltest::run({"pdftotext", "-layout", pdf, "-"});
    std::vector<std::string> pages;
    std::stringstream ss(r.out);
    std::string page;
    // pdftotext ends each page with a form feed, which serves as the separator here.
    while (std::getline(ss, page, '\f'))
        pages.push_back(page);
    // Blank text after the last form feed is not a page.
    if (!pages.empty() && pages.back().find_first_not_of(" \n") == std::string::npos)
        pages.pop_back();
    return pages;
}

std::vector<std::string> nonblank_lines(const std::string& text) {
    std::vector<std::string> out;
    std::stringstream ss(text);
    std::string line;
    while (std::getline(ss, line))
        if (line.find_first_not_of(' ') != std::string::npos)
            out.push_back(line);
    return out;
}

// The word boundary keeps a search for row 10 from matching "Row 100".
bool has_row(const std::string& text, std::uint32_t n) {
    return std::regex_search(text, std::regex("Row " + std::to_string(n) + "\\b"));
}

TEST(Layout, Arithmetic) {
    EXPECT_EQ(hc::font_pixel_height(8, 1200), 133);
    EXPECT_EQ(hc::font_pixel_height(12, 96), 16);
    EXPECT_EQ(hc::lines_per_page(57 * 10, 10), 50);
    // Nine spare pixels are not enough for another 10-pixel line.
    EXPECT_EQ(hc::lines_per_page(57 * 10 + 9, 10), 50);
    EXPECT_EQ(hc::lines_per_page(60, 10), 1); // too small for one line: still one
    // A line height of zero must not lead to a division by zero.
    EXPECT_EQ(hc::lines_per_page(600, 0), 1);
    struct Case {
        std::uint32_t total;
        std::uint32_t pages;
    };
    // Covers both sides of each page break; no lines at all still make one page.
    for (const Case& c :
         {Case{0, 1}, Case{1, 1}, Case{50, 1}, Case{51, 2}, Case{100, 2}, Case{101, 3}})
        EXPECT_EQ(hc::page_count(c.total, 50), c.pages) << c.total;
    std::uint32_t first = 0, last = 0;
    ASSERT_TRUE(hc::lines_of_page(101, 50, 3, &first, &last));
    EXPECT_EQ(first, 100u);
    EXPECT_EQ(last, 100u);
    ASSERT_TRUE(hc::lines_of_page(101, 50, 2, &first, &last));
    EXPECT_EQ(first, 50u);
    EXPECT_EQ(last, 99u);
    EXPECT_FALSE(hc::lines_of_page(101, 50, 4, &first, &last));
    EXPECT_FALSE(hc::lines_of_page(0, 50, 1, &first, &last));
}

TEST(Layout, TitleLine) {
    const std::string fax = hc::title_line("Fax Log", 12);
    EXPECT_EQ(fax.size(), 102u);
    EXPECT_EQ(fax.substr(0, 7), "Fax Log");
    EXPECT_EQ(fax.substr(100), "12");
    // Nothing but blanks may stand between the title's 7 characters and the number at offset 100.
    EXPECT_EQ(fax.find_first_not_of(' ', 7), 100u);
    // 101 characters and one digit fill the 102 columns exactly, so no blank is inserted.
    const std::string full(101, 'T');
    EXPECT_EQ(hc::title_line(full, 7), full + "7");
    // A title longer than the line is kept whole and not cut.
    const std::string longer(150, 'L');
    EXPECT_EQ(hc::title_line(longer, 3), longer + "3");
    // Columns count characters: "Ä" is two bytes but one column.
    const std::string umlaut = hc::title_line("\xC3\x84rger", 1);
    // 102 columns, one of them taken by a two-byte character, make 103 bytes.
    EXPECT_EQ(umlaut.size(), 103u);
    EXPECT_EQ(hc::document_name(std::string(40, 'D')), std::string(31, 'D'));
}

// The pages should hold rows 0 to 49, 50 to 99 and 100, which checks both page breaks and a last
// page with a single row.
TEST(Print, HundredAndOneLinesAtFiftyAPage) {
    orvltest::TempDir dir;
    const std::string pdf = dir.file("faxlog.pdf");
    TestList list("Fax Log", 101);
    list.force_lines_per_page = 50;
    list.SetOutputFile(pdf.c_str());
    list.OnFilePrint();
    // The begin and end hooks run once per job, not once per page.
    EXPECT_EQ(list.begin_calls, 1);
    EXPECT_EQ(list.end_calls, 1);
    EXPECT_TRUE(list.font_gone_at_end);

    ASSERT_EQ(pdf_pages(pdf), 3);
    EXPECT_EQ(pdf_title(pdf), "Fax Log");
    const auto pages = pdf_page_texts(pdf);
    ASSERT_EQ(pages.size(), 3u);
    for (size_t i = 0; i < pages.size(); ++i) {
        const auto lines = nonblank_lines(pages[i]);
        ASSERT_GE(lines.size(), 2u);
        // Title first, its page number at the end of the line; headings next.
        EXPECT_TRUE(std::regex_search(
            lines[0], std::regex("^\\s*Fax Log\\s+" + std::to_string(i + 1) + "\\s*$")))
            << lines[0];
        EXPECT_NE(lines[1].find("Column Heading 1"), std::string::npos) << lines[1];
    }
    EXPECT_TRUE(has_row(pages[0], 0));
    EXPECT_TRUE(has_row(pages[0], 49));
    EXPECT_FALSE(has_row(pages[0], 50));
    EXPECT_TRUE(has_row(pages[1], 50));
    EXPECT_TRUE(has_row(pages[1], 99));
    // Page 3 holds line 100 alone, right below the headings.
    const auto last = nonblank_lines(pages[2]);
    // Title, headings and one row; the drawn rules leave no text in the output.
    ASSERT_EQ(last.size(), 3u);
    EXPECT_TRUE(has_row(last[2], 100)) << last[2];
}

// Checks the layout with the font really in use. A first job with no lines measures it, and a
// second is sized from the result.
TEST(Print, PagesFollowThePrintableHeight) {
    orvltest::TempDir dir;
    TestList probe("Layout", 0);
    probe.SetOutputFile(dir.file("probe.pdf").c_str());
    probe.OnFilePrint();
    ASSERT_GT(probe.line_height, 0);
    // Repeats the formula with a literal 7, so a change to the reserved rows shows up here.
    EXPECT_EQ(probe.lines_per_page,
              (probe.printable_height - 7 * probe.line_height) / probe.line_height);
    EXPECT_EQ(probe.pixel_size, 8 * 1200 / 72); // the default 8 points on a 1200-dpi page
    EXPECT_EQ(probe.left_margin, (probe.printable_width - probe.text_width) / 2);
    EXPECT_GT(probe.left_margin, 0);

    const std::uint32_t per = static_cast<std::uint32_t>(probe.lines_per_page);
    // Two full pages and one line more, so the third page holds row 2 * per alone.
    TestList list("Layout", 2 * per + 1);
    list.SetOutputFile(dir.file("list.pdf").c_str());
    list.OnFilePrint();
    ASSERT_EQ(pdf_pages(dir.file("list.pdf")), 3);
    const auto pages = pdf_page_texts(dir.file("list.pdf"));
    ASSERT_EQ(pages.size(), 3u);
    EXPECT_TRUE(has_row(pages[0], per - 1));
    EXPECT_FALSE(has_row(pages[0], per));
    EXPECT_TRUE(has_row(pages[2], 2 * per));
    EXPECT_EQ(nonblank_lines(pages[2]).size(), 3u);
}

// An empty list has one page but no body lines, so the header is drawn and PrintPage returns
// early.
TEST(Print, ZeroLinesPrintOnePageWithHeadings) {
    orvltest::TempDir dir;
    const std::string pdf = dir.file("empty.pdf");
    TestList list("Empty List", 0);
    list.SetOutputFile(pdf.c_str());
    list.OnFilePrint();
    ASSERT_EQ(pdf_pages(pdf), 1);
    const auto lines = nonblank_lines(pdf_page_texts(pdf).at(0));
    // Exactly the title line and the headings.
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_TRUE(std::regex_search(lines[0], std::regex("Empty List\\s+1\\s*$"))) << lines[0];
    EXPECT_EQ(lines[1].find("Row"), std::string::npos);
}

TEST(Print, TitleThatFillsTheLineIsFollowedByTheNumber) {
    orvltest::TempDir dir;
    const std::string pdf = dir.file("long.pdf");
    // 101 characters leave room for the single digit and nothing else. The two letters tell the
    // end of the title from its beginning.
    const std::string title = std::string(50, 'A') + std::string(51, 'B');
    TestList list(title, 3);
    list.SetOutputFile(pdf.c_str());
    list.OnFilePrint();
    ASSERT_EQ(pdf_pages(pdf), 1);
    // The number must follow the last B without a blank.
    EXPECT_NE(pdf_page_texts(pdf).at(0).find(std::string(51, 'B') + "1"), std::string::npos);
    EXPECT_EQ(pdf_title(pdf), std::string(31, 'A')); // the job's name is cut to 31
}

// With first page 3 and last page 1 the loop steps downwards, so the file's first page is the
// list's third.
TEST(Print, BackwardsRangePrintsLastPageFirst) {
    orvltest::TempDir dir;
    const std::string pdf = dir.file("back.pdf");
    TestList list("Backwards", 101);
    list.force_lines_per_page = 50;
    // Set after preparation, since a job with an output file shows no dialog in which to enter a
    // range.
    list.after_prepare = [](CPrintInfo* info) {
        info->SetFromPage(3);
        info->SetToPage(1);
    };
    list.SetOutputFile(pdf.c_str());
    list.OnFilePrint();
    const auto pages = pdf_page_texts(pdf);
    ASSERT_EQ(pages.size(), 3u);
    EXPECT_TRUE(std::regex_search(nonblank_lines(pages[0])[0], std::regex("Backwards\\s+3")));
    EXPECT_TRUE(std::regex_search(nonblank_lines(pages[2])[0], std::regex("Backwards\\s+1")));
}

// Asks for a face that should not exist, to check that the size setting still applies, that the
// replacement has a fixed pitch and that it is logged.
TEST(Print, FontFromSettingsAndFallback) {
    orvltest::TempDir dir;
    const std::string local = orvl::osglue::local_ini_path();
    namespace ini = orvl::inifile;
    // The settings are read in OnBeginPrinting, so they must be written before the job starts.
    ASSERT_EQ(ini::write(local, "KEL Local String", "Ovprint Font", "No Such Face Orvl"),
              ini::Status::Ok);
    ASSERT_EQ(ini::write(local, "KEL Local String", "Ovprint Height", "12"), ini::Status::Ok);
    TestList list("Fonts", 5);
    list.SetOutputFile(dir.file("font.pdf").c_str());
    list.OnFilePrint();
    ini::write(local, "KEL Local String", std::nullopt, std::nullopt);

    // 12 points at 1200 dpi are 200 pixels, against 133 for the default 8.
    EXPECT_EQ(list.pixel_size, 12 * 1200 / 72);
    EXPECT_TRUE(list.fixed_pitch); // the stand-in is a fixed-pitch face too
    EXPECT_EQ(pdf_pages(dir.file("font.pdf")), 1);
    // The module's debug log holds the note.
    std::string log;
    // The module's log handle is not visible from here, so the log is found by its name.
    for (LogHandle h : orvl::osglue::debuglog::open_logs()) {
        orvl::osglue::debuglog::LogInfo info;
        std::vector<std::string> lines;
        if (orvl::osglue::debuglog::snapshot(h, &info, &lines) && info.name == "hardcopy")
            for (const auto& l : lines)
                log += l + "\n";
    }
    EXPECT_NE(log.find("print font \"No Such Face Orvl\" not found, using \"DejaVu Sans Mono\""),
              std::string::npos)
        << log;
}

// With no output file set the job reaches the print dialog; rejecting it must end the job before
// either hook runs.
TEST(Print, CancelledDialogPrintsNothing) {
    TestList list("Dialog", 10);
    bool saw_dialog = false;
    QTimer poll;
    // OnFilePrint blocks inside the dialog's own event loop, so the timer has to be running
    // beforehand and close the dialog from within that loop.
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (auto* d = qobject_cast<QPrintDialog*>(QApplication::activeModalWidget())) {
            saw_dialog = true;
            d->reject();
        }
    });
    poll.start(20);
    list.OnFilePrint();
    poll.stop();
    // Without this check the test would also pass if no dialog had come up at all.
    EXPECT_TRUE(saw_dialog);
    EXPECT_EQ(list.begin_calls, 0);
    EXPECT_EQ(list.end_calls, 0);
}

TEST(Print, DocumentThatCannotStartSaysSo) {
    TestList list("Nowhere", 10);
    // The directory does not exist, so the painter cannot begin.
    list.SetOutputFile("/nonexistent-orvl-dir/out.pdf");
    list.OnFilePrint();
    // The failure comes before OnBeginPrinting, so there is nothing to end either.
    EXPECT_EQ(list.begin_calls, 0);
    QMessageBox* box = nullptr;
    // OnFilePrint has already returned while the message stays open, so it is looked up by name
    // among the top-level windows.
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->objectName() == "PrintFailedToStart")
            box = qobject_cast<QMessageBox*>(w);
    ASSERT_NE(box, nullptr);
    EXPECT_TRUE(box->isVisible());
    box->close();
    // The box deletes itself on closing, which takes a pass through the event loop.
    orvl::guitest::spin(20);
}

// Cancel is clicked while page 1 is being handled. The loop sees the flag when it comes to page 2,
// before starting a new page.
TEST(Print, CancelInTheStatusDialogStopsTheJob) {
    orvltest::TempDir dir;
    const std::string pdf = dir.file("stopped.pdf");
    TestList list("Stopped", 101);
    list.force_lines_per_page = 50;
    std::vector<std::uint32_t> printed;
    // The status dialog is local to OnFilePrint, so the hook finds it and its button by object
    // name.
    list.after_page = [&](std::uint32_t page) {
        printed.push_back(page);
        for (QWidget* w : QApplication::topLevelWidgets())
            if (w->objectName() == "PrintStatus" && w->isVisible())
                if (auto* b = w->findChild<QPushButton*>("PrintStatusCancel"))
                    b->click();
    };
    list.SetOutputFile(pdf.c_str());
    list.OnFilePrint();
    // Page 1 was complete when the click came, and no later page was drawn.
    EXPECT_EQ(printed, std::vector<std::uint32_t>{1});
    // A cancelled job still runs the end hook, once.
    EXPECT_EQ(list.end_calls, 1);
    // A missing file gives -1 and passes as well.
    EXPECT_LE(pdf_pages(pdf), 1); // aborted: no file, or only what was done
}

} // namespace

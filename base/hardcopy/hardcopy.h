// hardcopy: printing a list of text lines page by page.
//
// CMfcPrint prints a title line with the page number, a column-heading line
// between two rules and the body lines below, in a fixed-pitch font, on the
// default or a chosen printer, or into a PDF file. A list derives from it,
// sets the title and the number of lines and overrides FormatHeaderLine and
// FormatLine; CMfcPrint does the print dialog, the pagination, the status
// dialog and the page loop.
//
// Settings ([KEL Local String] of ovlocal.ini): "Ovprint Font" (face, default
// "Courier New"; a face the system lacks falls back to a fixed-pitch face,
// noted in the "hardcopy" debug log) and "Ovprint Height" (points, default 8).
#pragma once

#include <cstdint>
#include <memory>
#include <string>

class QFont;
class QPainter;
class QPrinter;
class QWidget;

// Bytes of the buffers FormatHeaderLine and FormatLine fill, terminator
// included.
inline constexpr int HARDCOPY_LINE_SIZE = 512;

// Characters of the title line; the page number ends in the last column.
inline constexpr int HARDCOPY_COLUMNS = 102;

// One print job: the chosen printer, the page range and the page at hand.
class CPrintInfo {
public:
    CPrintInfo();
    ~CPrintInfo();
    CPrintInfo(const CPrintInfo&) = delete;
    CPrintInfo& operator=(const CPrintInfo&) = delete;

    std::uint32_t GetMinPage() const { return min_page_; }
    std::uint32_t GetMaxPage() const { return max_page_; }
    void SetMinPage(std::uint32_t page) { min_page_ = page; }
    void SetMaxPage(std::uint32_t page) { max_page_ = page; }
    // The range to print; From above To prints backwards.
    std::uint32_t GetFromPage() const { return from_page_; }
    std::uint32_t GetToPage() const { return to_page_; }
    void SetFromPage(std::uint32_t page) { from_page_ = page; }
    void SetToPage(std::uint32_t page) { to_page_ = page; }

    bool m_bDirect = false;          // take the default printer without asking
    std::string m_strOutputFile;     // print into this PDF file (no dialog)
    bool m_bContinuePrinting = true; // OnPrepareDC's answer for the current page
    std::uint32_t m_nCurPage = 1;
    std::unique_ptr<QPrinter> m_printer; // the chosen printer, once chosen

private:
    std::uint32_t min_page_ = 1;
    std::uint32_t max_page_ = 0xFFFF; // 0xFFFF: not known yet
    std::uint32_t from_page_ = 1;
    std::uint32_t to_page_ = 0xFFFF;
};

class CMfcPrint {
public:
    virtual ~CMfcPrint();
    CMfcPrint(const CMfcPrint&) = delete;
    CMfcPrint& operator=(const CMfcPrint&) = delete;

    const std::string& GetTitle() const { return m_title; }

    // Printing continues for the page when the page count is known, or for
    // page 1 only.
    virtual void OnPrepareDC(QPainter* dc, CPrintInfo* info);
    virtual void SetTitle(const char* title);
    virtual void SetTotalLines(std::uint32_t lines);
    // One print job (dialog, pages, status dialog).
    virtual void OnFilePrint();
    // Nonzero to go on; calls DoPreparePrinting.
    virtual int OnPreparePrinting(CPrintInfo* info);
    // Creates the print font and computes the layout and the page count.
    virtual void OnBeginPrinting(QPainter* dc, CPrintInfo* info);
    virtual void OnPrint(QPainter* dc, CPrintInfo* info);
    // Deletes the print font.
    virtual void OnEndPrinting(QPainter* dc, CPrintInfo* info);
    // The column headings; the base class writes three example columns.
    virtual void FormatHeaderLine(char* out);
    // Body line `line` (0-based); the base class writes "Row n\t\tRow n\t\tRow n".
    virtual void FormatLine(std::uint32_t line, char* out);

    // Chooses the printer: the PDF file when one is given, the default
    // printer for direct printing (the dialog when there is none), else the
    // print dialog. Nonzero when a printer was chosen.
    int DoPreparePrinting(CPrintInfo* info);
    void PrintPageHeader(QPainter* dc, std::uint32_t page);
    void PrintPage(QPainter* dc, std::uint32_t page);

    // Where OnFilePrint prints: a PDF file (empty: a printer), and whether a
    // printer is taken without asking.
    void SetOutputFile(const char* pdf_path);
    void SetDirect(bool direct);

protected:
    CMfcPrint();

    std::string m_title;
    std::unique_ptr<QFont> m_printFont;
    std::int32_t m_lineHeight = 0;
    std::int32_t m_leftMargin = 0;
    std::int32_t m_textWidth = 0;
    std::uint32_t m_totalLines = 0;
    std::int32_t m_linesPerPage = 0;

private:
    std::string output_file_;
    bool direct_ = false;
};

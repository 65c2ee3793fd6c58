// The XHTML document around hOCR page elements.
#include <tesseract/baseapi.h>

#include "ocr/ocr.h"

namespace orvl::ocr {
namespace {

// Wraps finished hOCR page elements in one complete XHTML document. hocr_document writes the head,
// appends the pages and closes the body, and passes the title and Tesseract's version through
// escape first. escape goes over its input once, so an ampersand it writes itself is not escaped
// again, and bytes outside the five special characters, UTF-8 sequences included, pass unchanged.
std::string escape(const std::string& s) {
    std::string out;
    for (char c : s) {
        switch (c) {
        case '&':
            out += "&amp;";
            break;
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        case '"':
            out += "&quot;";
            break;
        case '\'':
            out += "&#39;";
            break;
        default:
            out += c;
        }
    }
    return out;
}

} // namespace

std::string hocr_document(const std::vector<std::string>& pages, const std::string& title) {
    std::string doc =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        "<!DOCTYPE html PUBLIC \"-//W3C//DTD XHTML 1.0 Transitional//EN\"\n"
        "    \"http://www.w3.org/TR/xhtml1/DTD/xhtml1-transitional.dtd\">\n"
        "<html xmlns=\"http://www.w3.org/1999/xhtml\" xml:lang=\"en\" lang=\"en\">\n"
        " <head>\n"
        "  <title>" +
        escape(title) +
        "</title>\n"
        "  <meta http-equiv=\"Content-Type\" content=\"text/html;charset=utf-8\"/>\n"
        "  <meta name=\"ocr-system\" content=\"tesseract " +
        escape(tesseract::TessBaseAPI::Version()) +
        "\"/>\n"
        "  <meta name=\"ocr-capabilities\" content=\"ocr_page ocr_carea ocr_par ocr_line "
        "ocrx_word ocrp_wconf\"/>\n"
        " </head>\n"
        " <body>\n";
    // The pages are markup already, so they go in unescaped and in the given order. An empty list
    // gives an empty body.
    for (const std::string& p : pages)
        doc += p;
    doc += " </body>\n</html>\n";
    return doc;
}

} // namespace orvl::ocr

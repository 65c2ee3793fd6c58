// The text an HTML body shows, as plain lines for the fax page.
#pragma once

#include <string>
#include <string_view>

namespace orvl::mail2fax {

// The visible text of an HTML document (UTF-8 in, UTF-8 out): tags dropped,
// the contents of script, style, head and title dropped, character
// references and the common named entities decoded, br as a line break,
// p, div, li, tr and h1-h6 as breaks between lines, and white space
// collapsed as a browser does (kept inside pre). Lines end in "\n"; no
// control character but "\n" is left.
std::string html_to_text(std::string_view html);

} // namespace orvl::mail2fax

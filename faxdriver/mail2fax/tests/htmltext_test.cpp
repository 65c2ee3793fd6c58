// The text of HTML bodies: markup, hidden contents, references, line breaks
// and white space.
#include "mail2fax/htmltext.h"

#include <gtest/gtest.h>

using orvl::mail2fax::html_to_text;

namespace {

// Checks html_to_text on whole documents, each row pairing markup with the exact text expected.
// Where visible text remains, the result ends in one line feed; where none does, it is empty. A
// numeric reference that names no character, such as 0, a surrogate or one beyond Unicode, becomes
// U+FFFD, while 150 is read as an en dash. A named reference without its semicolon stays as
// written.
TEST(HtmlText, TableOfDocuments) {
    const struct {
        const char* what;
        std::string html, text;
    } cases[] = {
        {"tags go, white space collapses", "<p>Quarterly  <b>figures</b>\n\t follow.</p>",
         "Quarterly figures follow.\n"},
        {"script, style, head and title contents go",
         "<html><head><title>T</title><meta charset=utf-8><style>p{}</style></head><body>"
         "<script type=\"text/javascript\">if (a < b) document.write('</p>x')</script>Shown"
         "<STYLE>.x{}</STYLE></body></html>",
         "Shown\n"},
        {"a head left open shows what follows", "<head><p>Text</p>", "Text\n"},
        {"comments and declarations go", "<!DOCTYPE html><!-- a <p> comment -->A<?xml x?>B",
         "AB\n"},
        {"named references", "Tom &amp; Jerry &lt;3&gt; &quot;q&quot; &copy; &eacute;&Uuml;&euro;",
         "Tom & Jerry <3> \"q\" \xc2\xa9 \xc3\xa9\xc3\x9c\xe2\x82\xac\n"},
        {"numeric references", "&#87;&#x6F;&#X72;ld &#8212; &#150; &#0; &#xD800; &#99999999;",
         "World \xe2\x80\x94 \xe2\x80\x93 \xef\xbf\xbd \xef\xbf\xbd \xef\xbf\xbd\n"},
        {"unknown or bare references stay text", "AT&T &nope; &amp &copy &#; a & b",
         "AT&T &nope; & &copy &#; a & b\n"},
        {"a non-breaking space does not collapse", "a&nbsp;&nbsp;b", "a  b\n"},
        {"br breaks a line, p leaves an empty one",
         "one<br>two<br/><br />three<p>four</p><p>five</p>", "one\ntwo\n\nthree\n\nfour\n\nfive\n"},
        {"div, li, tr and headings are lines",
         "<h1>Title</h1><div>a</div><div>b</div><ul><li>x</li><li>y</li></ul>"
         "<table><tr><td>1</td><td>2</td></tr><tr><td>3</td></tr></table><h6>end</h6>",
         "Title\n\na\nb\nx\ny\n1 2\n3\n\nend\n"},
        {"pre keeps its white space", "<pre>\n  a   b\n c</pre>after", "  a   b\n c\n\nafter\n"},
        {"quoted '>' inside a tag", "<a href=\"x>y\" title='p>q'>link</a> text", "link text\n"},
        {"a lone '<' is text", "1 < 2 and 3 <= 4", "1 < 2 and 3 <= 4\n"},
        {"an unclosed tag at the end goes", "text <b class=\"x", "text\n"},
        {"an unclosed script hides the rest", "a<script>b c", "a\n"},
        {"control characters go", "a\x01\x7f b", "a b\n"},
        {"nothing visible", "<html><body> <br> </body></html>", ""},
    };
    // The failure message names the rule, because the texts alone are hard to tell apart.
    for (const auto& c : cases)
        EXPECT_EQ(html_to_text(c.html), c.text) << c.what;
}

// Many heads without an end, and long runs of tags, take linear time (no
// bound asserted: a quadratic search would not finish in the test's time).
TEST(HtmlText, ManyOpenHeads) {
    // An open head shows what follows it, so each of the 100000 has to be found unclosed.
    // Searching to the end of the text anew for each would make the work grow with the square of
    // their number.
    std::string html;
    for (int i = 0; i < 100000; ++i)
        html += "<head>x";
    const std::string text = html_to_text(html);
    // One "x" for each head and the closing line feed: 100000 + 1.
    EXPECT_EQ(text.size(), 100001u);
    // The start shows that neither blanks nor line breaks come between the letters.
    EXPECT_EQ(text.substr(0, 3), "xxx");
}

} // namespace

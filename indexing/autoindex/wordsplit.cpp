// Splitting of annotation texts into words.
#include "autoindex/wordsplit.h"

namespace orvl::autoindex {

namespace {
bool separator(char c) {
    return c == ' ' || c == '\t' || c == '\n';
}
} // namespace

// Clears the end flag, which is set in a new splitter, so Next gives no words before the first
// Start.
void WordSplitter::Start(const char* text) {
    pos_ = text ? text : "";
    wordStart_ = pos_;
    atEnd_ = false;
}

bool WordSplitter::Next(std::string* word) {
    if (atEnd_)
        return false;
    while (*pos_ && separator(*pos_))
        ++pos_;
    // For "a " the second call skips the blank, meets the zero byte and ends here, leaving *word
    // as it was.
    if (!*pos_) {
        atEnd_ = true;
        return false;
    }
    wordStart_ = pos_;
    while (*pos_ && !separator(*pos_))
        ++pos_;
    word->assign(wordStart_, pos_);
    return true;
}

} // namespace orvl::autoindex

// WordSplitter: splits an annotation text into words: the runs of bytes
// between blanks, tabs and line feeds (a carriage return belongs to its
// word).
#pragma once

#include <string>

namespace orvl::autoindex {

class WordSplitter {
public:
    // Starts on a text (null counts as empty); the text must outlive the
    // calls of Next.
    void Start(const char* text);
    // The next word into *word; false at the end of the text.
    bool Next(std::string* word);

private:
    const char* pos_ = nullptr;
    const char* wordStart_ = nullptr;
    bool atEnd_ = true;
};

} // namespace orvl::autoindex

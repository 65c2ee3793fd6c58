// DctDbsList: a word list read from a word-list file. A file that can not
// be opened, is short, or does not add up (counts beyond the file, text
// references outside the text, occurrences that do not sum to P, words out
// of order) leaves an empty list: Find then answers 7, GetDispWord 5.
#pragma once

#include "wordlists/dctsearchlist.h"

class DctDbsList : public DctSearchList {
public:
    // withPositions: also read the positions (needed by GetDispWord).
    DctDbsList(const char* path, int withPositions);
    ~DctDbsList() override = default;

    // 0 when the file was read; 9 it could not be opened; 13 short or
    // inconsistent; 19 no memory for the list.
    IsrDefs::ISTAT GetStatus() const { return status_; }

private:
    IsrDefs::ISTAT load(const char* path, bool withPositions);
    IsrDefs::ISTAT status_ = IsrDefs::OK_STATUS;
};

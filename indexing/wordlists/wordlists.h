// wordlists: OCR and annotation word lists: collecting words with their
// positions, the word-list file, reading it back, and finding words.
#pragma once

#include "wordlists/dctdbslist.h"
#include "wordlists/dctimgreader.h"
#include "wordlists/dctsearchlist.h"
#include "wordlists/dctwordinsert.h"

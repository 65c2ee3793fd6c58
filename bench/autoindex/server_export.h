// The server side of the auto-indexing benchmark: fax pages filed in the real
// document server (its request engine with the indexing service in a
// process of its own) and indexed there by id, through one thread, next to
// Tesseract's API recognising the same pages alone.
#pragma once

#include <string>

namespace serverexport {

// Renders the pages (raw rows to file, G4 TIFF files for the anchor), starts
// the server and files the documents. False with *problem set on failure.
bool prepare(const std::string& dir, int docs, int pages, std::string* problem);
// Ours: every document's page text indexed by the server, one after the other.
bool index_all();
// The anchor: every document recognised by Tesseract's API (engine start,
// then per page read, recognise, collect the words), one after the other.
bool ocr_all();
// Compares the distinct words of each document (ours from its stored word
// list); false with *problem set when they differ.
bool compare(std::string* problem);
// Stops the server.
void finish();

} // namespace serverexport

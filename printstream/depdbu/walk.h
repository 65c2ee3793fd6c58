// The tree walk and the copy of a leaf's data, shared by every access.
#pragma once

#include "depdbu/tables.h"

#include <cstdint>
#include <vector>

namespace orvl::depdb {

struct Cell {
    uint32_t type = 0, index = 0, count = 0, key = 0;
};

// Cell i, or false when i lies outside the tree.
bool ReadCell(const Tables& t, uint32_t i, Cell* out);

// Key table and tree walk for one id (any id, sub-items included): the leaf
// cell that answers it.
int32_t AccessDataBase(const Tables& t, uint16_t id, const VPDContext& ctx, uint32_t* leaf);
// Walk from one cell; `path` holds the cells of the walk's own path.
int32_t GetLeafCell(const Tables& t, uint32_t cell, uint16_t id, const VPDContext& ctx,
                    std::vector<uint32_t>& path, uint32_t* leaf);
// Copies a leaf's data by cell type; VPD_BUFFER_SMALL with the size for a null
// or small buffer.
int32_t CopyOutputData(const Tables& t, uint32_t leaf, const VPDContext& ctx, uint32_t size,
                       void* buffer, uint32_t* outSize);
// AccessDataBase and CopyOutputData in one: the answer's bytes.
int32_t Answer(const Tables& t, uint16_t id, const VPDContext& ctx, std::vector<uint8_t>* out);

// Generators (numbers 1 to 5).
int32_t GenerateValue(uint32_t number, const VPDContext& ctx, uint32_t size, void* buffer,
                      uint32_t* outSize);

} // namespace orvl::depdb

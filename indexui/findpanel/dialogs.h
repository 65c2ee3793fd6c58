// The dialogs of the library as the facade runs them.
#pragma once

#include <cstdint>
#include <memory>

#include "findpanel/namelists.h"

class IsrClientApi;
class IsrDocRankedDomain;
class IsrQueryData;
class PNViewApi;
class QWidget;

namespace orvl::findpanel {

// Scope flags of the search dialog and the chosen scope.
constexpr int kScopeFull = 1;
constexpr int kScopeLastResult = 2;
constexpr int kScopeSelected = 4;

// List editing (dialog 131): the current item when closed.
IndexNameItem RunListEditDialog(QWidget* owner, IsrClientApi* api, int table,
                                const IndexNameItem& current);
// Single selection (dialog 136): true on OK with `current` the chosen item.
bool RunSingleSelectDialog(QWidget* owner, IsrClientApi* api, int table, IndexNameItem& current);
// Multiple selection (dialog 137): true on OK with `chosen` the new list.
bool RunMultiSelectDialog(QWidget* owner, IsrClientApi* api, int table, NameList& chosen);

// Search dialog (138): a new query, or null when cancelled; *scope the
// chosen scope (1, 2 or 4).
std::unique_ptr<IsrQueryData> RunSearchDialog(QWidget* owner, IsrClientApi* api, int flags,
                                              const IsrQueryData* last, int* scope);

// Results dialog (102): true when "&Search..." ended it.
bool ShowSearchResults(IsrClientApi* api, const IsrQueryData* query, IsrDocRankedDomain* results,
                       PNViewApi* viewer, QWidget* owner);

// Manual indexing dialog (139).
void RunManualIndexingDialog(QWidget* owner, IsrClientApi* api, int32_t document,
                             PNViewApi* viewer);

} // namespace orvl::findpanel

// The main frame's two panes: the folder tree and the document pane.
#pragma once

#include "hubview/docpane.h"
#include "hubview/foldertree.h"

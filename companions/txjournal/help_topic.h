// The fax log's help: the product's help file opened at a context number.
#pragma once

enum : int {
    TJ_HELP_FAX_LOG = 98309,        // the dialog's Help button and help key
    TJ_HELP_CONFIRM_DELETE = 98321, // the help key in its confirm-delete dialog
};

// Opens the help file named by UIGetHelpFile with the context number as the
// address's fragment ("<help file>#98309"), through the desktop's handler.
void TjOpenHelp(int context);

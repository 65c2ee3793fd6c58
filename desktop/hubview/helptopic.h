// The product's help file opened at a topic number.
#pragma once

namespace orvl::hubview {

// Opens the help file named by UIGetHelpFile with the topic number as the
// address's fragment ("<help file>#61443"), through the desktop's handler.
void OpenHelpTopic(int topic);

} // namespace orvl::hubview

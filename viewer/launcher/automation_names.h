// Names the viewer launcher and the editor share on the session bus: the
// program's ProgID and class ids, bus names, object paths, interfaces and the
// dispatch ids of every method and event (automation.xml lists the same).
#pragma once

namespace orvl::automation {

// The ProgID that names the editor program.
inline constexpr const char* kProgId = "Vantor.PelionEditorApp.1";
// Class ids of the application and document objects and the two event
// interfaces.
inline constexpr const char* kAppClassId = "{5B0E3C2A-7D41-4F6B-9A8E-2C1D0F3E4A51}";
inline constexpr const char* kDocClassId = "{5B0E3C2B-7D41-4F6B-9A8E-2C1D0F3E4A51}";
inline constexpr const char* kAppSinkIid = "{5B0E3C2C-7D41-4F6B-9A8E-2C1D0F3E4A51}";
inline constexpr const char* kDocSinkIid = "{5B0E3C2D-7D41-4F6B-9A8E-2C1D0F3E4A51}";
// GetDocID's text: the document template's type id, then the class id.
inline constexpr const char* kDocTypeText =
    "PelionEditor.Document\\{5B0E3C2B-7D41-4F6B-9A8E-2C1D0F3E4A51}";

// D-Bus interfaces of the editor's objects and of the launcher's sinks.
inline constexpr const char* kAppInterface = "org.orvella.PelionEditor.App";
inline constexpr const char* kDocInterface = "org.orvella.PelionEditor.Doc";
inline constexpr const char* kAppEventsInterface = "org.orvella.PelionEditor.AppEvents";
inline constexpr const char* kDocEventsInterface = "org.orvella.PelionEditor.DocEvents";

inline constexpr const char* kAppPath = "/App";
inline constexpr const char* kDocPathPrefix = "/Doc/"; // then the document's number

// The editor's bus name: this prefix, the instance key, ".p" and the
// launcher's process id, ".n" and the launcher's editor count.
inline constexpr const char* kEditorServicePrefix = "org.orvella.PelionEditor.i";

// Command-line switches the launcher starts the editor with.
inline constexpr const char* kArgAutomation = "--automation";
inline constexpr const char* kArgBusName = "--bus-name";
inline constexpr const char* kArgCreator = "--creator";

// Dispatch ids of the application methods.
enum AppDispId : int {
    APP_OPEN_EX = 1,
    APP_GET_DOC_ID = 3,
    APP_SHOW = 4,
    APP_SET_TITLE = 6,
    APP_GET_WND = 7,
    APP_SHOW_ANNOTATIONS = 8,
    APP_SET_HELP_FILE = 9,
    APP_REGISTER_SHELL_OPEN = 10,
    APP_SET_WINDOW_PLACEMENT = 11,
    APP_IS_ICONIC = 12,
    APP_PRINT_ON_SETUP = 15,
};

// Dispatch ids of the document methods.
enum DocDispId : int {
    DOC_OPEN = 1,
    DOC_OPEN_EX = 2,
    DOC_SHOW_WINDOW = 4,
    DOC_HIDE_WINDOW = 5,
    DOC_SHOW_PAGE = 7,
    DOC_MARK = 8,
    DOC_PRINT_ALL = 9,
    DOC_MOVE_VIEW_WINDOW = 10,
    DOC_SET_TITLE = 12,
    DOC_SAVE = 13,
    DOC_SET_BK_COLOR = 14,
    DOC_MERGE_ALL_ANNOTATIONS = 15,
    DOC_IMAGE_SIZE = 17,
    DOC_SET_MODIFIED_FLAG = 18,
    DOC_PRINT_ON = 19,
    DOC_PRINT_ON_SETUP = 20,
    DOC_RESET_COMMAND_QUEUE = 21,
    DOC_MERGE_ALL_ANNOTATIONS_AND_SAVE = 22,
};

// Dispatch ids of the application events.
enum AppEventId : int {
    APP_ON_NEW = 1,
    APP_ON_OPEN = 2,
    APP_ON_SAVE_ALL = 3,
    APP_ON_IMPORT = 4,
    APP_ON_CLOSE = 5,
    APP_ON_ABOUT = 6,
};

// Dispatch ids of the document events.
enum DocEventId : int {
    DOC_ON_DATA_CHANGE = 1,
    DOC_ON_VIEW_CHANGE = 2,
    DOC_ON_SAVE = 3,
    DOC_ON_SAVE_AS = 4,
    DOC_ON_EXPORT = 5,
    DOC_ON_SEND = 6,
    DOC_ON_CLOSE = 7,
    DOC_ON_PRINT_PAGE = 8,
};

// Editor menu commands, posted as WM_COMMAND (0x0111) to the editor's main
// window over the message bus, as the user's menu choices are.
enum EditorCommand : int {
    CMD_FILE_NEW = 0xE100,
    CMD_FILE_OPEN = 0xE101,
    CMD_FILE_CLOSE = 0xE102,
    CMD_FILE_SAVE = 0xE103,
    CMD_FILE_SAVE_AS = 0xE104,
    CMD_FILE_SAVE_ALL = 0xE105,
    CMD_FILE_IMPORT = 0xE106,
    CMD_FILE_EXPORT = 0xE107,
    CMD_FILE_SEND = 0xE108,
    CMD_APP_ABOUT = 0xE140,
    CMD_APP_EXIT = 0xE141,
    CMD_DATA_CHANGED = 0xE150, // an annotation was changed in the active view
};
inline constexpr unsigned kWmCommand = 0x0111;

} // namespace orvl::automation

// Loading and saving the tool box's preferences in the key store.
#include "quickbar/preferences.h"

#include "keystore/keystore.h"

#include <cstdio>

namespace orvl::quickbar {

namespace {

namespace ks = keystore;

// Moves the tool box's state between TBoxPreferences and the key store. Numbers lie in the user
// part under "Position" and "Preference", and the five tool records are binary values under
// "Data". Load gives each missing number a default and builds first-run values for each tool,
// which either accompany the stored record into the decoder or, with the machine part's
// installation defaults applied, become the record. Save writes under the same names, so a name
// changed on one side must change on the other.
std::string section(const char* name) {
    return std::string(kUserKey) + "\\" + name;
}

// A value that is missing, cannot be read or is not a number gives the default, so callers need no
// error path. A larger number is cut to its low 32 bits.
std::uint32_t read_u32(const char* sect, const char* name, std::uint32_t def) {
    ks::Value v;
    if (ks::get_value(ks::Part::User, section(sect), name, &v) != ks::Status::Ok ||
        v.type != ks::Type::Number)
        return def;
    return std::uint32_t(v.number);
}

void write_u32(const char* sect, const char* name, std::uint32_t value) {
    ks::set_value(ks::Part::User, section(sect), name, ks::Value::num(value));
}

void write_i32(const char* sect, const char* name, std::int32_t value) {
    // Stored as the 32-bit word, as a DWORD value holds it.
    write_u32(sect, name, std::uint32_t(value));
}

// Undoes write_i32: -5 is stored as 4294967291 and the cast turns it back into -5. The default
// makes the same round trip and comes out unchanged.
std::int32_t read_i32(const char* sect, const char* name, std::int32_t def) {
    return std::int32_t(read_u32(sect, name, std::uint32_t(def)));
}

// The caller passes the inch paper index because it differs between tools (1 for fax, 3 for the
// others), while the metric choice is index 0 for each of them.
void set_us_or_metric(ToolSettings* s, bool us, std::uint32_t us_paper) {
    if (us) {
        s->units = kInches;
        s->paper = us_paper;
        // The sizes are in millimetres in both branches, whatever units says: 8.5 by 11 inches is
        // 215.9 by 279.4.
        s->width = s->custom_width = 215.9f;
        s->height = s->custom_height = 279.4f;
    } else {
        s->units = kMillimetres;
        s->paper = 0;
        s->width = s->custom_width = 210.0f;
        s->height = s->custom_height = 297.0f;
    }
}

struct InstallNames {
    const char* path;
    const char* image_type;
    const char* resolution;
    const char* paper;
};

// Indexed by kind - kApp0, so the rows must stay in the order of the application tool kinds.
constexpr InstallNames kInstallNames[] = {
    {"ScanTextPath", "ScanTextImageType", "ScanTextImageResolution", "ScanTextPaperSize"},
    {"ScanPhotoPath", "ScanPhotoImageType", "ScanPhotoImageResolution", "ScanPhotoPaperSize"},
    {"CustomPath", "CustomImageType", "CustomImageResolution", "CustomPaperSize"},
};

// Changes the field only for a number from 0 to count - 1; with a count of 5, a stored 5 or -1
// leaves the first-run value in place.
void install_index(const char* name, std::uint32_t count, std::uint32_t* field) {
    ks::Value v;
    if (ks::get_value(ks::Part::Machine, kInstallKey, name, &v) == ks::Status::Ok &&
        v.type == ks::Type::Number && v.number >= 0 && v.number < std::int64_t(count))
        *field = std::uint32_t(v.number);
}

} // namespace

// These names are the storage keys of the records: renaming one makes Load treat that tool as
// never stored. The application tools are numbered from 0, so kApp1 gives "CustomData1".
std::string DataValueName(std::uint32_t kind) {
    switch (kind) {
    case kFax:
        return "FaxData";
    case kEMail:
        return "EMailData";
    default: {
        char name[32];
        std::snprintf(name, sizeof name, "CustomData%d", int(kind - kApp0));
        return name;
    }
    }
}

// Gives each record its kind at construction, so the records can be told apart even before Load
// has run.
TBoxPreferences::TBoxPreferences() {
    for (std::uint32_t k = kFax; k <= kApp2; ++k)
        tool(k).kind = k;
}

// Fax and e-mail return early because their file type or paper choice is their own. The
// application tools leave the switch and share the file type and paper set at the end; of them,
// just kApp1 can get a program here.
ToolSettings FirstRunSettings(std::uint32_t kind, const FirstRunContext& c) {
    ToolSettings s;
    s.kind = kind;
    switch (kind) {
    case kFax:
        s.file_type = 0;
        s.image_type = 0;
        s.resolution = 0;
        s.enabled = c.fax_printer ? 1 : 0;
        set_us_or_metric(&s, c.us_units, 1);
        return s;
    case kEMail:
        s.file_type = 2;
        s.image_type = 2;
        s.resolution = 0;
        s.enabled = c.mail ? 1 : 0;
        set_us_or_metric(&s, c.us_units, 3);
        return s;
    case kApp0:
        s.image_type = 0;
        s.resolution = 4;
        break;
    case kApp1:
        s.image_type = 2;
        s.resolution = 0;
        // A path too long for the record's field is passed over, and the tool then keeps the
        // default program and enabled values of ToolSettings.
        if (!c.image_program.empty() && FitsPathField(c.image_program)) {
            s.program = c.image_program;
            s.enabled = 1;
        }
        break;
    default:
        s.image_type = 2;
        s.resolution = 0;
        break;
    }
    s.file_type = 0;
    set_us_or_metric(&s, c.us_units, 3);
    return s;
}

// Expects a record already holding first-run values, because each installation value that is
// missing or out of range leaves its field as it was.
void ApplyInstallDefaults(std::uint32_t kind, ToolSettings* s) {
    // Also protects the table lookup below: kind is unsigned, so kind - kApp0 would wrap to a huge
    // index for fax or e-mail.
    if (kind < kApp0 || kind > kApp2)
        return;
    if (ks::key_exists(ks::Part::Machine, kInstallKey) != ks::Status::Ok)
        return;
    const InstallNames& n = kInstallNames[kind - kApp0];
    ks::Value v;
    // A program that does not fit the record is refused whole, never cut.
    if (ks::get_value(ks::Part::Machine, kInstallKey, n.path, &v) == ks::Status::Ok &&
        v.type == ks::Type::String && FitsPathField(v.data)) {
        s->program = v.data;
        s->enabled = 1;
    }
    install_index(n.image_type, ImageTypeCount(kind), &s->image_type);
    install_index(n.resolution, ResolutionCount(kind), &s->resolution);
    install_index(n.paper, std::uint32_t(PaperTable(kind).size()), &s->paper);
}

void TBoxPreferences::Load(const FirstRunContext& context) {
    x = read_i32("Position", "X", 60);
    y = read_i32("Position", "Y", 60);
    iconic = read_u32("Position", "Iconic", 0);
    maximized = read_u32("Position", "Maximized", 0);
    show_window = read_u32("Position", "ShowWindow", 1);
    push_button_action = read_u32("Preference", "PushButtonAction", 4);
    always_on_top = read_u32("Preference", "AlwaysOnTop", 0);
    small_buttons = read_u32("Preference", "SmallButtons", 0);
    preview = read_u32("Preference", "Preview", 0);
    show_twain = read_u32("Preference", "ShowTWAIN", 0);
    show_setup_button = read_u32("Preference", "ShowSetupButton", 1);
    last_page = read_u32("Preference", "LastPage", 0);
    // An action above 5 returns to the default 4, and a page above 6 to the first page, since the
    // sheet's pages run from 0 to 6.
    if (push_button_action > 5)
        push_button_action = 4;
    if (last_page > 6)
        last_page = 0;
    for (std::uint32_t k = kFax; k <= kApp2; ++k) {
        ToolSettings first = FirstRunSettings(k, context);
        ks::Value v;
        if (ks::get_value(ks::Part::User, section("Data"), DataValueName(k), &v) ==
                ks::Status::Ok &&
            v.type == ks::Type::Binary) {
            // A stored record: what it holds is the user's; installation
            // defaults only fill records never stored.
            const auto* p = reinterpret_cast<const std::uint8_t*>(v.data.data());
            tool(k) = DecodeToolSettings({p, v.data.size()}, first);
        } else {
            ApplyInstallDefaults(k, &first);
            tool(k) = first;
        }
    }
}

// Kept apart from Save so that InitInstance can store a changed show_window at once without
// rewriting the options and tool records.
void TBoxPreferences::SavePosition() const {
    write_i32("Position", "X", x);
    write_i32("Position", "Y", y);
    write_u32("Position", "Iconic", iconic);
    write_u32("Position", "Maximized", maximized);
    write_u32("Position", "ShowWindow", show_window);
}

// exit_requested and position_valid are neither written here nor read by Load, so they last only
// for the current run.
void TBoxPreferences::Save() const {
    SavePosition();
    write_u32("Preference", "AlwaysOnTop", always_on_top);
    write_u32("Preference", "SmallButtons", small_buttons);
    write_u32("Preference", "Preview", preview);
    write_u32("Preference", "ShowTWAIN", show_twain);
    write_u32("Preference", "ShowSetupButton", show_setup_button);
    write_u32("Preference", "PushButtonAction", push_button_action);
    write_u32("Preference", "LastPage", last_page);
    for (std::uint32_t k = kFax; k <= kApp2; ++k) {
        const std::vector<std::uint8_t> bytes = EncodeToolSettings(tool(k));
        // The string serves as a byte container here; building it from the iterators keeps zero
        // bytes inside the record.
        ks::set_value(ks::Part::User, section("Data"), DataValueName(k),
                      ks::Value::binary(std::string(bytes.begin(), bytes.end())));
    }
}

// Needs no object, since the path is not a field: Load does not read it and Save does not write
// it.
void TBoxPreferences::SavePath(const std::string& path) {
    ks::set_value(ks::Part::User, section("Preference"), "Path", ks::Value::string(path));
}

} // namespace orvl::quickbar
